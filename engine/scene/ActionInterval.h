/*
 * Declares the timed actions a node can run. A factory builds one, startWithTarget binds it to a
 * node, step moves its elapsed time on, and update receives the resulting progress. The
 * compositions and the easing are intervals themselves and hold other actions by pointer, so they
 * nest: a Repeat may hold a Sequence and be held by a Spawn. ActionManager drives just the
 * outermost action, and the inner ones depend on their holder to pass on start, update and stop.
 */
#pragma once
// Actions that take time: progress t from 0 to 1 handed to update, the
// property animations, the delay, the three compositions and the bounce
// easing. All factories return an autoreleased action or null.
#include <cstdint>
#include <initializer_list>

#include "engine/base/Color.h"
#include "engine/base/Vec2.h"
#include "engine/base/Vec3.h"
#include "engine/scene/Action.h"

namespace engine2d {

// No interval is shorter than this (2^-23), so none ever divides by zero.
constexpr float kMinActionDuration = 1.1920929e-7f;

// A concrete subclass has to supply clone, which stays pure here, while reverse gives null unless
// overridden. FadeTo, ScaleTo and TintTo know an end value but no way back, so they keep that
// null; test the result of reverse before handing it to a composition.
class ActionInterval : public FiniteTimeAction {
public:
    // The first step after a start ignores its dt: the action shows its start.
    void step(float dt) override;
    // ActionManager::update asks this right after step and, on true, stops and removes the action.
    // Repeat answers from its count of rounds instead of the elapsed time.
    bool isDone() const override;
    void startWithTarget(Node* target) override;
    float getElapsed() const { return m_elapsed; }
    ActionInterval* clone() const override = 0;
    ActionInterval* reverse() const override { return nullptr; }

protected:
    bool initWithDuration(float duration);

    float m_elapsed = 0.0f;
    // Starts out true, so a newly built action has its first step treated as the one that shows
    // the start.
    bool m_firstTick = true;
};

// Waiting is the same in both directions, so reverse is simply another delay of equal length and
// never the null of the base class. It has no values of its own to animate.
class DelayTime : public ActionInterval {
public:
    static DelayTime* create(float duration);
    DelayTime* clone() const override { return create(m_duration); }
    DelayTime* reverse() const override { return create(m_duration); }
};

class FadeTo : public ActionInterval {
public:
    static FadeTo* create(float duration, uint8_t opacity);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    // Passes on the duration and the end value only. m_fromOpacity belongs to one run on one node,
    // so the clone begins with 0 there and not with the opacity this action started from.
    FadeTo* clone() const override { return create(m_duration, m_toOpacity); }
    uint8_t getStartOpacity() const { return m_fromOpacity; }

protected:
    uint8_t m_toOpacity = 0;
    uint8_t m_fromOpacity = 0;
};

class FadeOut;

class FadeIn : public FadeTo {
public:
    static FadeIn* create(float duration);
    ~FadeIn() override;
    void startWithTarget(Node* target) override;
    // The clone does not take over m_reverseAction; it begins with null there, even when this
    // action was itself made as a reverse.
    FadeIn* clone() const override { return create(m_duration); }
    FadeTo* reverse() const override;
    // Retained: the reverse may start after the action it reverses is gone.
    void setReverseAction(FadeTo* action);

private:
    // Null for an action that did not come from a reverse. It is a counted reference, so replacing
    // or dropping it has to keep retain and release in balance.
    FadeTo* m_reverseAction = nullptr;
};

class FadeOut : public FadeTo {
public:
    static FadeOut* create(float duration);
    ~FadeOut() override;
    void startWithTarget(Node* target) override;
    FadeOut* clone() const override { return create(m_duration); }
    FadeTo* reverse() const override;
    void setReverseAction(FadeTo* action);

private:
    FadeTo* m_reverseAction = nullptr;
};

class MoveBy : public ActionInterval {
public:
    static MoveBy* create(float duration, const Vec3& delta);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    MoveBy* clone() const override { return create(m_duration, m_positionDelta); }
    MoveBy* reverse() const override;

protected:
    Vec3 m_positionDelta;
    Vec3 m_startPosition;
    Vec3 m_previousPosition;
};

// Reuses the MoveBy fields but is configured by an absolute end point, which is kept apart from
// m_positionDelta because the distance depends on where the node stands at the start.
class MoveTo : public MoveBy {
public:
    static MoveTo* create(float duration, const Vec2& position);
    static MoveTo* create(float duration, const Vec3& position);
    void startWithTarget(Node* target) override;
    // Clones from the end point and not from the delta, so a clone run on a node standing
    // elsewhere still has the same destination.
    MoveTo* clone() const override { return create(m_duration, m_endPosition); }
    // Blocks the reverse inherited from MoveBy, which would otherwise be offered for a move that
    // has no fixed starting point.
    MoveBy* reverse() const override { return nullptr; }

private:
    Vec3 m_endPosition;
};

class ScaleTo : public ActionInterval {
public:
    static ScaleTo* create(float duration, float s);
    static ScaleTo* create(float duration, float sx, float sy);
    static ScaleTo* create(float duration, float sx, float sy, float sz);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    // Goes through the three-axis factory whichever overload built this action, so separate x, y
    // and z ends all survive.
    ScaleTo* clone() const override { return create(m_duration, m_endX, m_endY, m_endZ); }

private:
    float m_startX = 1, m_startY = 1, m_startZ = 1;
    float m_endX = 1, m_endY = 1, m_endZ = 1;
    float m_deltaX = 0, m_deltaY = 0, m_deltaZ = 0;
};

class TintTo : public ActionInterval {
public:
    static TintTo* create(float duration, const Color3B& color);
    static TintTo* create(float duration, uint8_t red, uint8_t green, uint8_t blue);
    void startWithTarget(Node* target) override;
    void update(float t) override;
    TintTo* clone() const override { return create(m_duration, m_to); }

private:
    Color3B m_to;
    Color3B m_from;
};

// Holds exactly two actions, so longer lists become nested pairs. For a, b, c, d the outer
// Sequence has ((a, b), c) in m_actions[0] and d in m_actions[1], three Sequence objects in all.
class Sequence : public ActionInterval {
public:
    // Null when either is null.
    static Sequence* createWithTwoActions(FiniteTimeAction* first, FiniteTimeAction* second);
    // (((a, b), c), d); a single action is paired with an ExtraAction. Null
    // when any action is null.
    static Sequence* create(std::initializer_list<FiniteTimeAction*> actions);
    ~Sequence() override;
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    Sequence* clone() const override;
    Sequence* reverse() const override;
    float getSplit() const { return m_split; }

private:
    bool initWithTwoActions(FiniteTimeAction* first, FiniteTimeAction* second);

    FiniteTimeAction* m_actions[2] = {nullptr, nullptr};
    float m_split = 0.0f;
    // An index into m_actions; -1 lies outside 0 and 1 and so stands for neither action yet.
    int m_last = -1;
};

// Like Sequence it has room for two actions only, so a list of three needs one Spawn inside
// another.
class Spawn : public ActionInterval {
public:
    static Spawn* createWithTwoActions(FiniteTimeAction* first, FiniteTimeAction* second);
    static Spawn* create(std::initializer_list<FiniteTimeAction*> actions);
    ~Spawn() override;
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    Spawn* clone() const override;
    Spawn* reverse() const override;

private:
    bool initWithTwoActions(FiniteTimeAction* first, FiniteTimeAction* second);

    FiniteTimeAction* m_one = nullptr;
    FiniteTimeAction* m_two = nullptr;
};

class Repeat : public ActionInterval {
public:
    static Repeat* create(FiniteTimeAction* action, unsigned int times);
    ~Repeat() override;
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    // Compares for equality, so m_total must never step past m_times. With 3 rounds the action is
    // done when m_total reaches 3; with 0 rounds the two are equal from the beginning.
    bool isDone() const override { return m_total == m_times; }
    Repeat* clone() const override;
    Repeat* reverse() const override;
    unsigned int getTotal() const { return m_total; }

private:
    unsigned int m_times = 0;
    unsigned int m_total = 0;
    float m_nextDt = 0.0f;
    bool m_actionInstant = false;
    FiniteTimeAction* m_innerAction = nullptr;
};

// Wraps an ActionInterval, not just any finite action, because easing bends progress over time. It
// stays abstract since it leaves clone open; each easing curve supplies that and its own update.
class ActionEase : public ActionInterval {
public:
    ~ActionEase() override;
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    virtual ActionInterval* getInnerAction() const { return m_inner; }

protected:
    bool initWithAction(ActionInterval* action);
    ActionInterval* m_inner = nullptr;
};

class EaseBounceIn : public ActionEase {
public:
    static EaseBounceIn* create(ActionInterval* action);
    void update(float t) override;
    EaseBounceIn* clone() const override;
    // Returns the common base, so the reverse of one easing may be an easing of another class.
    ActionEase* reverse() const override;
};

class EaseBounceOut : public ActionEase {
public:
    static EaseBounceOut* create(ActionInterval* action);
    void update(float t) override;
    EaseBounceOut* clone() const override;
    ActionEase* reverse() const override;
};

}  // namespace engine2d
