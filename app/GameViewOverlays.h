#pragma once
// What the game view asks of the overlays around the game picture (HUDs,
// notifications, touch buttons, the virtual joystick, the connection
// indicator, the avatar, the on-screen keyboard, the intro and outro
// animation, the profiler and lag graph, the controller debug panel). Every
// entry does nothing by default; the client's own set is SceneOverlays,
// whose groups override what they draw. Tests install recorders with
// SetGameViewOverlays. Main thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "core/text/PageValue.h"
#include "engine/base/Size.h"

class CCGDataDisplay;
class NativeUIRoot;
class QuorvellaScene;

namespace engine2d {
class Touch;
}

class GameViewOverlays {
public:
    virtual ~GameViewOverlays() = default;

    // Building the view: the overlays of the session's style, the touch
    // controls (with the start button's callback) and the debug panels.
    struct BuildContext {
        NativeUIRoot* root = nullptr;
        engine2d::Size visible;
        float uiScale = 1.0f;
        int challengeStyle = 0;
        int role = 0;
        PageValue url;
        PageValue gameProfile;  // the page's touch layout
        bool controlEdit = false;
        bool showLagGraph = false;
        bool showControllerDebug = false;
        bool gameUsesKeyboard = false;
        std::function<void(int event)> startButton;
    };
    virtual void Build(const BuildContext& /*context*/) {}
    // The scene is made: the overlays install the front-end commands they
    // answer (SetCommandHandler).
    virtual void InstallCommands() {}
    // Lays out everything that depends on the visible size (called when it
    // changes in whole pixels).
    virtual void Layout(const engine2d::Size& /*visible*/, float /*uiScale*/, CCGDataDisplay* /*data*/) {}
    // Once per drawn frame while a session exists.
    virtual void Update(CCGDataDisplay* /*data*/, int /*connectionHealth*/) {}
    // Removes every overlay of the session (the teardown).
    virtual void Teardown() {}
    // What lives as long as the scene (the on-screen keyboard) is made at
    // the end of its construction and released in its destructor, while
    // its nodes still exist.
    virtual void SceneMade(QuorvellaScene& /*scene*/) {}
    virtual void SceneGone(QuorvellaScene& /*scene*/) {}

    // The notification display's animation: suspended outside play.
    virtual void SetNotificationsSuspended(bool /*suspended*/) {}
    // Touch buttons back to their released state.
    virtual void ResetTouchButtons() {}
    virtual void ResetHudComponents() {}

    // The intro and outro: the callbacks run on the main thread; the outro
    // answers its duration in milliseconds.
    virtual void PlayIntro(std::function<void()> onGo, std::function<void()> onFinished)
    {
        (void)onGo;
        (void)onFinished;
    }
    virtual uint32_t PlayOutro(std::function<void()> onEnd)
    {
        (void)onEnd;
        return 0;
    }
    virtual void ClearAnimation() {}

    // The on-screen keyboard: 0 hidden, 1 sliding in, 2 shown.
    virtual int KeyboardState() { return 0; }
    virtual void HideKeyboard() {}
    virtual void EndTypingMode() {}
    virtual void ToggleTypingMode(int /*request*/) {}
    // The on-screen keyboard's top edge in the visible area, or a negative
    // value while it is not on screen.
    virtual float KeyboardTop(const engine2d::Size& /*visible*/) { return -1.0f; }

    // The lag graph: one frame's stage durations.
    virtual void ProfilerSample(const int* /*bar*/, int /*barCount*/, const int* /*record*/, int /*recordCount*/) {}
    virtual void ToggleProfiler() {}
    // Every touch (1 began, 0 moved, -1 ended) before the scene handles it:
    // the profiler's panel is dragged and scrubbed with it.
    virtual void ProfilerTouch(engine2d::Touch* /*touch*/, int /*phase*/) {}

    // The latest touch on a touch button (0 when none).
    virtual uint32_t LatestTouchTime() { return 0; }
    // On-screen controls shown (kind 2 while typing) or hidden.
    virtual void ShowControls(bool /*show*/, int /*kind*/) {}
};

// The installed overlays (the client's own SceneOverlays until others are
// installed; null restores them).
GameViewOverlays& GetGameViewOverlays();
void SetGameViewOverlays(GameViewOverlays* overlays);
