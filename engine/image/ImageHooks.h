#pragma once
// What this layer needs from the layers above it, filled by them at start-up:
// the Director's content scale factor and scheduler, and the device text
// rasteriser. Until filled, the scale factor is 1, there is no scheduler and
// no text can be rasterised. Main thread only.
#include "engine/base/Data.h"

#include <functional>

namespace engine2d {

class Scheduler;
struct FontDefinition;

namespace ImageHooks {

// RGBA8888 pixels of the text, tightly packed; empty when nothing was drawn.
using TextRasteriser = std::function<Data(const char* text, const FontDefinition& definition, int alignment,
                                          int& width, int& height, bool& premultiplied)>;

void setContentScaleFactorSource(std::function<float()> source);
// Also routes the file utilities' asynchronous operations through the task
// pool to this scheduler; null takes that route away again.
void setSchedulerSource(std::function<Scheduler*()> source);
void setTextRasteriser(TextRasteriser rasteriser);

float contentScaleFactor();
Scheduler* scheduler();
const TextRasteriser& textRasteriser();

} // namespace ImageHooks

} // namespace engine2d
