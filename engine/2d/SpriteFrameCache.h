#pragma once
// Name-keyed singletons of sprite frames and animations. Nothing in this
// client reads sheet or animation files, so both stay empty and every look-up
// answers null; sprites rely on that being safe. Main thread only.
#include "engine/base/Ref.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace engine2d {

class SpriteFrame;

class SpriteFrameCache : public Ref {
public:
    static SpriteFrameCache* getInstance();
    static void destroyInstance();
    ~SpriteFrameCache() override;

    // The frame of that name, or of the name it is an alias of; else null.
    SpriteFrame* getSpriteFrameByName(const std::string& name) const;

private:
    SpriteFrameCache();
    std::unordered_map<std::string, SpriteFrame*> m_spriteFrames; // retained
    std::unordered_map<std::string, std::string> m_spriteFramesAliases;
    std::unordered_set<std::string> m_loadedFileNames;
};

// One frame of an animation: a sprite frame and how long it shows.
class AnimationFrame : public Ref {
public:
    explicit AnimationFrame(SpriteFrame* frame, float delayUnits = 1.0f);
    ~AnimationFrame() override;
    SpriteFrame* getSpriteFrame() const { return m_spriteFrame; }
    float getDelayUnits() const { return m_delayUnits; }

private:
    SpriteFrame* m_spriteFrame; // retained
    float m_delayUnits;
};

class Animation : public Ref {
public:
    Animation() = default;
    ~Animation() override;
    void addFrame(AnimationFrame* frame); // retained
    const std::vector<AnimationFrame*>& getFrames() const { return m_frames; }

private:
    std::vector<AnimationFrame*> m_frames; // retained
};

class AnimationCache : public Ref {
public:
    static AnimationCache* getInstance();
    static void destroyInstance();
    ~AnimationCache() override;

    Animation* getAnimation(const std::string& name) const;

private:
    AnimationCache() = default;
    std::unordered_map<std::string, Animation*> m_animations; // retained
};

} // namespace engine2d
