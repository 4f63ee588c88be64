// Identifiers read back from the settings file and from the front end.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text/Uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Uuid id = Uuid::FromString(text);
    const std::string formatted = id.Format();
    if (formatted.size() != 36)
        std::abort();
    // A parsed value prints in the canonical form, which parses to itself.
    if (id.IsValid() && !(Uuid::FromString(formatted) == id))
        std::abort();
    return 0;
}
