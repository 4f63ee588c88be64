#include "engine/image/ImageHooks.h"

#include <utility>

namespace engine2d::ImageHooks {

namespace {
std::function<float()> g_scale;
std::function<Scheduler*()> g_scheduler;
TextRasteriser g_rasteriser;
} // namespace

void setContentScaleFactorSource(std::function<float()> source) { g_scale = std::move(source); }
void setSchedulerSource(std::function<Scheduler*()> source) { g_scheduler = std::move(source); }
void setTextRasteriser(TextRasteriser rasteriser) { g_rasteriser = std::move(rasteriser); }

float contentScaleFactor() { return g_scale ? g_scale() : 1.0f; }
Scheduler* scheduler() { return g_scheduler ? g_scheduler() : nullptr; }
const TextRasteriser& textRasteriser() { return g_rasteriser; }

} // namespace engine2d::ImageHooks
