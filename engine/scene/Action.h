#pragma once
// The action protocol: an action is started on a target node, stepped once
// per frame with the elapsed time and stopped when done; plus the instant
// actions. Main thread only.
#include <functional>
#include <string>

#include "engine/base/Ref.h"

namespace engine2d {

class Node;

class Clonable {
public:
    virtual ~Clonable() = default;
    virtual Clonable* clone() const = 0;
};

class Action : public Ref, public Clonable {
public:
    static constexpr int INVALID_TAG = -1;

    virtual std::string getDescription() const;
    Action* clone() const override = 0;
    // Null: the action has no reverse.
    virtual Action* reverse() const { return nullptr; }
    virtual bool isDone() const { return true; }
    virtual void startWithTarget(Node* target);
    virtual void stop() { m_target = nullptr; }
    virtual void step(float) {}
    virtual void update(float) {}

    Node* getTarget() const { return m_target; }
    Node* getOriginalTarget() const { return m_originalTarget; }
    int getTag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

protected:
    Action() = default;

    Node* m_originalTarget = nullptr;  // not retained
    Node* m_target = nullptr;          // not retained; null while not running
    int m_tag = INVALID_TAG;
};

class FiniteTimeAction : public Action {
public:
    float getDuration() const { return m_duration; }
    void setDuration(float duration) { m_duration = duration; }
    FiniteTimeAction* clone() const override = 0;
    FiniteTimeAction* reverse() const override { return nullptr; }

protected:
    float m_duration = 0.0f;
};

class ActionInstant : public FiniteTimeAction {
public:
    bool isDone() const override { return true; }
    void step(float) override { update(1.0f); }
    ActionInstant* clone() const override = 0;
};

class Show : public ActionInstant {
public:
    static Show* create();
    void update(float t) override;
    Show* clone() const override { return create(); }
    ActionInstant* reverse() const override;
};

class Hide : public ActionInstant {
public:
    static Hide* create();
    void update(float t) override;
    Hide* clone() const override { return create(); }
    ActionInstant* reverse() const override;
};

class CallFunc : public ActionInstant {
public:
    using Selector = void (Ref::*)();
    static CallFunc* create(std::function<void()> function);
    void update(float t) override;
    virtual void execute();
    CallFunc* clone() const override;
    CallFunc* reverse() const override { return clone(); }
    ~CallFunc() override;

private:
    Ref* m_selectorTarget = nullptr;  // retained
    Selector m_callFunc = nullptr;
    std::function<void()> m_function;
};

// A placeholder that does nothing and is done at once.
class ExtraAction : public FiniteTimeAction {
public:
    static ExtraAction* create();
    ExtraAction* clone() const override { return create(); }
    ExtraAction* reverse() const override { return create(); }
};

}  // namespace engine2d
