/*
 * Makes the two name-keyed caches on first use and manages the references that caches, animations
 * and animation frames hold. Each holder gives up its references in its destructor, so the end of
 * an animation passes down to its frames and from them to their sprite frames. Look-ups return
 * borrowed pointers: a caller that keeps one must retain it.
 */
#include "engine/2d/SpriteFrameCache.h"

#include "engine/2d/SpriteFrame.h"

namespace engine2d {

namespace {
SpriteFrameCache* g_frameCache = nullptr;
AnimationCache* g_animationCache = nullptr;
} // namespace

SpriteFrameCache* SpriteFrameCache::getInstance()
{
    if (!g_frameCache)
        g_frameCache = new SpriteFrameCache();
    return g_frameCache;
}

void SpriteFrameCache::destroyInstance()
{
    if (g_frameCache)
        g_frameCache->release();
    // Clearing the pointer lets a later getInstance build a new, empty cache instead of returning
    // a released one.
    g_frameCache = nullptr;
}

SpriteFrameCache::SpriteFrameCache()
{
    m_spriteFrames.reserve(20);
    m_spriteFramesAliases.reserve(20);
}

SpriteFrameCache::~SpriteFrameCache()
{
    for (auto& entry : m_spriteFrames)
        entry.second->release();
}

SpriteFrame* SpriteFrameCache::getSpriteFrameByName(const std::string& name) const
{
    auto it = m_spriteFrames.find(name);
    if (it != m_spriteFrames.end())
        return it->second;
    // A real frame name wins over an alias, and an alias is followed one step only: if a leads to
    // b and b is itself just an alias, the result is null.
    auto alias = m_spriteFramesAliases.find(name);
    if (alias == m_spriteFramesAliases.end())
        return nullptr;
    it = m_spriteFrames.find(alias->second);
    return it != m_spriteFrames.end() ? it->second : nullptr;
}

AnimationFrame::AnimationFrame(SpriteFrame* frame, float delayUnits) : m_spriteFrame(frame), m_delayUnits(delayUnits)
{
    if (m_spriteFrame)
        m_spriteFrame->retain();
}

AnimationFrame::~AnimationFrame()
{
    if (m_spriteFrame)
        m_spriteFrame->release();
}

Animation::~Animation()
{
    for (AnimationFrame* frame : m_frames)
        frame->release();
}

void Animation::addFrame(AnimationFrame* frame)
{
    if (!frame)
        return;
    // A frame added twice is retained twice, matching the one release per list entry in the
    // destructor.
    frame->retain();
    m_frames.push_back(frame);
}

AnimationCache* AnimationCache::getInstance()
{
    if (!g_animationCache)
        g_animationCache = new AnimationCache();
    return g_animationCache;
}

void AnimationCache::destroyInstance()
{
    if (g_animationCache)
        g_animationCache->release();
    g_animationCache = nullptr;
}

AnimationCache::~AnimationCache()
{
    for (auto& entry : m_animations)
        entry.second->release();
}

Animation* AnimationCache::getAnimation(const std::string& name) const
{
    auto it = m_animations.find(name);
    return it != m_animations.end() ? it->second : nullptr;
}

} // namespace engine2d
