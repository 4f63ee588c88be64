/*
 * Runs actions that last for a time. step adds up the frame deltas and hands update a fraction
 * from 0 to 1, from which each action computes its target's state out of values captured in
 * startWithTarget, so starting must come before updating. Sequences, spawns, repeats and easings
 * are intervals too: they retain their inner actions, start and stop them, and call their update
 * with a converted fraction, never their step. Objects from the create methods are autoreleased,
 * and the composites return null when an inner action is missing.
 */
#include "engine/scene/ActionInterval.h"

#include <algorithm>
#include <cmath>

#include "engine/base/Easing.h"
#include "engine/base/EngineLog.h"
#include "engine/scene/Node.h"

namespace engine2d {

namespace {

template <typename T>
T* autoreleased(T* action)
{
    action->autorelease();
    return action;
}

// The difference is taken as an int, so falling values work too: 200 to 100 at 0.25 gives 175.
uint8_t lerpByte(uint8_t from, uint8_t to, float t)
{
    // Truncated toward zero; the low 8 bits are what a byte can hold.
    return static_cast<uint8_t>(static_cast<int>(from + (to - from) * t));
}

}  // namespace

// ---- ActionInterval ------------------------------------------------------

bool ActionInterval::initWithDuration(float duration)
{
    // The lower bound keeps m_duration above zero, since step and Repeat divide by it; zero and
    // negative durations end up at the minimum.
    m_duration = duration > kMinActionDuration ? duration : kMinActionDuration;
    m_elapsed = 0.0f;
    m_firstTick = true;
    return true;
}

bool ActionInterval::isDone() const
{
    return m_elapsed + kMinActionDuration >= m_duration;
}

void ActionInterval::step(float dt)
{
    // The first tick ignores dt and updates with 0, so the time that passed before the action
    // began is not charged to it. Later ticks add dt: 0.5 s into a 2 s action gives 0.25. The
    // clamp keeps a negative or overshooting time within 0 to 1.
    bool ended = false;
    if (m_firstTick) {
        m_firstTick = false;
        m_elapsed = 0.0f;
    } else {
        m_elapsed += dt;
        // Done counts a hair early (the float sum of the frames' deltas): the
        // last step is then the end itself, so a sequence's final instant
        // action (a CallFunc) still runs.
        ended = isDone();
    }
    update(ended ? 1.0f : std::max(0.0f, std::min(1.0f, m_elapsed / m_duration)));
}

void ActionInterval::startWithTarget(Node* target)
{
    FiniteTimeAction::startWithTarget(target);
    m_elapsed = 0.0f;
    m_firstTick = true;
}

DelayTime* DelayTime::create(float duration)
{
    auto* action = new DelayTime();
    action->initWithDuration(duration);
    return autoreleased(action);
}

// ---- fades ---------------------------------------------------------------

FadeTo* FadeTo::create(float duration, uint8_t opacity)
{
    auto* action = new FadeTo();
    action->initWithDuration(duration);
    action->m_toOpacity = opacity;
    return autoreleased(action);
}

void FadeTo::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    // The starting opacity is read when the action starts, not when it is created, so earlier
    // actions in a sequence have already had their effect on it.
    if (target)
        m_fromOpacity = target->getOpacity();
}

void FadeTo::update(float t)
{
    if (m_target)
        m_target->setOpacity(lerpByte(m_fromOpacity, m_toOpacity, t));
}

FadeIn* FadeIn::create(float duration)
{
    auto* action = new FadeIn();
    action->initWithDuration(duration);
    action->m_toOpacity = 255;
    return autoreleased(action);
}

FadeIn::~FadeIn()
{
    if (m_reverseAction)
        m_reverseAction->release();
}

void FadeIn::setReverseAction(FadeTo* action)
{
    // The new action is retained before the old one is released, so passing the one already linked
    // cannot destroy it.
    if (action)
        action->retain();
    if (m_reverseAction)
        m_reverseAction->release();
    m_reverseAction = action;
}

void FadeIn::startWithTarget(Node* target)
{
    // Bypasses FadeTo's start, because the goal is settled here as well. If the linked fade began
    // at 180, this one ends at 180 instead of 255. The linked fade must therefore have been
    // started earlier for its value to mean anything.
    ActionInterval::startWithTarget(target);
    // Read only the opacity the linked fade started from.
    m_toOpacity = m_reverseAction ? m_reverseAction->getStartOpacity() : 255;
    if (target)
        m_fromOpacity = target->getOpacity();
}

FadeTo* FadeIn::reverse() const
{
    // The new fade retains this one and reads its starting opacity only when it starts itself, so
    // the reverse can be made before this action has run. The const_cast is needed because linking
    // changes the reference count.
    FadeOut* action = FadeOut::create(m_duration);
    action->setReverseAction(const_cast<FadeIn*>(this));
    return action;
}

FadeOut* FadeOut::create(float duration)
{
    auto* action = new FadeOut();
    action->initWithDuration(duration);
    action->m_toOpacity = 0;
    return autoreleased(action);
}

FadeOut::~FadeOut()
{
    if (m_reverseAction)
        m_reverseAction->release();
}

void FadeOut::setReverseAction(FadeTo* action)
{
    if (action)
        action->retain();
    if (m_reverseAction)
        m_reverseAction->release();
    m_reverseAction = action;
}

void FadeOut::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    // Mirrors FadeIn: without a linked fade the goal is 0, otherwise the opacity that fade began
    // with.
    m_toOpacity = m_reverseAction ? m_reverseAction->getStartOpacity() : 0;
    if (target)
        m_fromOpacity = target->getOpacity();
}

FadeTo* FadeOut::reverse() const
{
    FadeIn* action = FadeIn::create(m_duration);
    action->setReverseAction(const_cast<FadeOut*>(this));
    return action;
}

// ---- moves, scales, tints ------------------------------------------------

MoveBy* MoveBy::create(float duration, const Vec3& delta)
{
    auto* action = new MoveBy();
    action->initWithDuration(duration);
    action->m_positionDelta = delta;
    return autoreleased(action);
}

void MoveBy::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    // Both positions begin equal, so the first update sees no outside movement.
    if (target)
        m_previousPosition = m_startPosition = target->getPosition3D();
}

void MoveBy::update(float t)
{
    if (!m_target)
        return;
    // Moves made meanwhile (other actions, direct sets) carry over.
    Vec3 current = m_target->getPosition3D();
    // Example: a move by 100 from x = 0 stands at 50 at half time. Something else pushes the node
    // to 60, so the start shifts by 10, and at 0.6 the node is put at 10 + 60 = 70.
    m_startPosition = m_startPosition + (current - m_previousPosition);
    Vec3 position = m_startPosition + m_positionDelta * t;
    m_target->setPosition3D(position);
    m_previousPosition = position;
}

MoveBy* MoveBy::reverse() const
{
    return create(m_duration, Vec3(-m_positionDelta.x, -m_positionDelta.y, -m_positionDelta.z));
}

MoveTo* MoveTo::create(float duration, const Vec2& position)
{
    // The z given is 0, so a target at another depth is moved to 0 as well.
    return create(duration, Vec3(position.x, position.y, 0.0f));
}

MoveTo* MoveTo::create(float duration, const Vec3& position)
{
    auto* action = new MoveTo();
    action->initWithDuration(duration);
    action->m_endPosition = position;
    return autoreleased(action);
}

void MoveTo::startWithTarget(Node* target)
{
    // The base start records the position, then the distance is derived from it: from x = 30 to
    // 100 the delta is 70. update is MoveBy's arithmetic, so an outside push during the move
    // shifts the end point too.
    MoveBy::startWithTarget(target);
    if (target)
        m_positionDelta = m_endPosition - target->getPosition3D();
}

ScaleTo* ScaleTo::create(float duration, float s)
{
    return create(duration, s, s, s);
}

ScaleTo* ScaleTo::create(float duration, float sx, float sy)
{
    // The z scale is driven to 1 and not left as it was.
    return create(duration, sx, sy, 1.0f);
}

ScaleTo* ScaleTo::create(float duration, float sx, float sy, float sz)
{
    auto* action = new ScaleTo();
    action->initWithDuration(duration);
    action->m_endX = sx;
    action->m_endY = sy;
    action->m_endZ = sz;
    return autoreleased(action);
}

void ScaleTo::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    if (!target)
        return;
    m_startX = target->getScaleX();
    m_startY = target->getScaleY();
    m_startZ = target->getScaleZ();
    // Storing differences lets update reach the end values at 1 whatever scale the node started
    // from.
    m_deltaX = m_endX - m_startX;
    m_deltaY = m_endY - m_startY;
    m_deltaZ = m_endZ - m_startZ;
}

void ScaleTo::update(float t)
{
    if (!m_target)
        return;
    m_target->setScaleX(m_startX + m_deltaX * t);
    m_target->setScaleY(m_startY + m_deltaY * t);
    m_target->setScaleZ(m_startZ + m_deltaZ * t);
}

TintTo* TintTo::create(float duration, const Color3B& color)
{
    auto* action = new TintTo();
    action->initWithDuration(duration);
    action->m_to = color;
    return autoreleased(action);
}

TintTo* TintTo::create(float duration, uint8_t red, uint8_t green, uint8_t blue)
{
    return create(duration, Color3B(red, green, blue));
}

void TintTo::startWithTarget(Node* target)
{
    ActionInterval::startWithTarget(target);
    if (target)
        m_from = target->getColor();
}

void TintTo::update(float t)
{
    if (!m_target)
        return;
    m_target->setColor(Color3B(lerpByte(m_from.r, m_to.r, t), lerpByte(m_from.g, m_to.g, t),
                               lerpByte(m_from.b, m_to.b, t)));
}

// ---- Sequence ------------------------------------------------------------

Sequence* Sequence::createWithTwoActions(FiniteTimeAction* first, FiniteTimeAction* second)
{
    auto* action = new Sequence();
    if (!action->initWithTwoActions(first, second)) {
        // Deleted directly: it has not been handed to the autorelease pool yet, and a failed init
        // has retained nothing.
        delete action;
        return nullptr;
    }
    return autoreleased(action);
}

Sequence* Sequence::create(std::initializer_list<FiniteTimeAction*> actions)
{
    // Builds a chain nested to the left: {a, b, c} becomes ((a, b), c). An empty list or a null
    // first entry gives null silently, while a later null is logged by initWithTwoActions and also
    // gives null.
    auto it = actions.begin();
    if (it == actions.end() || !*it)
        return nullptr;
    // A lone action is paired with a placeholder, because a sequence needs two parts.
    if (actions.size() == 1)
        return createWithTwoActions(*it, ExtraAction::create());
    FiniteTimeAction* result = *it;
    for (++it; it != actions.end(); ++it) {
        result = createWithTwoActions(result, *it);
        if (!result)
            return nullptr;
    }
    // The cast holds because at least two entries were given, so the loop has replaced the first
    // action with a Sequence.
    return static_cast<Sequence*>(result);
}

bool Sequence::initWithTwoActions(FiniteTimeAction* first, FiniteTimeAction* second)
{
    if (!first || !second) {
        log("Sequence::initWithTwoActions error: action is nullptr!!");
        return false;
    }
    initWithDuration(first->getDuration() + second->getDuration());
    first->retain();
    second->retain();
    m_actions[0] = first;
    m_actions[1] = second;
    return true;
}

Sequence::~Sequence()
{
    for (FiniteTimeAction* a : m_actions)
        if (a)
            a->release();
}

void Sequence::startWithTarget(Node* target)
{
    if (!target) {
        log("Sequence::startWithTarget error: target is nullptr!");
        return;
    }
    if (!m_actions[0] || !m_actions[1]) {
        log("Sequence::startWithTarget error: _actions[0] or _actions[1] is nullptr!");
        return;
    }
    if (m_duration > kMinActionDuration) {
        // m_split is the share of the time that belongs to the first action: 1 s followed by 3 s
        // gives 0.25. A first action of no length gives 0, so update goes straight to the second
        // branch.
        float firstDuration = m_actions[0]->getDuration();
        m_split = firstDuration > kMinActionDuration ? firstDuration / m_duration : 0.0f;
    }
    ActionInterval::startWithTarget(target);
    // -1 means that neither part has been started since this start.
    m_last = -1;
}

void Sequence::stop()
{
    // Only the part in progress needs stopping; update has already stopped the one it left.
    if (m_last != -1 && m_actions[m_last])
        m_actions[m_last]->stop();
    ActionInterval::stop();
}

void Sequence::update(float t)
{
    // Picks the part that t falls in and rescales t to it. With a split of 0.25, t = 0.125 is 0.5
    // of the first part, and t = 0.5 is (0.5 - 0.25) / 0.75, a third of the second. Crossing the
    // boundary first brings the part being left to its end, or to its beginning when going
    // backwards.
    int found;
    float newT;
    if (t < m_split) {
        found = 0;
        newT = m_split != 0.0f ? t / m_split : 1.0f;
        if (m_last == 1) {
            // Played backwards over the boundary.
            m_actions[1]->update(0);
            m_actions[1]->stop();
        }
    } else {
        found = 1;
        // A split of 1 means the second part has no length; the test avoids dividing by zero.
        newT = m_split == 1.0f ? 1.0f : (t - m_split) / (1.0f - m_split);
        if (m_last == -1) {
            // The first action was skipped in one step: run it to its end.
            m_actions[0]->startWithTarget(m_target);
            m_actions[0]->update(1.0f);
            m_actions[0]->stop();
        } else if (m_last == 0) {
            m_actions[0]->update(1.0f);
            m_actions[0]->stop();
        }
    }
    FiniteTimeAction* action = m_actions[found];
    // An instant action always reports done, so this keeps a CallFunc from running again on each
    // later frame. A longer interval keeps updating, because its elapsed time advances only in its
    // own step, which is not called here.
    if (m_last == found && action->isDone())
        return;
    if (m_last != found)
        action->startWithTarget(m_target);
    action->update(newT);
    m_last = found;
}

Sequence* Sequence::clone() const
{
    if (!m_actions[0] || !m_actions[1])
        return nullptr;
    return createWithTwoActions(m_actions[0]->clone(), m_actions[1]->clone());
}

Sequence* Sequence::reverse() const
{
    if (!m_actions[0] || !m_actions[1])
        return nullptr;
    // Reverses the parts and swaps their order. A part without a reverse yields null, which makes
    // the whole result null.
    return createWithTwoActions(m_actions[1]->reverse(), m_actions[0]->reverse());
}

// ---- Spawn ---------------------------------------------------------------

Spawn* Spawn::createWithTwoActions(FiniteTimeAction* first, FiniteTimeAction* second)
{
    auto* action = new Spawn();
    if (!action->initWithTwoActions(first, second)) {
        delete action;
        return nullptr;
    }
    return autoreleased(action);
}

Spawn* Spawn::create(std::initializer_list<FiniteTimeAction*> actions)
{
    auto it = actions.begin();
    if (it == actions.end() || !*it)
        return nullptr;
    if (actions.size() == 1)
        return createWithTwoActions(*it, ExtraAction::create());
    // Nested like a sequence: {a, b, c} becomes ((a, b), c), with each level padded to equal
    // lengths.
    FiniteTimeAction* result = *it;
    for (++it; it != actions.end(); ++it) {
        result = createWithTwoActions(result, *it);
        if (!result)
            return nullptr;
    }
    return static_cast<Spawn*>(result);
}

bool Spawn::initWithTwoActions(FiniteTimeAction* first, FiniteTimeAction* second)
{
    if (!first || !second) {
        log("Spawn::initWithTwoActions error: action is nullptr!");
        return false;
    }
    float d1 = first->getDuration();
    float d2 = second->getDuration();
    // Lasts as long as the longer action. The shorter one is followed by a delay for the
    // difference: 3 s beside 1 s turns the latter into 1 s plus a 2 s delay. Both sides then have
    // the same length and can share one fraction in update.
    initWithDuration(std::max(d1, d2));
    m_one = first;
    m_two = second;
    if (d1 > d2)
        m_two = Sequence::createWithTwoActions(second, DelayTime::create(d1 - d2));
    else if (d1 < d2)
        m_one = Sequence::createWithTwoActions(first, DelayTime::create(d2 - d1));
    // Retained only after the choice, since either side may now be a new autoreleased sequence,
    // which itself retains the original action.
    m_one->retain();
    m_two->retain();
    return true;
}

Spawn::~Spawn()
{
    if (m_one)
        m_one->release();
    if (m_two)
        m_two->release();
}

void Spawn::startWithTarget(Node* target)
{
    if (!target) {
        log("Spawn::startWithTarget error: target is nullptr!");
        return;
    }
    if (!m_one || !m_two) {
        log("Spawn::startWithTarget error: _one or _two is nullptr!");
        return;
    }
    ActionInterval::startWithTarget(target);
    m_one->startWithTarget(target);
    m_two->startWithTarget(target);
}

void Spawn::stop()
{
    if (m_one)
        m_one->stop();
    if (m_two)
        m_two->stop();
    ActionInterval::stop();
}

void Spawn::update(float t)
{
    // The first side goes first, so where both set the same property, the second side's value
    // remains.
    if (m_one)
        m_one->update(t);
    if (m_two)
        m_two->update(t);
}

Spawn* Spawn::clone() const
{
    if (!m_one || !m_two)
        return nullptr;
    return createWithTwoActions(m_one->clone(), m_two->clone());
}

Spawn* Spawn::reverse() const
{
    if (!m_one || !m_two)
        return nullptr;
    // A padded side is a sequence, whose reverse puts the delay ahead, so the shorter action then
    // runs at the end.
    return createWithTwoActions(m_one->reverse(), m_two->reverse());
}

// ---- Repeat --------------------------------------------------------------

Repeat* Repeat::create(FiniteTimeAction* action, unsigned int times)
{
    if (!action)
        return nullptr;
    auto* repeat = new Repeat();
    // The inner action must be non-null from here on; the other methods use it without checking.
    repeat->initWithDuration(action->getDuration() * static_cast<float>(times));
    repeat->m_times = times;
    repeat->m_innerAction = action;
    action->retain();
    repeat->m_actionInstant = dynamic_cast<ActionInstant*>(action) != nullptr;
    repeat->m_total = 0;
    return autoreleased(repeat);
}

Repeat::~Repeat()
{
    if (m_innerAction)
        m_innerAction->release();
}

void Repeat::startWithTarget(Node* target)
{
    m_total = 0;
    // The fraction at which the first run ends: for three runs of 1 s, 1 / 3.
    m_nextDt = m_innerAction->getDuration() / m_duration;
    ActionInterval::startWithTarget(target);
    m_innerAction->startWithTarget(target);
}

void Repeat::stop()
{
    m_innerAction->stop();
    ActionInterval::stop();
}

void Repeat::update(float t)
{
    // For three runs of 1 s, t = 0.5 after the first run gives fmod(1.5, 1) = 0.5 of the second. A
    // long frame may pass several ends at once: t = 0.7 on a fresh start completes two runs in the
    // loop. An instant action has no length, so part is 0 and the first update performs all its
    // runs.
    const float part = m_innerAction->getDuration() / m_duration;
    if (t >= m_nextDt) {
        while (t >= m_nextDt && m_total < m_times) {
            m_innerAction->update(1.0f);
            m_total++;
            m_innerAction->stop();
            m_innerAction->startWithTarget(m_target);
            m_nextDt = part * static_cast<float>(m_total + 1);
        }
        // The last run ends exactly on its end value.
        if (std::fabs(t - 1.0f) < kMinActionDuration && m_total < m_times) {
            // Rounding can leave the last end a hair above 1, so the loop would miss that run; it
            // is completed here.
            m_innerAction->update(1.0f);
            m_total++;
        }
        // An instant action has no progress between runs, and another update would perform it once
        // more.
        if (!m_actionInstant) {
            // The loop restarts the inner action even after its last run, so it is stopped again
            // here.
            if (m_total == m_times)
                m_innerAction->stop();
            else
                m_innerAction->update(t - (m_nextDt - part));
        }
    } else {
        m_innerAction->update(std::fmod(t * static_cast<float>(m_times), 1.0f));
    }
}

Repeat* Repeat::clone() const
{
    return create(m_innerAction->clone(), m_times);
}

Repeat* Repeat::reverse() const
{
    // create turns a null reverse into a null result.
    return create(m_innerAction->reverse(), m_times);
}

// ---- easing --------------------------------------------------------------

bool ActionEase::initWithAction(ActionInterval* action)
{
    if (!action)
        return false;
    // The easing lasts exactly as long as the action it wraps; only the fraction passed on is
    // bent.
    initWithDuration(action->getDuration());
    m_inner = action;
    action->retain();
    return true;
}

ActionEase::~ActionEase()
{
    if (m_inner)
        m_inner->release();
}

void ActionEase::startWithTarget(Node* target)
{
    // Without a target or an inner action nothing starts, and the base start is skipped too.
    if (!target || !m_inner) {
        log("ActionEase::startWithTarget error: target or _inner is nullptr!");
        return;
    }
    ActionInterval::startWithTarget(target);
    m_inner->startWithTarget(target);
}

void ActionEase::stop()
{
    if (m_inner)
        m_inner->stop();
    ActionInterval::stop();
}

void ActionEase::update(float t)
{
    if (m_inner)
        m_inner->update(t);
}

EaseBounceIn* EaseBounceIn::create(ActionInterval* action)
{
    auto* ease = new EaseBounceIn();
    if (!ease->initWithAction(action)) {
        ease->release();
        return nullptr;
    }
    return autoreleased(ease);
}

void EaseBounceIn::update(float t)
{
    // create refuses a null action, so m_inner is present here.
    m_inner->update(Easing::bounceIn(t));
}

EaseBounceIn* EaseBounceIn::clone() const
{
    return create(m_inner->clone());
}

ActionEase* EaseBounceIn::reverse() const
{
    // Played backwards, a bounce at the beginning becomes one at the end, so the reversed inner
    // action gets the opposite easing. An inner action without a reverse gives null.
    return EaseBounceOut::create(m_inner->reverse());
}

EaseBounceOut* EaseBounceOut::create(ActionInterval* action)
{
    auto* ease = new EaseBounceOut();
    if (!ease->initWithAction(action)) {
        ease->release();
        return nullptr;
    }
    return autoreleased(ease);
}

void EaseBounceOut::update(float t)
{
    m_inner->update(Easing::bounceOut(t));
}

EaseBounceOut* EaseBounceOut::clone() const
{
    return create(m_inner->clone());
}

ActionEase* EaseBounceOut::reverse() const
{
    return EaseBounceIn::create(m_inner->reverse());
}

}  // namespace engine2d
