#pragma once
// The debug tools of the game view: the profiler with its lag graph and the
// controller debug panel, each built when the session URL asks for it. Main
// thread only.
#include <functional>
#include <string>

#include "app/GameViewOverlays.h"
#include "app/debug/ControllerDebugPanel.h"
#include "app/debug/Profiler.h"

class CCGEngineClient;
class PlatformController;

class DebugTools final : public GameViewOverlays {
public:
    // Where the session's figures come from (the scene's by default).
    struct Sources {
        std::function<std::string()> sessionId;
        std::function<CCGEngineClient*()> engineClient;
        std::function<PlatformController*()> controllers;
        static Sources Scene();
    };
    explicit DebugTools(Sources sources = Sources::Scene(), ProfilerServices services = ProfilerServices::Engine());

    void Build(const BuildContext& context) override;
    void Layout(const engine2d::Size& visible, float uiScale, CCGDataDisplay* data) override;
    void Update(CCGDataDisplay* data, int connectionHealth) override;
    void Teardown() override;
    void ProfilerSample(const int* bar, int barCount, const int* record, int recordCount) override;
    void ToggleProfiler() override;
    void ProfilerTouch(engine2d::Touch* touch, int phase) override;

    Profiler& GetProfiler() { return m_profiler; }
    ControllerDebugPanel& Panel() { return m_panel; }

private:
    Sources m_sources;
    Profiler m_profiler;
    ControllerDebugPanel m_panel;
    NativeUIRoot* m_root = nullptr;
    engine2d::Size m_visible;
    bool m_showLagGraph = false;
};
