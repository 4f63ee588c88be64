#pragma once
// What the fonts need from the layers above them: the director's content
// scale factor and its event dispatcher's custom events. The scene layer
// installs both when the director starts; until then the scale is 1 and
// custom events go nowhere. Main thread only.
#include <functional>
#include <string>

namespace engine2d {

class FontEnvironment {
public:
    using CustomEventSink = std::function<void(const std::string& eventName, void* userData)>;

    static float contentScaleFactor();
    static void setContentScaleFactor(float factor);

    static void setCustomEventSink(CustomEventSink sink);
    static void dispatchCustomEvent(const std::string& eventName, void* userData);
};

}  // namespace engine2d
