// The Epic exchange code comes from the launcher's command line: any text
// gives either no code or the run of characters after the first switch up to
// the first tab, blank or newline.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/Epic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string params(reinterpret_cast<const char*>(data), size);
    const Epic::ExchangeCode parsed = Epic::ParseExchangeCode(params);
    static const std::string kSwitch = "-AUTH_PASSWORD=";
    const size_t at = params.find(kSwitch);
    if (parsed.present != (at != std::string::npos))
        std::abort();
    if (!parsed.present) {
        if (!parsed.code.empty())
            std::abort();
        return 0;
    }
    if (parsed.code.find_first_of("\t \n") != std::string::npos)
        std::abort();
    if (params.compare(at + kSwitch.size(), parsed.code.size(), parsed.code) != 0)
        std::abort();
    const size_t end = at + kSwitch.size() + parsed.code.size();
    if (end < params.size() && std::string("\t \n").find(params[end]) == std::string::npos)
        std::abort();
    return 0;
}
