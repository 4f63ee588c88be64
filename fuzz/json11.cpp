// JSON from the front end and the network: parsing never throws, and whatever
// parses dumps to text that parses back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text/json11.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string err;
    const json11::Json value = json11::Json::parse(text, err);
    if (!err.empty()) {
        if (!value.is_null())
            std::abort();
        return 0;
    }
    const std::string dumped = value.dump();
    std::string err2;
    const json11::Json again = json11::Json::parse(dumped, err2);
    if (!err2.empty() || !(again == value))
        std::abort();
    // One round may change a number's spelling (-0.0 prints as -0, which reads
    // back as the integer 0); after that the text is stable.
    const std::string redumped = again.dump();
    if (json11::Json::parse(redumped, err2).dump() != redumped)
        std::abort();
    return 0;
}
