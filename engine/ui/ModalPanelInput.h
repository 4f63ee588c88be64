#pragma once
// What a modal panel the engine draws above the scene (an in-window dialog,
// a message) needs of input and drawing: listeners ahead of the scene's that
// swallow every touch, mouse event and key, a button pressed where a touch
// begins and ends on it, keys handed to the panel, and the panel drawn
// after the scene's visit on frames that draw. Main thread only.
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/Vec2.h"
#include "engine/scene/Event.h"

namespace engine2d {
class EventDispatcher;
class EventListener;
}  // namespace engine2d

namespace engine2d::ui {

class ModalPanelInput {
public:
    struct Panel {
        std::function<int(const Vec2& at)> buttonAt;  // the button there, 0 for none
        std::function<void(int button)> press;        // a touch began and ended on it
        std::function<void(EventKeyboard::KeyCode code)> keyPressed;
        std::function<void()> draw;
    };
    ModalPanelInput() = default;
    ~ModalPanelInput() { Remove(); }
    ModalPanelInput(const ModalPanelInput&) = delete;
    ModalPanelInput& operator=(const ModalPanelInput&) = delete;

    // Adds the listeners at `priority` (the dispatcher and each listener
    // retained until Remove). False when one could not be made or added;
    // what was added stays until Remove. A panel's callback may Remove and
    // Add again: each Add's callbacks live as long as its listeners run.
    bool Add(EventDispatcher* dispatcher, int priority, Panel panel);
    void Remove();

private:
    struct State;
    EventDispatcher* m_dispatcher = nullptr;
    std::vector<EventListener*> m_listeners;
};

}  // namespace engine2d::ui
