// The server's address text comes from the front end: any text is parsed or
// refused, and an accepted address formats back to text that parses to the
// same address.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session/client/CCGEngineClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ServerAddress parsed;
    if (!ParseServerAddress(text.c_str(), &parsed))
        return 0;
    if (parsed.port == 0)
        std::abort();
    const bool allZero = (parsed.octets[0] | parsed.octets[1] | parsed.octets[2] | parsed.octets[3]) == 0;
    const bool allOnes = (parsed.octets[0] & parsed.octets[1] & parsed.octets[2] & parsed.octets[3]) == 255;
    if (allZero || allOnes)
        std::abort();
    char again[64];
    std::snprintf(again, sizeof(again), "%d.%d.%d.%d:%d", parsed.octets[0], parsed.octets[1], parsed.octets[2],
                  parsed.octets[3], parsed.port);
    ServerAddress reparsed;
    if (!ParseServerAddress(again, &reparsed) || reparsed.port != parsed.port)
        std::abort();
    for (int i = 0; i < 4; ++i)
        if (reparsed.octets[i] != parsed.octets[i])
            std::abort();
    return 0;
}
