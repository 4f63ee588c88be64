/*
 * Fans the calls that concern the whole overlay layer out to three owned groups, each call
 * finishing in one group before the next group gets it. Teardown and SceneGone run in the same
 * order as Build and SceneMade, not in reverse, so a later group must not be needed by an earlier
 * one.
 */
#include "app/SceneOverlays.h"

// A null group is replaced by a plain GameViewOverlays, so the three pointers are never null and
// the forwarding methods call through them untested.
SceneOverlays::SceneOverlays(std::unique_ptr<GameViewOverlays> hud, std::unique_ptr<GameViewOverlays> touch,
                             std::unique_ptr<GameViewOverlays> debug)
    : m_hud(hud ? std::move(hud) : std::make_unique<GameViewOverlays>()),
      m_touch(touch ? std::move(touch) : std::make_unique<GameViewOverlays>()),
      m_debug(debug ? std::move(debug) : std::make_unique<GameViewOverlays>())
{
}

void SceneOverlays::Build(const BuildContext& context)
{
    m_hud->Build(context);
    m_touch->Build(context);
    m_debug->Build(context);
}

void SceneOverlays::Layout(const engine2d::Size& visible, float uiScale, CCGDataDisplay* data)
{
    m_hud->Layout(visible, uiScale, data);
    m_touch->Layout(visible, uiScale, data);
    m_debug->Layout(visible, uiScale, data);
}

void SceneOverlays::Update(CCGDataDisplay* data, int connectionHealth)
{
    m_hud->Update(data, connectionHealth);
    m_touch->Update(data, connectionHealth);
    m_debug->Update(data, connectionHealth);
}

void SceneOverlays::Teardown()
{
    m_hud->Teardown();
    m_touch->Teardown();
    m_debug->Teardown();
}

void SceneOverlays::SceneMade(QuorvellaScene& scene)
{
    m_hud->SceneMade(scene);
    m_touch->SceneMade(scene);
    m_debug->SceneMade(scene);
}

void SceneOverlays::SceneGone(QuorvellaScene& scene)
{
    m_hud->SceneGone(scene);
    m_touch->SceneGone(scene);
    m_debug->SceneGone(scene);
}
