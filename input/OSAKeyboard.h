#pragma once
// The process-wide record of which keyboard keys are down (key codes 0-127 of
// the input-mapping language), fed by the main scene's keyboard handlers and
// watched by the input polling thread through the key callback.
//
// Initialise and Release run on the main thread at start-up and exit, while no
// other thread uses the keyboard. Every other function may run on any thread
// and does nothing while the keyboard is not initialised.
#include <functional>

namespace OSAKeyboard {

using KeyCallback = std::function<void(void* context)>;
using BackCallback = std::function<void()>;

void Initialise();
void Release();

// Codes outside 0-127 (negative included) are ignored. The key callback runs
// after the key state is updated, on the caller's thread.
void KeyPress(int keyCode);
void KeyRelease(int keyCode);
// Clears every key; when any was down, runs the key callback once.
void ReleaseAllKeys();

// An empty function clears the callback. Once this returns, the old callback
// is not running and will not run again, so its context may be destroyed.
void SetKeyCallback(KeyCallback callback, void* context);
void SetBackCallback(BackCallback callback);

// Whether the key is down; false for codes outside 0-127 or without a keyboard.
bool IsKeyDown(int keyCode);

}  // namespace OSAKeyboard
