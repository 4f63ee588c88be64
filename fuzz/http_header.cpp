// Response header bytes from an HTTPS server, as libcurl hands them to the
// header callback: in pieces of any size. The callback never crashes, answers
// either the whole piece or 0 (abort), and a message stays pending or is
// completed, never anything else.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/net/NetworkAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = [] {
        InitNetworkAPI("");
        return true;
    }();
    (void)initialised;
    if (size == 0)
        return 0;
    NetworkAPI& service = *GetNetworkAPI();
    const int id = service.RegisterMessage(nullptr);
    // The first byte sets the piece size, so lines arrive split anywhere.
    const size_t piece = 1 + data[0] % 64;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (size_t offset = 0; offset < text.size(); offset += piece) {
        std::string chunk = text.substr(offset, piece);
        const size_t answered = CurlHeaderCallback(chunk.data(), 1, chunk.size(), CurlMessageUserData(id));
        if (answered != chunk.size() && answered != 0)
            std::abort();
        if (answered == 0)
            break;
    }
    PendingMessage message;
    message.headerBuffer = text;
    while (!message.TakeHeaderLine().empty()) {
    }
    service.CompleteMessage(id, false);
    if (service.IsMessagePending(id))
        std::abort();
    return 0;
}
