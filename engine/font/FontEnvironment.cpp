#include "engine/font/FontEnvironment.h"

#include <utility>

#include "engine/image/ImageHooks.h"

namespace engine2d {

namespace {
FontEnvironment::CustomEventSink& sink()
{
    static FontEnvironment::CustomEventSink instance;
    return instance;
}

std::function<TextureCache*()>& textureCacheSource()
{
    static std::function<TextureCache*()> source;
    return source;
}
}  // namespace

float FontEnvironment::contentScaleFactor()
{
    // A scale of 0 or less would divide every letter rectangle by zero.
    const float factor = ImageHooks::contentScaleFactor();
    return factor > 0.0f ? factor : 1.0f;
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

namespace engine2d {

void FontEnvironment::setTextureCacheSource(std::function<TextureCache*()> source)
{
    textureCacheSource() = std::move(source);
}

TextureCache* FontEnvironment::textureCache()
{
    const auto& source = textureCacheSource();
    return source ? source() : nullptr;
}

}  // namespace engine2d
