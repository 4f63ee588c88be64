#pragma once
// Routes typed text, backspace and control keys to the one delegate that
// holds text input. Delegates register themselves for their whole life.
// Main thread only.
#include <list>
#include <string>

#include "engine/scene/Event.h"

namespace engine2d {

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
