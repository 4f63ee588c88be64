// Paths and texts from files and the front end pass through the engine's
// UTF-8 / UTF-16 / code-page conversions.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/base/TextConversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = engine2d::utf8ToWideString(text);
    const std::string utf8 = engine2d::wideToUtf8String(wide);
    // Whatever came in, what goes out is valid UTF-8 that converts back to the same units.
    if (engine2d::utf8ToWideString(utf8) != wide)
        std::abort();
    const std::string ansi = engine2d::utf8ToAnsiString(text);
    if (ansi.size() > wide.size())
        std::abort();

    // The same bytes read as UTF-16 units, lone surrogates included.
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::string fromUnits = engine2d::wideToUtf8String(units);
    if (engine2d::wideToUtf8String(engine2d::utf8ToWideString(fromUnits)) != fromUnits)
        std::abort();
    return 0;
}
