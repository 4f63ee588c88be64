#include "app/SceneOverlays.h"

// Nothing of the HUDs is drawn yet: the do-nothing set.
std::unique_ptr<GameViewOverlays> MakeHudOverlays() { return std::make_unique<GameViewOverlays>(); }
