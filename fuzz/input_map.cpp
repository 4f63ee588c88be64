// Fuzzes the input-mapping compiler with arbitrary texts (each byte one
// character). Beyond not crashing it checks, in strict and recovery mode:
// - an error names a position within the text (or just past its end);
// - no compiled map stores the "all" marker (255) as a source;
// - compiling the same text again gives an identical map;
// - appending blanks or a comment changes neither the maps nor the result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "input/InputMapParser.h"
#include "input/PlayerInputMap.h"
#include "input/SignalCode.h"

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "input_map fuzz check failed: %s\n", what);
        std::abort();
    }
}

// The 1-based position of the last report: " at position N", details after it.
long ErrorPosition(const std::u16string& error)
{
    static const std::u16string kMarker = u" at position ";
    const size_t at = error.rfind(kMarker);
    if (at == std::u16string::npos)
        return -1;
    long position = 0;
    for (size_t i = at + kMarker.size(); i < error.size() && error[i] >= u'0' && error[i] <= u'9'; ++i)
        position = position * 10 + (error[i] - u'0');
    return position;
}

std::u16string WithoutPosition(const std::u16string& error)
{
    const size_t at = error.rfind(u" at position ");
    return at == std::u16string::npos ? error : error.substr(0, at);
}

void CheckNoMarkerKey(const SignalMap& map)
{
    Check(map.find(SignalCode::ALL_MARKER) == map.end(), "255 stored as a source");
}

void CheckMode(const std::u16string& text, bool recover, int player)
{
    PlayerInputMap first;
    std::u16string firstError;
    const bool firstOk = ParseInputMap(text, first, firstError, recover, player);
    CheckNoMarkerKey(first.signalMap);
    CheckNoMarkerKey(first.keyboardMap);
    if (recover) {
        Check(firstOk && firstError.empty(), "recovery mode reported failure");
    } else {
        Check(firstOk == firstError.empty(), "result and error text disagree");
        if (!firstOk) {
            const size_t length = text.find(u'\0') == std::u16string::npos ? text.size() : text.find(u'\0');
            const long position = ErrorPosition(firstError);
            Check(position >= 1 && position <= static_cast<long>(length) + 1, "error position outside the text");
        }
    }

    PlayerInputMap again;
    std::u16string againError;
    const bool againOk = ParseInputMap(text, again, againError, recover, player);
    Check(againOk == firstOk && againError == firstError && again == first, "second compile differs");

    for (const char16_t* tail : {u"  \n\t", u" /* tail */ ", u"\r\n/**/"}) {
        PlayerInputMap padded;
        std::u16string paddedError;
        const bool paddedOk = ParseInputMap(text + tail, padded, paddedError, recover, player);
        Check(paddedOk == firstOk, "trailing blanks changed the result");
        Check(WithoutPosition(paddedError) == WithoutPosition(firstError), "trailing blanks changed the error");
        Check(padded == first, "trailing blanks changed the map");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text(data, data + size);
    const int player = static_cast<int>(size % 4);
    CheckMode(text, false, player);
    CheckMode(text, true, player);
    return 0;
}
