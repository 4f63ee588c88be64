/*
 * Connects the profiler and the controller panel to the game view and fetches session figures for
 * them on demand. Build stores the root that later calls depend on, Update and ProfilerSample feed
 * the two tools, and Teardown drops the root again. Sources are functions rather than pointers, so
 * the current scene is looked up at the moment it is needed.
 */
#include "app/debug/DebugTools.h"

#include "app/NativeUIRoot.h"
#include "app/QuorvellaScene.h"
#include "app/SceneOverlays.h"
#include "session/client/CCGEngineClient.h"
#include "session/facade/NativeAC.h"

DebugTools::Sources DebugTools::Sources::Scene()
{
    // Each lambda walks from the scene with null checks, so a missing scene, session or connection
    // yields an empty id or null.
    Sources sources;
    sources.sessionId = [] {
        QuorvellaScene* scene = QuorvellaScene::GetInstance();
        return scene ? scene->DebugSessionId().Use() : std::string();
    };
    sources.engineClient = []() -> CCGEngineClient* {
        QuorvellaScene* scene = QuorvellaScene::GetInstance();
        SceneSession* session = scene ? scene->DebugSession() : nullptr;
        QuorvellaConnection::NativeAC* native = session ? session->Native() : nullptr;
        return native ? native->GetEngineClient() : nullptr;
    };
    sources.controllers = []() -> PlatformController* {
        QuorvellaScene* scene = QuorvellaScene::GetInstance();
        return scene ? &scene->Controllers() : nullptr;
    };
    return sources;
}

DebugTools::DebugTools(Sources sources, ProfilerServices services)
    : m_sources(std::move(sources)), m_profiler(std::move(services))
{
}

void DebugTools::Build(const BuildContext& context)
{
    m_root = context.root;
    m_visible = context.visible;
    m_showLagGraph = context.showLagGraph;
    m_profiler.DeleteOldRecordings();
    if (!m_root)
        return;
    // A fresh profiler has its title bar showing, so this toggle leaves just the desktop icon on
    // screen.
    if (context.showLagGraph && m_profiler.Build(*m_root, m_visible))
        m_profiler.ToggleMinimised();
    if (context.showControllerDebug)
        m_panel.Create(*m_root);
}

void DebugTools::Layout(const engine2d::Size& visible, float, CCGDataDisplay*)
{
    if (visible.width != m_visible.width || visible.height != m_visible.height) {
        // The profiler moves by the difference of the two sizes, so m_visible is overwritten only
        // afterwards.
        m_profiler.OnResize(m_visible, visible);
        m_visible = visible;
    }
}

void DebugTools::Update(CCGDataDisplay*, int)
{
    if (!m_panel.Created())
        return;
    if (PlatformController* controllers = m_sources.controllers ? m_sources.controllers() : nullptr)
        m_panel.Update(*controllers);
}

void DebugTools::Teardown()
{
    if (!m_root)
        return;
    // The session id names the recording that this call saves.
    m_profiler.Teardown(*m_root, m_sources.sessionId ? m_sources.sessionId() : std::string());
    m_panel.Destroy(*m_root);
    m_root = nullptr;
    m_showLagGraph = false;
}

void DebugTools::ProfilerSample(const int* bar, int barCount, const int* record, int recordCount)
{
    if (!m_profiler.Data().Started())
        return;
    CCGEngineClient* client = m_sources.engineClient ? m_sources.engineClient() : nullptr;
    ProfilerStats stats;
    if (client)
        stats = ReadProfilerStats(*client);
    m_profiler.Sample(bar, barCount, record, recordCount, client ? &stats : nullptr);
}

void DebugTools::ToggleProfiler()
{
    if (!m_root || !m_showLagGraph)
        return;
    // Build returns true at once when the panel exists, so this just toggles; after a failed build
    // it tries again.
    if (m_profiler.Build(*m_root, m_visible))
        m_profiler.ToggleMinimised();
}


void DebugTools::ProfilerTouch(engine2d::Touch* touch, int phase) { m_profiler.OnTouch(touch, phase); }
