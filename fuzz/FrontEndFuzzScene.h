#pragma once
// The front end's commands need the one main scene: the fuzz targets make it
// once per process, over settings kept in memory, with the web view, the
// system browser, the bandwidth meter, the diagnostics post and the
// connectivity tests replaced by recorders, so that no input launches a
// program, writes a settings file, opens a window or reaches the network.
// Also: a log destination that keeps the lines of one input, and the checks
// every line must pass. Main thread only, like the scene.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/CommandDispatcher.h"
#include "app/QuorvellaScene.h"
#include "app/SceneConfig.h"
#include "app/ShellServices.h"
#include "core/log/CGLog.h"
#include "core/log/CGLogDestination.h"
#include "core/text/LocalSettings.h"
#include "core/text/StringUtils.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/scene/Director.h"
#include "engine/window/EngineWiring.h"
#include "tests/app/MemorySettings.h"

namespace fuzzscene {

// Keeps every line while it is registered; other threads (the metrics loop)
// may log too.
class LineCapture final : public CGLogDestination {
public:
    LineCapture() : CGLogDestination(CGLOG_NONE, CGLOG_NONE, 1) { CGLogAddDestination(this); }
    ~LineCapture() override { CGLogRemoveDestination(this); }
    void AddLine(int, const std::string& line) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(line);
    }
    void WriteLines(std::vector<CGLogLineRecord>& batch) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (CGLogLineRecord& record : batch)
            m_lines.push_back(std::move(record.text));
        batch.clear();
    }
    void AddDebugDetails() override {}
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A secret the fuzzer's own bytes never hold (ScrubCanary), so finding it in
// a log line means a value the redaction should have masked got through.
inline const std::string& Canary()
{
    static const std::string canary = "Qv7SecretCanaryZ";
    return canary;
}

// Breaks every copy of the canary in the fuzzer's text.
inline void ScrubCanary(std::string& text)
{
    for (size_t at = text.find(Canary()); at != std::string::npos; at = text.find(Canary(), at))
        text[at] = 'q';
}

// Keys whose values no log line may show.
inline const std::vector<const char16_t*>& SecretKeys()
{
    static const std::vector<const char16_t*> keys = {u"sas", u"value", u"token", u"text", u"link", u"refreshToken"};
    return keys;
}

// Whether a secret key of the command, as the handlers decode it, holds the
// canary.
inline bool CarriesCanaryAsSecret(const std::u16string& command)
{
    for (const char16_t* key : SecretKeys())
        if (WideToUTF8(GetURLParameter(command, key)).find(Canary()) != std::string::npos)
            return true;
    return false;
}

// Keys a log line may show whole: the redaction's loggable keys, the page's
// own log message and the input map (the control text is logged by design).
// A shown value that also holds a secret key's value ("region=R?sas=S", the
// reader taking S as the signature) is no exemption: that is a leak.
inline bool ShowsCanaryOnPurpose(const std::u16string& command)
{
    std::vector<std::string> secrets;
    for (const char16_t* key : SecretKeys()) {
        const std::string value = WideToUTF8(GetURLParameter(command, key));
        if (value.find(Canary()) != std::string::npos)
            secrets.push_back(value);
    }
    static const char16_t* const kShown[] = {
        u"level", u"control", u"mode", u"requestId", u"slot", u"region", u"dpadPreference", u"rumble",
        u"transparency", u"deadzone", u"volume", u"cancel", u"timeout", u"position", u"language", u"environment",
        u"buildNumber", u"buildHash", u"logLevel", u"appear", u"show", u"disappear", u"autorelease",
        u"challengeStyle", u"role", u"waitForStart", u"noVblank", u"metricsFormat", u"message", u"name",
        u"names", u"mapping",
    };
    for (const char16_t* key : kShown) {
        const std::string value = WideToUTF8(GetURLParameter(command, key));
        if (value.find(Canary()) == std::string::npos)
            continue;
        bool holdsSecret = false;
        for (const std::string& secret : secrets)
            holdsSecret = holdsSecret || value.find(secret) != std::string::npos;
        if (!holdsSecret)
            return true;
    }
    return false;
}

// Every line of one input: one line each (no raw control byte, so no text
// forges another line), and no secret value when the command carried one.
inline void CheckLines(const std::vector<std::string>& lines, bool secretPresent)
{
    for (const std::string& line : lines) {
        for (unsigned char c : line)
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                std::abort();
        if (secretPresent && line.find(Canary()) != std::string::npos)
            std::abort();
    }
}

struct SceneHarness {
    MemorySettings* settings = nullptr;
    std::map<std::string, std::string> initialValues;
    std::vector<std::string> opened;
    std::vector<std::pair<TransferAddress, unsigned>> meters;
    uint32_t clock = 1000000;
    QuorvellaScene* scene = nullptr;
};

inline SceneHarness& Harness()
{
    // Never destroyed: the scene's threads may still read it while the
    // process exits.
    static SceneHarness* harness = new SceneHarness;
    return *harness;
}

inline void RunQueued() { engine2d::Director::getInstance()->runAllOperations(); }

// A meter that never touches the network; the target ends it itself.
class RecordedMeter : public BandwidthTest {
public:
    explicit RecordedMeter(TransferAddress url) : m_url(std::move(url)) {}
    void Start(unsigned limitMs) override { Harness().meters.emplace_back(m_url, limitMs); }
    void Stop() override {}

private:
    TransferAddress m_url;
};

inline void ReleaseScene()
{
    QuorvellaScene::ReleaseSingleton(true);
    engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
    RunQueued();
    // The renderer's program-state cache (the scene's keyboard sprites fill
    // it) is a static vector of raw pointers, gone before the exit's leak
    // check: emptied here, as the Director's purge does in the client.
    engine2d::GLProgramState::destroyCache();
}

// The scene keeps log lines by design (the event-hub destination holds up to
// its flush size and its writer's cap until an endpoint is configured, and
// frees them on its own thread), so nearly every input ends with more
// allocations than frees, and libFuzzer would run a whole leak scan after
// each: 150 inputs a second instead of thousands. The per-input check is
// turned off from LLVMFuzzerInitialize (libFuzzer reads its flags after it);
// the leak check at exit still runs.
inline void SkipPerInputLeakCheck(int* argc, char*** argv)
{
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    static char flag[] = "-detect_leaks=0";
    args.push_back(flag);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
}

// Makes the scene once; every later call returns it.
inline SceneHarness& MakeScene()
{
    SceneHarness& h = Harness();
    if (h.scene)
        return h;
    setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
    setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    engine2d::InstallEngineWiring();
    h.settings = new MemorySettings;
    QuorvellaScene::SetSettingsBackend(h.settings);
    QuorvellaScene::SetConnectivityTests({[] { return false; }, [](const std::u16string&) { return false; },
                                          [](const std::u16string&) { return false; }});
    ShellServices& s = GetShellServices();
    s.loadURL = [](const std::u16string&) {};
    s.show = [] {};
    s.hide = [] {};
    s.requestFocus = [] {};
    s.ClearCacheOnExit = [](bool) {};
    s.messageToWebView = [](const std::u16string&) {};
    s.metricsPass = [](QuorvellaScene&) {};
    SceneConfig::SetUrlOpener([](const std::string& url) {
        Harness().opened.push_back(url);
        return true;
    });
    SceneConfig::SetClipboardWriter([](const std::string&) {});
    SceneConfig::SetDiagnosticsPoster([](const DiagnosticsPost&) { return true; });
    SceneConfig::SetMetricsClock([] { return Harness().clock; });
    SceneConfig::SetBandwidthTestFactory(
        [](const TransferAddress& url, BandwidthResult) { return std::make_unique<RecordedMeter>(url); });
    h.scene = QuorvellaScene::create();
    if (!h.scene)
        std::abort();
    RunQueued();
    h.initialValues = h.settings->values;
    // Before the libraries' own exit handlers: the scene's threads stop first.
    std::atexit(ReleaseScene);
    return h;
}

}  // namespace fuzzscene
