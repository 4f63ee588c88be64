#pragma once
// Routes typed text, backspace and control keys to the one delegate that
// holds text input. Delegates register themselves for their whole life.
// Main thread only.
#include <list>
#include <string>

#include "engine/base/Rect.h"
#include "engine/scene/Event.h"

namespace engine2d {

// An on-screen keyboard moving: where it starts and ends, and how long it takes.
struct IMEKeyboardNotificationInfo {
    Rect begin;
    Rect end;
    float duration = 0.0f;
};

class IMEDelegate {
public:
    virtual ~IMEDelegate();
    virtual bool requestTextInput();
    virtual bool releaseTextInput();
    virtual bool canTakeTextInput() { return false; }
    virtual void didTakeTextInput() {}
    virtual bool canReleaseTextInput() { return false; }
    virtual void didReleaseTextInput() {}
    virtual void insertText(const char*, size_t) {}
    virtual void deleteBackward() {}
    virtual void handleControlKey(EventKeyboard::KeyCode) {}
    virtual const std::string& getContentText();
    // The desktop has no on-screen keyboard, so nothing sends these yet; a
    // delegate that must stay visible above one reacts to them.
    virtual void keyboardWillShow(IMEKeyboardNotificationInfo&) {}
    virtual void keyboardDidShow(IMEKeyboardNotificationInfo&) {}
    virtual void keyboardWillHide(IMEKeyboardNotificationInfo&) {}
    virtual void keyboardDidHide(IMEKeyboardNotificationInfo&) {}

protected:
    IMEDelegate();
};

class IMEDispatcher {
public:
    static IMEDispatcher* sharedDispatcher();

    void addDelegate(IMEDelegate* delegate);
    void removeDelegate(IMEDelegate* delegate);
    bool giveTextInput(IMEDelegate* delegate);
    bool takeTextInput(IMEDelegate* delegate);
    bool isAnyDelegateAttachedWithIME() const { return m_current != nullptr; }

    void sendText(const char* text, size_t length);
    void sendDeleteBackward();
    void sendControlKey(EventKeyboard::KeyCode code);

private:
    IMEDispatcher() = default;
    bool has(IMEDelegate* delegate) const;

    std::list<IMEDelegate*> m_delegates;  // newest first
    IMEDelegate* m_current = nullptr;
};

}  // namespace engine2d
