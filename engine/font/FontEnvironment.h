#pragma once
// What the fonts need from the layers above them besides the image layer's
// hooks (content scale factor): the director's event dispatcher, for the
// atlas purge events. The scene side installs the sink when the director
// starts; until then custom events go nowhere. Main thread only.
#include <functional>
#include <string>

namespace engine2d {

class FontEnvironment {
public:
    using CustomEventSink = std::function<void(const std::string& eventName, void* userData)>;

    static void setCustomEventSink(CustomEventSink sink);
    static void dispatchCustomEvent(const std::string& eventName, void* userData);
    static float contentScaleFactor();
};

}  // namespace engine2d
