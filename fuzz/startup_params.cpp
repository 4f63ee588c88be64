// Start-up parameters come from the launcher's command line or a second
// start's hand-over, and a page's log text from the page: masking either for
// the log takes any text. In start-up text a secret never reaches the line,
// decoded at any depth, whatever kind of value holds it (an address's user
// information under any reading, its path or query, a bare word, a
// "name:value" word, the word after an option or a header's name, a quoted
// or structured value, a percent-encoded one) and wherever it stands among
// the other arguments; the page's echo of the parameters shows it masked
// too, once what the shaping masked is kept. A page's words are its own to
// show, but an address or a pair in them is shown by its shape as well.
//
// Input: byte 0 picks the form of the secret, byte 1 where it goes; the rest
// is the parameters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log/CGLogMaskedValues.h"
#include "core/text/CommandRedaction.h"
#include "core/text/StringUtils.h"

namespace {

// A secret the fuzzer's own bytes never hold (each copy in them is broken),
// so finding it in the masked text means a mask let it through.
const std::string kCanary = "Qv7StartupCanaryZ";

void ScrubCanary(std::string& text)
{
    for (size_t at = text.find(kCanary); at != std::string::npos; at = text.find(kCanary, at))
        text[at] = 'q';
}

bool ShowsCanary(std::string text)
{
    for (;;) {
        if (text.find(kCanary) != std::string::npos)
            return true;
        std::string next = URLDecode(text);
        if (next == text)
            return false;
        text = std::move(next);
    }
}

struct Form {
    const char* before;  // the canary follows
    const char* after;   // the canary ends as a word: glued to what follows it
                         // could make it a scheme, a host or a name ("x=")
    bool pageHides;      // a page's line hides it by its shape too
};

const Form kForms[] = {
    {"--front-end=ms-appx-web:///testfront/index.html?token=", " ", true},
    {"--front-end=ms-appx-web:///testfront/index.html;token=", " ", true},
    {"--front-end=ms-appx-web:///testfront/index.html%3Ftoken=", " ", true},
    {"https://front.example/a?sas=", " ", true},
    {"https://front.example/x/&sig=", " ", true},
    {"quorvella://play?server=h&token=", " ", true},
    {"-AUTH_PASSWORD=", " ", true},
    {"quorvella:join?token=", " ", true},
    {"QuorVella:Join#token=", " ", true},
    {"https%3A%2F%2Fx.example%2F%3Fsig%3D", " ", true},
    {"https%253A%252F%252Fx.example%252Fa%253Bsig%253D", " ", true},
    {"token=", " ", true},
    {"TOKEN%3D", " ", true},
    // User information under each reader's reading.
    {"https://user:", "@front.example/", true},
    {"--front-end=https://user:", "\\@play.quorvella.com/", true},
    {"https:\\\\user:", "@h/", true},
    {"https:user:", "@h", true},
    {"https://h:", "/", true},
    // A path's secret, a deep link's or an https address's.
    {"quorvella://play/", "/x", true},
    {"https://front.example/reset/", " ", true},
    // A "name:value" word.
    {"token:", " ", true},
    // A word of its own, a quoted or structured value, an encoded one.
    {"-password ", " ", false},
    {"-token -", " ", false},
    {"-AUTH_TYPE=", " ", true},
    {"quorvella://", "/x", true},
    {"//", "/x", false},
    {"Authorization: Bearer ", " ", false},
    {"--token=\"a b ", "\"", false},
    {"{\"sas\":\"", "\"}", false},
    {"\"sas=", " ", true},
    {"%51", " ", false},  // the canary with its first letter encoded
};

// Under this many bytes the parameters' masked values, in all their forms,
// stay within the registry's bounds, so an echo must find them all.
constexpr size_t kEchoCheckBytes = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::string params(reinterpret_cast<const char*>(data) + 2, size - 2);
    ScrubCanary(params);
    if (ShowsCanary(params))
        return 0;  // the fuzzer's own bytes encode it
    const Form& form = kForms[data[0] % (sizeof kForms / sizeof kForms[0])];
    std::string canary = kCanary;
    if (std::string(form.before) == "%51")
        canary.erase(0, 1);  // "Q" is "%51"
    const std::string secret = std::string(" ") + form.before + canary + form.after;
    params.insert(params.empty() ? 0 : data[1] % (params.size() + 1), secret);

    CGLogForgetMaskedValues();
    const StartupParamsShape shape = ShapeStartupParamsForLog(params);
    if (ShowsCanary(shape.shown))
        std::abort();
    // Shaping is pure: what it masked is kept only when the caller keeps it.
    if (MaskPageTextForLog(kCanary) != kCanary)
        std::abort();
    // A second pass has nothing left to hide.
    if (MaskStartupParamsForLog(shape.shown) != shape.shown)
        std::abort();
    // A page's words are its own to show, but an address or a pair in them
    // is shown by its shape.
    if (form.pageHides && ShowsCanary(MaskPageTextForLog(params)))
        std::abort();
    // The page's echo of the parameters, once what they masked is kept,
    // shows the secret masked whatever its form.
    if (params.size() < kEchoCheckBytes) {
        CGLogAddMaskedValues(shape.masked);
        if (ShowsCanary(MaskPageTextForLog(params)))
            std::abort();
    }
    CGLogForgetMaskedValues();
    return 0;
}
