// Bitmap-font descriptions (.fnt), text or binary form: any bytes must give
// a configuration or nothing, never a crash or a read past the data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/font/BMFontConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    engine2d::BMFontConfiguration* config = engine2d::BMFontConfiguration::createFromBytes(bytes);
    if (config != nullptr) {
        size_t total = config->atlasName.size() + config->characterSet.size();
        for (const auto& entry : config->fontDefDictionary) {
            total += size_t(entry.second.xAdvance != 0);
        }
        (void)total;
        config->release();
    }
    return 0;
}
