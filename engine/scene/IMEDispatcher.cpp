/*
 * Keeps the list of live delegates and hands text input from one to another by asking first and
 * notifying afterwards. Delegates join in their constructor and leave in their destructor; typed
 * input goes to the current holder, or is dropped when there is none.
 */
#include "engine/scene/IMEDispatcher.h"

#include <algorithm>

namespace engine2d {

IMEDelegate::IMEDelegate()
{
    IMEDispatcher::sharedDispatcher()->addDelegate(this);
}

IMEDelegate::~IMEDelegate()
{
    IMEDispatcher::sharedDispatcher()->removeDelegate(this);
}

bool IMEDelegate::requestTextInput()
{
    return IMEDispatcher::sharedDispatcher()->giveTextInput(this);
}

bool IMEDelegate::releaseTextInput()
{
    return IMEDispatcher::sharedDispatcher()->takeTextInput(this);
}

const std::string& IMEDelegate::getContentText()
{
    static const std::string empty;
    return empty;
}

IMEDispatcher* IMEDispatcher::sharedDispatcher()
{
    // Built during the first delegate's constructor at the latest, so it is destroyed after
    // delegates with static lifetime.
    static IMEDispatcher instance;
    return &instance;
}

bool IMEDispatcher::has(IMEDelegate* delegate) const
{
    return std::find(m_delegates.begin(), m_delegates.end(), delegate) != m_delegates.end();
}

void IMEDispatcher::addDelegate(IMEDelegate* delegate)
{
    if (!delegate || has(delegate))
        return;
    m_delegates.push_front(delegate);
}

void IMEDispatcher::removeDelegate(IMEDelegate* delegate)
{
    if (!delegate || !has(delegate))
        return;
    // Clears the holder without asking or notifying it: this runs from the base destructor, when
    // the derived overrides are already gone.
    if (m_current == delegate)
        m_current = nullptr;
    m_delegates.remove(delegate);
}

bool IMEDispatcher::giveTextInput(IMEDelegate* delegate)
{
    if (!delegate || !has(delegate))
        return false;
    if (m_current) {
        if (m_current == delegate)
            return true;
        // Both sides must agree before anything changes, so a refusal leaves the old holder in
        // place.
        if (!m_current->canReleaseTextInput() || !delegate->canTakeTextInput())
            return false;
        IMEDelegate* old = m_current;
        // Cleared before the callback, so the old delegate sees that nobody holds input.
        m_current = nullptr;
        old->didReleaseTextInput();
    } else if (!delegate->canTakeTextInput()) {
        return false;
    }
    m_current = delegate;
    delegate->didTakeTextInput();
    return true;
}

bool IMEDispatcher::takeTextInput(IMEDelegate* delegate)
{
    // Only the holder can give input up, and its canReleaseTextInput may refuse.
    if (!delegate || delegate != m_current || !delegate->canReleaseTextInput())
        return false;
    m_current = nullptr;
    delegate->didReleaseTextInput();
    return true;
}

void IMEDispatcher::sendText(const char* text, size_t length)
{
    if (text && length > 0 && m_current)
        m_current->insertText(text, length);
}

void IMEDispatcher::sendDeleteBackward()
{
    if (m_current)
        m_current->deleteBackward();
}

void IMEDispatcher::sendControlKey(EventKeyboard::KeyCode code)
{
    if (m_current)
        m_current->handleControlKey(code);
}

}  // namespace engine2d
