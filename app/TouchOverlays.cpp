#include "app/SceneOverlays.h"
#include "app/touch/TouchControls.h"

// The touch buttons, the on-screen keyboard and the virtual sticks.
std::unique_ptr<GameViewOverlays> MakeTouchOverlays() { return std::make_unique<TouchControls>(); }
