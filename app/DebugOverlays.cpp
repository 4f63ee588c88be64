#include "app/SceneOverlays.h"

// Nothing of the debug tools is drawn yet: the do-nothing set.
std::unique_ptr<GameViewOverlays> MakeDebugOverlays() { return std::make_unique<GameViewOverlays>(); }
