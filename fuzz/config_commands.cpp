// The configuration commands' arguments as a page sends them: whatever the
// text, the interface options stay in range, the settings store keeps only
// keys it can hold and values without a NUL within their cap, never loses the
// client's own values, and lists exactly the page's keys; the system browser
// gets only web addresses that the command named, a bandwidth test only a
// service endpoint and a limit of 1-10 s; a list of remote names costs a
// bounded number of lines; and no secret value reaches the log.
//
// Input: byte 0 picks the command, byte 1 the key of a secret pair added to
// the text; the rest is the text after "quorvella://<command>?". Commands that
// would reach the network (the logging endpoint) or SDL's global mapping list
// (gamepad mappings, fuzzed by controller_mapping) are left out.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "FrontEndFuzzScene.h"
#include "app/SceneSession.h"
#include "tests/app/IdleSession.h"

namespace {

using namespace fuzzscene;
using Method = void (SceneConfig::*)(const std::u16string&);

struct Command {
    const char* name;
    Method method;
};

const Command kCommands[] = {
    {"configureInterface", &SceneConfig::ConfigureInterface},
    {"setStoredValue", &SceneConfig::SetStoredValue},
    {"clearStoredValue", &SceneConfig::ClearStoredValue},
    {"setViewMode", &SceneConfig::SetViewMode},
    {"addTVRemoteNames", &SceneConfig::AddTVRemoteNames},
    {"openURL", &SceneConfig::OpenURL},
    {"socialShare", &SceneConfig::SocialShare},
    {"measureBandwidth", &SceneConfig::MeasureBandwidth},
    {"eventHubMetrics", &SceneConfig::ConfigureEventHubMetrics},
    {"changeInputMap", &SceneConfig::ChangeInputMap},
};

void CheckSettings(SceneHarness& h, SceneConfig& config)
{
    LocalSettings& settings = *h.scene->Settings();
    const std::vector<std::string> listed = config.StoredKeys();
    const std::set<std::string> listedSet(listed.begin(), listed.end());
    if (listed.size() > 256 || listedSet.size() != listed.size())
        std::abort();
    for (const std::string& key : listed) {
        const std::string value = settings.GetString(key, 0);
        if (!IsFrontEndStorageKey(key) || value.empty() || value.size() > 4096 ||
            value.find('\0') != std::string::npos)
            std::abort();
    }
    // Every key in the store is the client's own (unchanged, but for the view
    // mode the page may set), the list of the page's keys, or one it names.
    for (const auto& [key, value] : h.settings->values) {
        if (!IsStorableSettingsKey(key) && key != "FrontEndStoredKeys")
            std::abort();
        auto initial = h.initialValues.find(key);
        if (initial != h.initialValues.end()) {
            if (value != initial->second && key != "viewMode")
                std::abort();
        } else if (key != "viewMode" && key != "FrontEndStoredKeys" && !listedSet.count(key)) {
            std::abort();
        }
    }
    for (const auto& [key, value] : h.initialValues)
        if (key != "viewMode" && !h.settings->values.count(key))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzscene::SkipPerInputLeakCheck(argc, argv);
    fuzzscene::MakeScene().scene->ReplaceSession(std::make_unique<IdleSession>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SceneHarness& h = Harness();
    if (size < 2)
        return 0;
    const Command& command = kCommands[data[0] % (sizeof(kCommands) / sizeof(kCommands[0]))];
    const char16_t* key = SecretKeys()[data[1] % SecretKeys().size()];
    std::string query(reinterpret_cast<const char*>(data) + 2, size - 2);
    ScrubCanary(query);
    query.erase(std::min(query.find('\0'), query.size()));
    const std::string text =
        std::string("quorvella://") + command.name + "?" + query + "&" + WideToUTF8(key) + "=" + Canary();
    const std::u16string wide = UTF8ToWide(text);
    const bool secret = CarriesCanaryAsSecret(wide) && !ShowsCanaryOnPurpose(wide);

    SceneConfig& config = h.scene->Config();
    h.opened.clear();
    h.meters.clear();
    // Far enough on that every address may be opened again.
    h.clock += 20000;
    {
        LineCapture capture;
        (config.*command.method)(wide);
        // The meter's thread would report its end: the next test may start.
        if (!h.meters.empty())
            config.BandwidthMeasure(true, 0, 0);
        RunQueued();
        const std::vector<std::string> lines = capture.Lines();
        CheckLines(lines, secret);
        // At most 16 remote names with a line each, a summary and a line
        // for the rest; every other command writes a line or two.
        if (lines.size() > 16 + 2 + 2)
            std::abort();
    }

    const InterfaceOptions options = config.Interface();
    if (!std::isfinite(options.deadzone) || options.deadzone <= 0.0f || options.volume > 100)
        std::abort();
    for (const std::string& url : h.opened)
        if (!IsOpenableUrl(url) || url != WideToUTF8(GetURLParameter(wide, u"openURL")))
            std::abort();
    if (h.opened.size() > 1)
        std::abort();
    // What was handed on is a service endpoint read again, at the same host.
    auto isEndpoint = [](const TransferAddress& url) {
        const std::optional<TransferAddress> again = ParseServiceEndpoint(url.Text());
        return again && again->Host() == url.Host();
    };
    for (const auto& [url, limit] : h.meters)
        if (!isEndpoint(url) || limit < 1000 || limit > 10000)
            std::abort();
    if (!config.MetricsUrl().Empty() && !isEndpoint(config.MetricsUrl()))
        std::abort();
    CheckSettings(h, config);

    // The next input starts from the same store.
    h.settings->values = h.initialValues;
    return 0;
}
