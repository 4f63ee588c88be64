/*
 * Makes the HUD overlays: a new HudGroup the caller owns.
 */
#include "app/SceneOverlays.h"
#include "app/hud/HudGroup.h"

std::unique_ptr<GameViewOverlays> MakeHudOverlays() { return std::make_unique<HudGroup>(); }
