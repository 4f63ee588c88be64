#include "app/SceneOverlays.h"
#include "app/debug/DebugTools.h"

// The profiler with its lag graph and the controller debug panel.
std::unique_ptr<GameViewOverlays> MakeDebugOverlays() { return std::make_unique<DebugTools>(); }
