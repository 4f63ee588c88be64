// /proc/stat and /proc/meminfo texts behind the diagnostics' CPU and memory
// load: any text parses or is refused without crashing, and a parsed memory
// load is a percentage.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/net/DiagnosticsSystemLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    uint64_t idle = 0, kernel = 0, user = 0;
    ParseProcStatTimes(text, 100, &idle, &kernel, &user);
    unsigned percent = 0;
    if (ParseMemInfoLoad(text, &percent) && percent > 100)
        std::abort();
    return 0;
}
