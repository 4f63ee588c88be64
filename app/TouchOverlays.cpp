#include "app/SceneOverlays.h"

// Nothing of the touch controls is drawn yet: the do-nothing set.
std::unique_ptr<GameViewOverlays> MakeTouchOverlays() { return std::make_unique<GameViewOverlays>(); }
