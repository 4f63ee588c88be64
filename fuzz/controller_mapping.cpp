// Controller mapping lines come from the web front end (and are generated
// from device names): SDLController::AddControllerMapping hands any text to
// SDL and logs the outcome; neither may fall over on it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text/PageValue.h"
#include "input/SDLController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SDLController* controller = [] {
        // Only the mapping path is fuzzed: keep the machine's devices out.
        setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
        return new SDLController(nullptr, [] { return true; });
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Odd sizes as the page's line, even ones as the client's own.
    if (size % 2 == 1)
        controller->AddControllerMapping(PageValue(text), true);
    else
        controller->AddControllerMapping(text, false);
    controller->Update();
    return 0;
}
