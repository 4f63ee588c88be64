/*
 * Plays a countdown or a closing text as one action on m_target, a node under m_base at the middle
 * of the view, so that moving, scaling, fading or tinting the target carries the current label
 * along. EnsureNodes prepares the nodes and ShowText the first label, then the action's steps call
 * back into this object; in the intro they fetch further labels from m_pendingTexts. m_base and
 * m_greyOut are retained here, while target and label belong to their parents.
 */
#include "app/hud/ChallengeAnimation.h"

#include <cmath>
#include <utility>

#include "app/NativeUI.h"
#include "app/NativeUIRoot.h"
#include "core/log/CGLog.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/scene/Action.h"
#include "engine/scene/ActionInterval.h"
#include "engine/scene/Node.h"

using namespace engine2d;

namespace {

// Leaves the target at scale 2 and opacity 0, so the next text has to undo both.
FiniteTimeAction* Burst() { return Spawn::create({ScaleTo::create(0.25f, 2.0f), FadeOut::create(0.25f)}); }

// Three tints of a sixth of a second make a cycle of half a second: 5 cycles last 2.5 s, 15 last
// 7.5 s.
FiniteTimeAction* FlashCycles(unsigned int cycles)
{
    const float third = 1.0f / 6.0f;
    return Repeat::create(Sequence::create({TintTo::create(third, Color3B(133, 32, 149)),
                                            TintTo::create(third, Color3B(255, 70, 95)),
                                            TintTo::create(third, Color3B(236, 59, 154))}),
                          cycles);
}

uint32_t DurationMs(const FiniteTimeAction* action)
{
    // Rounded: the float sum of the steps may land a hair under the whole.
    return static_cast<uint32_t>(std::lround(static_cast<double>(action->getDuration()) * 1000.0));
}

}  // namespace

ChallengeAnimation::~ChallengeAnimation()
{
    // The steps of a running action hold this object's address, so none may run once it is gone.
    if (m_target)
        m_target->stopAllActions();
    if (m_base) {
        if (m_base->getParent())
            m_base->getParent()->removeChild(m_base, true);
        m_base->release();
    }
    if (m_greyOut) {
        if (m_greyOut->getParent())
            m_greyOut->getParent()->removeChild(m_greyOut, true);
        m_greyOut->release();
    }
}

// Builds the nodes on first use or after Clear; otherwise it keeps them and stops the target's
// actions, so that two sequences never move it at once. If a node can't be made, m_target is null,
// which the callers test.
void ChallengeAnimation::EnsureNodes(NativeUIRoot* scene, const Size& visible)
{
    m_root = scene;
    if (!m_base) {
        m_base = Node::createWithName("AnimBase");
        if (!m_base)
            return;
        m_base->retain();
        m_base->setPosition(Vec2(visible.width / 2, visible.height / 2));
        if (scene)
            scene->AddChildLayer(m_base, 7, "");
    }
    if (m_target) {
        m_target->stopAllActions();
    } else {
        m_target = Node::createWithName("AnimTarget");
        if (!m_target)
            return;
        // Without the cascade, tint and fade would stop at the target, which draws nothing itself,
        // and never reach the label.
        m_target->setCascadeColorEnabled(true);
        m_target->setCascadeOpacityEnabled(true);
        m_base->addChild(m_target);
    }
}

Label* ChallengeAnimation::CreateText(const std::string& text)
{
    Label* label = CreateNativeLabel(text, 1, 96, "native", Size(0, 0), TextHAlignment::LEFT, TextVAlignment::TOP);
    if (label)
        label->setAlignment(TextHAlignment::CENTER, label->getVerticalAlignment());
    return label;
}

void ChallengeAnimation::FitText(Label* label, int height)
{
    if (!label)
        return;
    TTFConfig config = label->getTTFConfig();
    const float contentHeight = label->getContentSize().height;
    // An empty placeholder has no height to fit from: it keeps its size.
    if (!(contentHeight > 0.0f) || height <= 0)
        return;
    // Content height is taken to grow in step with the font. At font 96 and content height 120, a
    // wanted height of 240 gives 192: the font stops at 128 and a scale of 1.5 makes up the rest.
    // A wanted height of 60 gives font 48.
    int size = static_cast<int>(config.fontSize * static_cast<float>(height) / contentHeight);
    if (size > kMaxFontSize) {
        config.fontSize = kMaxFontSize;
        label->setScale(static_cast<float>(size) / kMaxFontSize);
    } else {
        config.fontSize = static_cast<float>(size < 1 ? 1 : size);
    }
    label->setTTFConfig(config);
}

void ChallengeAnimation::ShowText(const std::string& text, int height)
{
    m_textHeight = height;
    if (!m_target)
        return;
    if (m_text)
        m_target->removeChild(m_text, true);
    m_text = CreateText(text);
    if (!m_text)
        return;
    m_target->addChild(m_text);
    FitText(m_text, height);
    const Size visible = GetNativeUIVisibleSize();
    // Relative to the base at mid-view: a view 720 high and a label 280 high give y = 360 + 140 =
    // 500.
    m_startPosition = Vec2(0.0f, visible.height / 2 + m_text->getContentSize().height / 2);
}

void ChallengeAnimation::ShowNextText()
{
    if (m_pendingTexts.empty() || !m_target)
        return;
    if (m_text)
        m_target->removeChild(m_text, true);
    m_text = CreateText(m_pendingTexts.back());
    m_pendingTexts.pop_back();
    if (!m_text)
        return;
    m_target->addChild(m_text);
    FitText(m_text, m_textHeight);
}

void ChallengeAnimation::RunCallback(const std::function<void()>& callback)
{
    if (!callback)
        return;
    // The callback may clear the animation, which removes the target while
    // its sequence is being stepped: the target lives on to the frame's end.
    Node* keep = m_target;
    if (keep)
        keep->retain();
    callback();
    if (keep)
        keep->autorelease();
}

uint32_t ChallengeAnimation::PlayIntro(NativeUIRoot* scene, std::function<void()> onGo, std::function<void()> onDone)
{
    const Size visible = scene ? scene->GetVisibleSize() : GetNativeUIVisibleSize();
    EnsureNodes(scene, visible);
    ShowText("3", static_cast<int>(visible.height * 0.4f));
    if (m_target)
        m_target->setPosition(m_startPosition);
    // Both callbacks still run, at once and in order, so a caller that waits for them goes on
    // without the animation.
    if (!m_text || !m_target) {
        CGLog(CGLOG_ERROR, "Cannnot create animation text! No challenge intro anim");
        if (onGo)
            onGo();
        if (onDone)
            onDone();
        return 0;
    }
    // Taken from the back, hence the reversed order. The 3 is listed although ShowText has made
    // one, because the first restart swaps the label too.
    m_pendingTexts = {"GO", "1", "2", "3"};

    // A full reset undoes the Burst before it. GO goes without and stays transparent until
    // goPart's first step sets opacity 255 and double size.
    auto restart = [this](bool fullReset) {
        return CallFunc::create([this, fullReset] {
            ShowNextText();
            if (!m_target)
                return;
            m_target->setPosition(m_startPosition);
            if (fullReset) {
                m_target->setVisible(true);
                m_target->setScale(1.0f);
                m_target->setOpacity(255);
            }
        });
    };
    auto drop = [] { return EaseBounceOut::create(MoveTo::create(0.75f, Vec2(0, 0))); };
    auto goPart = Sequence::create({
        CallFunc::create([this] {
            if (m_target) {
                m_target->setScale(2.0f);
                m_target->setOpacity(255);
            }
        }),
        Spawn::create({MoveTo::create(0.25f, Vec2(0, 0)), ScaleTo::create(0.25f, 1.0f)}),
        DelayTime::create(0.5f),
        CallFunc::create([this, onGo] {
            RunCallback(onGo);
            // onGo may have called Clear, which nulls m_greyOut, so the test has to come after it.
            if (m_greyOut)
                m_greyOut->setVisible(false);
        }),
        DelayTime::create(2.0f),
        Burst(),
        CallFunc::create([this, onDone] { RunCallback(onDone); }),
    });
    Sequence* sequence = Sequence::create({
        restart(true), drop(), Burst(),   // "3"
        restart(true), drop(), Burst(),   // "2"
        restart(true), drop(), Burst(),   // "1"
        restart(false),                   // "GO"
        Spawn::create({goPart, FlashCycles(5)}),
    });
    const uint32_t duration = DurationMs(sequence);
    m_target->runAction(sequence);

    if (!m_greyOut) {
        m_greyOut = CreateNativeSprite("challenge/greyoutsquare.png");
        if (m_greyOut) {
            m_greyOut->retain();
            m_greyOut->setName("GreyOutOverlay");
            if (scene)
                scene->AddChildLayer(m_greyOut, 6, "");
        }
    }
    if (m_greyOut)
        m_greyOut->setVisible(true);
    Relayout(visible);
    return duration;
}

uint32_t ChallengeAnimation::PlayOutro(NativeUIRoot* scene, std::function<void()> onDone)
{
    const Size visible = scene ? scene->GetVisibleSize() : GetNativeUIVisibleSize();
    EnsureNodes(scene, visible);
    ShowText("CHALLENGE\nOVER", static_cast<int>(visible.height * 0.4f));
    if (!m_text || !m_target) {
        CGLog(CGLOG_ERROR, "No challenge font - can't print error message");
        if (onDone)
            onDone();
        return 0;
    }
    m_target->setPosition(m_startPosition);
    auto main = Sequence::create({
        CallFunc::create([this] {
            if (m_target) {
                m_target->setScale(2.0f);
                m_target->setOpacity(255);
            }
        }),
        Spawn::create({MoveTo::create(0.75f, Vec2(0, 0)), ScaleTo::create(0.75f, 1.0f)}),
        DelayTime::create(4.0f),
        Burst(),
        CallFunc::create([this, onDone] { RunCallback(onDone); }),
    });
    // The main part lasts 0.75 + 4 + 0.25 = 5 s and the flashing 7.5 s. A spawn lasts as long as
    // its longest part, so the answer is 7500, while onDone runs at about 5 s.
    Spawn* action = Spawn::create({main, FlashCycles(15)});
    const uint32_t duration = DurationMs(action);
    m_target->runAction(action);
    return duration;
}

// A null scene stands for the one of the last play. The node pointers end up null, so the next
// play builds new nodes and a step still under way finds no target.
void ChallengeAnimation::Clear(NativeUIRoot* scene)
{
    if (m_text && m_target)
        m_target->removeChild(m_text, true);
    if (m_target && m_base)
        m_base->removeChild(m_target, true);
    if (!scene)
        scene = m_root;
    for (Node* node : {static_cast<Node*>(m_base), static_cast<Node*>(m_greyOut)}) {
        if (!node)
            continue;
        if (scene && node->getParent())
            scene->RemoveChildLayer(node, true);
        else if (node->getParent())
            node->getParent()->removeChild(node, true);
        node->release();
    }
    m_text = nullptr;
    m_target = nullptr;
    m_base = nullptr;
    m_greyOut = nullptr;
}

// The moves end at (0, 0) of the base, so a running one follows the base to its new place; the new
// start position counts from the next restart. The font size is not fitted again.
void ChallengeAnimation::Relayout(const Size& visible)
{
    if (m_base)
        m_base->setPosition(Vec2(visible.width / 2, visible.height / 2));
    if (m_text)
        m_startPosition = Vec2(0.0f, visible.height / 2 + m_text->getContentSize().height / 2);
    if (m_greyOut) {
        m_greyOut->setAnchorPoint(Vec2(0, 0));
        m_greyOut->setPosition(Vec2(0, 0));
        m_greyOut->setContentSize(visible);
    }
}
