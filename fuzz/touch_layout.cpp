// The session's touch button layout: whatever the text, the chosen layout is
// a known one and every member's overrides are codes 1-255 (or none),
// finite positions (or unset) and diameters in (0, 100] (or unset).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/touch/TouchButtons.h"

namespace {

bool FiniteOrUnset(float v) { return std::isnan(v) || std::isfinite(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text;
    text.reserve(size);
    for (size_t i = 0; i < size; ++i)
        text.push_back(static_cast<char16_t>(data[i]));
    for (bool touch : {false, true}) {
        const TouchLayout layout = ParseTouchLayout(PageValue(text), touch);
        const int t = layout.layoutTemplate;
        if (!((t >= 0 && t <= 6) || t == 7 || t == 9))
            std::abort();
        if (!touch && !layout.buttons.empty())
            std::abort();
        for (const auto& [name, spec] : layout.buttons) {
            if (spec.mapButton.value > 255)
                std::abort();
            if (!std::isnan(spec.diameter) && !(spec.diameter > 0 && spec.diameter <= 100))
                std::abort();
            if (!FiniteOrUnset(spec.offsetHorizontal) || !FiniteOrUnset(spec.offsetVertical) ||
                !FiniteOrUnset(spec.anchorHorizontal) || !FiniteOrUnset(spec.anchorVertical))
                std::abort();
        }
    }
    return 0;
}
