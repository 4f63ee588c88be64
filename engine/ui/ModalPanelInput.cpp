#include "engine/ui/ModalPanelInput.h"

#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/KeyCodes.h"
#include "engine/scene/Touch.h"

namespace engine2d::ui {

struct ModalPanelInput::State {
    Panel panel;
    int pressed = 0;  // the button a touch began on
};

bool ModalPanelInput::Add(EventDispatcher* dispatcher, int priority, Panel panel)
{
    Remove();
    if (!dispatcher)
        return false;
    m_dispatcher = dispatcher;
    m_dispatcher->retain();
    // Held by every callback: a callback that removes the listeners (and so
    // maybe its own) runs to its end on a copy.
    auto state = std::make_shared<State>();
    state->panel = std::move(panel);

    auto* touch = EventListenerTouchOneByOne::create();
    auto* mouse = EventListenerMouse::create();
    auto* keys = EventListenerKeyboard::create();
    if (!touch || !mouse || !keys)
        return false;
    // Every touch is the panel's: the scene under it gets none, as when the
    // window is disabled behind a modal dialog.
    touch->setSwallowTouches(true);
    touch->onTouchBegan = [state](Touch* t, Event*) {
        state->pressed = state->panel.buttonAt(t->getLocation());
        return true;
    };
    touch->onTouchEnded = [state](Touch* t, Event*) {
        const std::shared_ptr<State> held = state;
        const int pressed = held->pressed;
        held->pressed = 0;
        if (pressed != 0 && held->panel.buttonAt(t->getLocation()) == pressed)
            held->panel.press(pressed);
    };
    touch->onTouchCancelled = [state](Touch*, Event*) { state->pressed = 0; };
    auto swallow = [](EventMouse* event) { event->stopPropagation(); };
    mouse->onMouseDown = swallow;
    mouse->onMouseUp = swallow;
    mouse->onMouseMove = swallow;
    mouse->onMouseScroll = swallow;
    keys->onKeyPressed = [state](EventKeyboard::KeyCode code, Event* event) {
        const std::shared_ptr<State> held = state;
        event->stopPropagation();
        held->panel.keyPressed(code);
    };
    keys->onKeyReleased = [](EventKeyboard::KeyCode, Event* event) { event->stopPropagation(); };
    for (EventListener* listener : {static_cast<EventListener*>(touch), static_cast<EventListener*>(mouse),
                                    static_cast<EventListener*>(keys)}) {
        if (!m_dispatcher->addListenerWithPriority(listener, priority))
            return false;
        listener->retain();
        m_listeners.push_back(listener);
    }
    // Drawn after the scene's visit, so above everything the scene draws.
    EventListener* draw = m_dispatcher->addCustomListener(Director::EVENT_AFTER_VISIT, [state](EventCustom*) {
        const std::shared_ptr<State> held = state;
        Director* director = Director::getInstance();
        if (director && director->getDrawThisFrame() != 0)
            held->panel.draw();
    });
    if (!draw)
        return false;
    draw->retain();
    m_listeners.push_back(draw);
    return true;
}

void ModalPanelInput::Remove()
{
    for (EventListener* listener : m_listeners) {
        m_dispatcher->removeEventListener(listener);
        listener->release();
    }
    m_listeners.clear();
    if (m_dispatcher) {
        m_dispatcher->release();
        m_dispatcher = nullptr;
    }
}

}  // namespace engine2d::ui
