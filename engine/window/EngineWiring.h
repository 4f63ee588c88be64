#pragma once
// Connects the engine's layers, which only know the layers below them: the
// Director's texture cache and cache purges, and what the image, font and
// sprite layers ask of the Director and the window; and it names the widget
// types to the object factory. Called before the Director is first used (the
// application's frame loop and the view's creation both call it; calling it
// again changes nothing). Main thread only.
#include <string>

namespace engine2d {

void InstallEngineWiring();

// The texture default alpha pixel format named by the configuration value
// for PNG files ("rgba8888", "rgba4444", "rgba5551"); false for any other
// text, which leaves the format as it is.
bool ApplyPngPixelFormatSetting(const std::string& name);

}  // namespace engine2d
