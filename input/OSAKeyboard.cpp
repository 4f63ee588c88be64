#include "input/OSAKeyboard.h"

#include <atomic>
#include <bitset>
#include <memory>

#include "core/sync/CCritSect.h"
#include "core/log/CGLog.h"

namespace {

constexpr int kKeyCount = 128;  // the key codes 0-107 of the mapping language, with room to spare

struct Keyboard {
    CCritSect keyStateLock{"KeyStateCritSect"};
    std::bitset<kKeyCount> keyState;
    // Held while a callback runs and while one is replaced, so that clearing
    // the callback waits for a call in progress on another thread; the input
    // target passed as context is destroyed right after it clears its callback.
    // Order: "KeyStateCritSect" before "KeyCallback".
    CCritSect callbackLock{"KeyCallback"};
    OSAKeyboard::KeyCallback keyCallback;
    void* keyCallbackContext = nullptr;
    OSAKeyboard::BackCallback backCallback;
};

std::atomic<Keyboard*> g_keyboard{nullptr};

bool IsKeyCode(int keyCode)
{
    return keyCode >= 0 && keyCode < kKeyCount;
}

// Must be called with callbackLock held.
void RunKeyCallback(Keyboard& keyboard)
{
    if (keyboard.keyCallback)
        keyboard.keyCallback(keyboard.keyCallbackContext);
}

void SetKey(int keyCode, bool down)
{
    Keyboard* keyboard = g_keyboard.load();
    if (keyboard == nullptr || !IsKeyCode(keyCode))
        return;
    {
        CCritSectLock lock(keyboard->keyStateLock);
        keyboard->keyState.set(static_cast<size_t>(keyCode), down);
    }
    CCritSectLock lock(keyboard->callbackLock);
    RunKeyCallback(*keyboard);
}

}  // namespace

namespace OSAKeyboard {

void Initialise()
{
    if (g_keyboard.load() != nullptr) {
        CGLog(CGLOG_CRITICAL, "Attempt to initialise OSAKeyboard when it's already up and running");
        return;
    }
    g_keyboard.store(new Keyboard());
}

void Release()
{
    std::unique_ptr<Keyboard> keyboard(g_keyboard.exchange(nullptr));
    if (!keyboard)
        CGLog(CGLOG_CRITICAL, "Attempt to release OSAKeyboard when it's not set up");
}

void KeyPress(int keyCode)
{
    CGLogTopic(g_logLevelKeyboardInput, "Key: press %d", keyCode);
    SetKey(keyCode, true);
}

void KeyRelease(int keyCode)
{
    CGLogTopic(g_logLevelKeyboardInput, "Key: release %d", keyCode);
    SetKey(keyCode, false);
}

void ReleaseAllKeys()
{
    Keyboard* keyboard = g_keyboard.load();
    if (keyboard == nullptr)
        return;
    CCritSectLock lock(keyboard->keyStateLock);
    if (keyboard->keyState.none())
        return;
    keyboard->keyState.reset();
    // Inside the key-state lock, so no press can slip in between the clearing
    // and the wake-up it causes.
    CCritSectLock callbackLock(keyboard->callbackLock);
    RunKeyCallback(*keyboard);
}

void SetKeyCallback(KeyCallback callback, void* context)
{
    Keyboard* keyboard = g_keyboard.load();
    if (keyboard == nullptr)
        return;
    KeyCallback old;
    {
        CCritSectLock lock(keyboard->callbackLock);
        old.swap(keyboard->keyCallback);
        keyboard->keyCallback = std::move(callback);
        keyboard->keyCallbackContext = context;
    }
    // The old function object (and whatever it captured) ends outside the lock.
}

void SetBackCallback(BackCallback callback)
{
    Keyboard* keyboard = g_keyboard.load();
    if (keyboard == nullptr)
        return;
    BackCallback old;
    CCritSectLock lock(keyboard->callbackLock);
    old.swap(keyboard->backCallback);
    keyboard->backCallback = std::move(callback);
}

bool IsKeyDown(int keyCode)
{
    Keyboard* keyboard = g_keyboard.load();
    if (keyboard == nullptr || !IsKeyCode(keyCode))
        return false;
    CCritSectLock lock(keyboard->keyStateLock);
    return keyboard->keyState.test(static_cast<size_t>(keyCode));
}

}  // namespace OSAKeyboard
