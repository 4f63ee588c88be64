// Property-list text as the engine reads it (lookup files, character maps):
// any bytes must give a value tree or nothing, never a crash.
#include <cstddef>
#include <cstdint>

#include "engine/platform/SAXParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    engine2d::DictMaker maker;
    const engine2d::ValueMap map = maker.parseDictionaryData(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : map)
        (void)entry.second.getDescription();
    return 0;
}
