#pragma once
// The challenge's countdown ("3", "2", "1", "GO" over a grey veil) and its
// closing "CHALLENGE\nOVER", run as engine actions on two nodes in the
// scene's native UI layer. A record of all zeros is the valid empty state.
// Main thread only; the callbacks run from the action manager.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/Size.h"
#include "engine/base/Vec2.h"

class NativeUIRoot;
namespace engine2d {
class Label;
class Node;
class Sprite;
}  // namespace engine2d

class ChallengeAnimation {
public:
    static constexpr int kMaxFontSize = 128;

    ChallengeAnimation() = default;
    ~ChallengeAnimation();
    ChallengeAnimation(const ChallengeAnimation&) = delete;
    ChallengeAnimation& operator=(const ChallengeAnimation&) = delete;

    // Both answer the animation's duration in milliseconds; an empty
    // callback is skipped.
    uint32_t PlayIntro(NativeUIRoot* scene, std::function<void()> onGo, std::function<void()> onDone);
    uint32_t PlayOutro(NativeUIRoot* scene, std::function<void()> onDone);
    void Clear(NativeUIRoot* scene);
    void Relayout(const engine2d::Size& visible);

    // Fits the label to about height points tall, the font never above 128
    // nor below 1; a label without content height keeps its size.
    static void FitText(engine2d::Label* label, int height);

    engine2d::Node* GetBase() const { return m_base; }
    engine2d::Node* GetTarget() const { return m_target; }
    engine2d::Label* GetText() const { return m_text; }
    engine2d::Sprite* GetGreyOut() const { return m_greyOut; }
    int GetTextHeight() const { return m_textHeight; }

private:
    void EnsureNodes(NativeUIRoot* scene, const engine2d::Size& visible);
    engine2d::Label* CreateText(const std::string& text);
    void ShowText(const std::string& text, int height);
    void ShowNextText();
    // Runs a callback of the running sequence with the target kept alive:
    // the callback may clear the animation mid-step.
    void RunCallback(const std::function<void()>& callback);

    engine2d::Node* m_base = nullptr;
    engine2d::Node* m_target = nullptr;
    engine2d::Label* m_text = nullptr;
    engine2d::Sprite* m_greyOut = nullptr;
    std::vector<std::string> m_pendingTexts;
    int m_textHeight = 0;
    engine2d::Vec2 m_startPosition;
    NativeUIRoot* m_root = nullptr;
};
