#pragma once
// The scene's input entry points that are not scene members: the key table
// from engine key codes to the stream's keyboard keys, the back actions the
// window layer and the input thread call, and the node-tree resume.
#include <string>

#include "engine/scene/Event.h"

namespace engine2d {
class Node;
}

// The stream key (0-107, the keys the input-mapping language names) of an
// engine key; 0 for a key the stream has no key for.
int keyCodeToStreamKey(engine2d::EventKeyboard::KeyCode key);

// The window layer's Escape key-down (the application's back action); main thread.
void AppBackAction();
// The keyboard state's back callback, on any thread: queues the back action
// for the main thread; does nothing without a scene.
void SceneBackAction();
// The on-screen keyboard's key callback: the key goes to the session, when
// there is one; the character is not used.
void OSKKeyToSession(int key, int location, bool pressed, char32_t character);

// Pauses or resumes a node and every node below it (the game view's tree
// while the game is paused).
void PauseNodeTree(engine2d::Node* node);
void ResumeNodeTree(engine2d::Node* node);

// The window's keys and focus as the session's keyboard reader sees them:
// the process key table follows every key message, the window counts as the
// foreground window from its first key or focus until it loses the focus
// (when every key is released). Installed once for the run; null removes it.
void InstallWindowKeyTable(bool install);

// An input map's line ends as the mapper reads them: every "\r" becomes
// "\r\n", then every "\r\n\n" becomes "\r\n".
std::string NormaliseInputMapLineEnds(const std::string& text);
