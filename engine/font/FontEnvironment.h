#pragma once
// What the fonts need from the layers above them besides the image layer's
// hooks (content scale factor): the director's event dispatcher, for the
// atlas purge events, and its texture cache, for bitmap-font and
// character-map pages. The scene side installs both when the director
// starts; until then custom events go nowhere and pages are loaded as
// textures of their own. Main thread only.
#include <functional>
#include <string>

namespace engine2d {

class TextureCache;

class FontEnvironment {
public:
    using CustomEventSink = std::function<void(const std::string& eventName, void* userData)>;

    static void setCustomEventSink(CustomEventSink sink);
    static void dispatchCustomEvent(const std::string& eventName, void* userData);
    static float contentScaleFactor();

    static void setTextureCacheSource(std::function<TextureCache*()> source);
    static TextureCache* textureCache();
};

}  // namespace engine2d
