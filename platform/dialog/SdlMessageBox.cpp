#include <SDL.h>

#include <atomic>
#include <cstdio>

#include "platform/dialog/MessageBoxApi.h"

namespace {

class SdlMessageBox final : public MessageBoxApi {
public:
    void Show(const std::string& message, const std::string& title) override
    {
        // Flags 0: no icon, as the Windows box with style 0. Without a display
        // there is no box to show, so the text at least reaches the console.
        if (SDL_ShowSimpleMessageBox(0, title.c_str(), message.c_str(), nullptr) != 0)
            std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    }
};

std::atomic<MessageBoxApi*> s_installed{nullptr};

}  // namespace

MessageBoxApi& GetMessageBoxApi()
{
    static SdlMessageBox real;
    MessageBoxApi* installed = s_installed.load(std::memory_order_acquire);
    return installed ? *installed : real;
}

void SetMessageBoxApi(MessageBoxApi* api) { s_installed.store(api, std::memory_order_release); }
