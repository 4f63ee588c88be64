// Start-up parameters come from the launcher's command line or a second
// start's hand-over: masking them for the log takes any text, no character
// of a sign-in code survives it, and a secret an address carries (its query,
// a path parameter, an encoded query, its user information) never reaches
// the log line, wherever the address stands among the other arguments,
// whether it has a "//" or not, or is itself percent-encoded; nor does the
// value of a bare name=value such as "token=...".
//
// Input: byte 0 picks the form of the address, byte 1 where it goes; the
// rest is the parameters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text/CommandRedaction.h"

namespace {

// A secret the fuzzer's own bytes never hold (each copy in them is broken),
// so finding it in the masked text means a mask let it through.
const std::string kCanary = "Qv7StartupCanaryZ";

void ScrubCanary(std::string& text)
{
    for (size_t at = text.find(kCanary); at != std::string::npos; at = text.find(kCanary, at))
        text[at] = 'q';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::string params(reinterpret_cast<const char*>(data) + 2, size - 2);
    ScrubCanary(params);
    static const char* const kForms[] = {
        "--front-end=ms-appx-web:///testfront/index.html?token=",
        "--front-end=ms-appx-web:///testfront/index.html;token=",
        "--front-end=ms-appx-web:///testfront/index.html%3Ftoken=",
        "https://front.example/a?sas=",
        "https://front.example/x/&sig=",
        "quorvella://play?server=h&token=",
        "-AUTH_PASSWORD=",
        // An address with no "//", in any case; one only percent-encoding
        // hides, once or twice; a bare name=value of a secret's name.
        "quorvella:join?token=",
        "quorvella:join;token=",
        "QuorVella:Join#token=",
        "--front-end=ms-appx-web:index.html?token=",
        "https%3A%2F%2Fx.example%2F%3Fsig%3D",
        "https%253A%252F%252Fx.example%252Fa%253Bsig%253D",
        "token=",
        "TOKEN%3D",
        "\"sas=",
    };
    const size_t form = data[0] % (sizeof kForms / sizeof kForms[0]);
    std::string secret = std::string(" ") + kForms[form] + kCanary;
    // User information: the canary is the password before the host.
    if (data[0] % 16 == 15)
        secret = " https://user:" + kCanary + "@front.example/";
    params.insert(params.empty() ? 0 : data[1] % (params.size() + 1), secret);

    const std::string masked = MaskStartupParamsForLog(params);
    if (masked.find(kCanary) != std::string::npos)
        std::abort();
    static const std::string kSwitch = "-AUTH_PASSWORD=";
    // After every switch in the masked text comes the mask, a separator or
    // the quote that closes its argument.
    for (size_t at = masked.find(kSwitch); at != std::string::npos; at = masked.find(kSwitch, at + 1)) {
        const size_t value = at + kSwitch.size();
        if (value < masked.size() && masked.compare(value, 4, "****") != 0 &&
            std::string("\t \r\n\"").find(masked[value]) == std::string::npos)
            std::abort();
    }
    // A second pass has nothing left to hide.
    if (MaskStartupParamsForLog(masked) != masked)
        std::abort();
    return 0;
}
