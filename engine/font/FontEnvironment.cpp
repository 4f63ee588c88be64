#include "engine/font/FontEnvironment.h"

#include <utility>

namespace engine2d {

namespace {
float g_contentScaleFactor = 1.0f;

FontEnvironment::CustomEventSink& sink()
{
    static FontEnvironment::CustomEventSink instance;
    return instance;
}
}  // namespace

float FontEnvironment::contentScaleFactor()
{
    return g_contentScaleFactor;
}

void FontEnvironment::setContentScaleFactor(float factor)
{
    // A scale of 0 or less would divide every letter rectangle by zero.
    g_contentScaleFactor = factor > 0.0f ? factor : 1.0f;
}

void FontEnvironment::setCustomEventSink(CustomEventSink newSink)
{
    sink() = std::move(newSink);
}

void FontEnvironment::dispatchCustomEvent(const std::string& eventName, void* userData)
{
    // Copied first: a handler may install another sink.
    const CustomEventSink current = sink();
    if (current) {
        current(eventName, userData);
    }
}

}  // namespace engine2d
