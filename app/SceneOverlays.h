#pragma once
// The client's overlays around the game picture, in three groups that each
// answer their own part of GameViewOverlays: the HUDs (time and score,
// notifications, the connection indicator, the intro and outro, the avatar),
// the touch controls (touch buttons, the on-screen keyboard, the virtual
// sticks) and the debug tools (the profiler, the lag graph, the controller
// panel). What every group takes part in (build, layout, the per-frame
// update, teardown) reaches all three, in that order. Main thread only.
#include <memory>

#include "app/GameViewOverlays.h"

// Each group's factory lives beside the group.
std::unique_ptr<GameViewOverlays> MakeHudOverlays();
std::unique_ptr<GameViewOverlays> MakeTouchOverlays();
std::unique_ptr<GameViewOverlays> MakeDebugOverlays();

class SceneOverlays final : public GameViewOverlays {
public:
    SceneOverlays(std::unique_ptr<GameViewOverlays> hud, std::unique_ptr<GameViewOverlays> touch,
                  std::unique_ptr<GameViewOverlays> debug);

    void Build(const BuildContext& context) override;
    void Layout(const engine2d::Size& visible, float uiScale, CCGDataDisplay* data) override;
    void Update(CCGDataDisplay* data, int connectionHealth) override;
    void Teardown() override;
    void SceneMade(QuorvellaScene& scene) override;
    void SceneGone(QuorvellaScene& scene) override;

    // The HUDs.
    void InstallCommands() override
    {
        m_hud->InstallCommands();
        m_touch->InstallCommands();
        m_debug->InstallCommands();
    }
    void SetNotificationsSuspended(bool suspended) override { m_hud->SetNotificationsSuspended(suspended); }
    void ResetHudComponents() override { m_hud->ResetHudComponents(); }
    void PlayIntro(std::function<void()> onGo, std::function<void()> onFinished) override
    {
        m_hud->PlayIntro(std::move(onGo), std::move(onFinished));
    }
    uint32_t PlayOutro(std::function<void()> onEnd) override { return m_hud->PlayOutro(std::move(onEnd)); }
    void ClearAnimation() override { m_hud->ClearAnimation(); }

    // The touch controls.
    void ResetTouchButtons() override { m_touch->ResetTouchButtons(); }
    int KeyboardState() override { return m_touch->KeyboardState(); }
    void HideKeyboard() override { m_touch->HideKeyboard(); }
    void EndTypingMode() override { m_touch->EndTypingMode(); }
    void ToggleTypingMode(int request) override { m_touch->ToggleTypingMode(request); }
    float KeyboardTop(const engine2d::Size& visible) override { return m_touch->KeyboardTop(visible); }
    uint32_t LatestTouchTime() override { return m_touch->LatestTouchTime(); }
    void ShowControls(bool show, int kind) override { m_touch->ShowControls(show, kind); }

    // The debug tools.
    void ProfilerSample(const int* bar, int barCount, const int* record, int recordCount) override
    {
        m_debug->ProfilerSample(bar, barCount, record, recordCount);
    }
    void ToggleProfiler() override { m_debug->ToggleProfiler(); }
    void ProfilerTouch(engine2d::Touch* touch, int phase) override { m_debug->ProfilerTouch(touch, phase); }

    GameViewOverlays& Hud() { return *m_hud; }
    GameViewOverlays& Touch() { return *m_touch; }
    GameViewOverlays& Debug() { return *m_debug; }

private:
    std::unique_ptr<GameViewOverlays> m_hud;
    std::unique_ptr<GameViewOverlays> m_touch;
    std::unique_ptr<GameViewOverlays> m_debug;
};
