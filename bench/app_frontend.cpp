// The front end's message path over each real browser and the real scene,
// pumped the way the frame loop pumps them:
// - FrontEndRoundTrip, side by side (/0 Chromium's headless shell, /1
//   WebKitGTK): a message to the test front end, which lists it and answers
//   through its logMessage command, until the answer's log line; one crossing
//   each way, like initFrontEnd -> init (p50/p99/max us). A backend that
//   cannot run here is skipped (no shell; no Xvfb for WebKitGTK).
// - DispatchWithLogLine: one front-end command through the dispatcher with
//   its log lines, the scene present (initFrontEnd: builds and sends "init").
// - PageLogMessage, for texts of 1 KiB to the largest a call may carry
//   (/shaped:0 the whole text on the main thread, as before calls were
//   shaped; /shaped:1 the thread the call arrives on shapes it, then the
//   main thread handles what is left): the time of each thread's part.
// - PageLargeCommand: the same for a large call to another command.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ClientRun.h"
#include "app/CommandDispatcher.h"
#include "app/QuorvellaScene.h"
#include "app/ShellServices.h"
#include "app/Translations.h"
#include "bench/BenchBrowsers.h"
#include "bench/BenchLatency.h"
#include "bench/BenchPump.h"
#include "core/log/CGLog.h"
#include "core/log/CGLogDestination.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/scene/Director.h"
#include "platform/browser/CefProcess.h"
#include "tests/app/MemorySettings.h"
#include "web/FileSchemeHandler.h"
#include "web/QuorvellaCefApp.h"
#include "web/UIWebViewImplCEF.h"

namespace {

// Counts the page's answers without keeping the lines.
class AnswerCounter final : public CGLogDestination {
public:
    AnswerCounter() : CGLogDestination(CGLOG_NONE, CGLOG_NONE, 1) { CGLogAddDestination(this); }
    ~AnswerCounter() override { CGLogRemoveDestination(this); }
    void AddLine(int, const std::string& line) override
    {
        if (line.find("UI : testfront received") != std::string::npos)
            answers.fetch_add(1);
    }
    void WriteLines(std::vector<CGLogLineRecord>& batch) override
    {
        for (const CGLogLineRecord& record : batch)
            AddLine(record.level, record.text);
        batch.clear();
    }
    void AddDebugDetails() override {}
    std::atomic<int> answers{0};
};

void Pump()
{
    CefDoMessageLoopWork();
    engine2d::Director::getInstance()->runAllOperations();
}


// The client's scene on the test front end, served from the source tree.
struct FrontEndRun {
    MemorySettings settings;
    AnswerCounter counter;
    bool Start(int backend)
    {
        setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
        CefSetBackend(MakeBrowser(backend));
        InstallClientWebView();
        CefInitialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>(), nullptr);
        CefRegisterSchemeHandlerFactory(UTF8ToWide(kLocalScheme), u"tests",
                                        std::make_shared<FileSchemeHandlerFactory>(QV_SOURCE_DIR));
        QuorvellaScene::SetFrontEndRoot(ParseRootAddress("ms-appx-web:///testfront/index.html"));
        SetWebViewFrontEndRoot(QuorvellaScene::GetFrontEndRoot());
        QuorvellaScene::SetSettingsBackend(&settings);
        if (!QuorvellaScene::create())
            return false;
        // The page sends initFrontEnd once loaded and answers the "init".
        return PumpUntil(Pump, [&] { return counter.answers.load() >= 1; }, 20000);
    }
    void Stop()
    {
        QuorvellaScene::ReleaseSingleton(false);
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        engine2d::Director::getInstance()->runAllOperations();
        UIWebViewImplCEF::Shutdown();
        CefShutdown();
        SetWebViewHost({});
        ResetShellServices();
        ResetCommandHandlers();
        QuorvellaScene::SetSettingsBackend(nullptr);
        CefSetBackend(nullptr);
    }
};

void BM_FrontEndRoundTrip(benchmark::State& state)
{
    const int backend = static_cast<int>(state.range(0));
    const std::string missing = MissingBrowser(backend);
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    FrontEndRun run;
    if (!run.Start(backend)) {
        state.SkipWithError("the test front end did not answer");
        run.Stop();
        return;
    }
    std::vector<int64_t> samples;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            const int before = run.counter.answers.load();
            const auto start = std::chrono::steady_clock::now();
            messageToWebView(u"{\"type\": \"benchPing\"}");
            if (!PumpUntil(Pump, [&] { return run.counter.answers.load() > before; })) {
                state.SkipWithError("no answer");
                break;
            }
            samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
        }
    }
    ReportLatencies(state, samples, "trips", false);
    run.Stop();
}
BENCHMARK(BM_FrontEndRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The real scene over in-memory settings, for a benchmark's run.
class BenchScene {
public:
    BenchScene()
    {
        setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
        QuorvellaScene::SetSettingsBackend(&m_settings);
        GetShellServices().messageToWebView = [this](const std::u16string&) { ++sent; };
        m_made = QuorvellaScene::create() != nullptr;
        engine2d::Director::getInstance()->runAllOperations();
    }
    ~BenchScene()
    {
        QuorvellaScene::ReleaseSingleton(false);
        engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        engine2d::Director::getInstance()->runAllOperations();
        ResetShellServices();
        ResetCommandHandlers();
        QuorvellaScene::SetSettingsBackend(nullptr);
    }
    bool Made() const { return m_made; }
    int sent = 0;

private:
    MemorySettings m_settings;
    bool m_made = false;
};

void BM_DispatchWithLogLine(benchmark::State& state)
{
    BenchScene scene;
    if (!scene.Made()) {
        state.SkipWithError("no scene");
        return;
    }
    AnswerCounter destination;   // a destination that formats every line
    for (auto _ : state)
        handleProtocolCommand("quorvella://initFrontEnd_783j9io");
    state.counters["messages"] = scene.sent;
}
BENCHMARK(BM_DispatchWithLogLine)->Unit(benchmark::kMicrosecond);

// One call at a time: the arriving thread's part (its shaping, when
// `shaped`) and the main thread's (the dispatch and what it queued).
void TimeEachThreadsPart(benchmark::State& state, const std::string& command, bool shaped)
{
    double arrivingUs = 0, mainUs = 0, mainMostUs = 0;
    for (auto _ : state) {
        std::string text = command;
        const auto arrived = std::chrono::steady_clock::now();
        if (shaped)
            ShapeProtocolCommand(text);
        const auto onMain = std::chrono::steady_clock::now();
        handleProtocolCommand(text);
        engine2d::Director::getInstance()->runAllOperations();
        const auto done = std::chrono::steady_clock::now();
        ResetCommandLogBound();
        arrivingUs += std::chrono::duration<double, std::micro>(onMain - arrived).count();
        const double main = std::chrono::duration<double, std::micro>(done - onMain).count();
        mainUs += main;
        mainMostUs = std::max(mainMostUs, main);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["arriving_us"] = arrivingUs / runs;
    state.counters["main_us"] = mainUs / runs;
    state.counters["main_max_us"] = mainMostUs;
}

void BM_PageLogMessage(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    const bool shaped = state.range(1) != 0;
    const std::string prefix = "quorvella://logMessage?level=INFO&message=";
    const std::string command = prefix + std::string(bytes - prefix.size(), 'x');
    AnswerCounter destination;   // a destination that formats every line
    TimeEachThreadsPart(state, command, shaped);
}
BENCHMARK(BM_PageLogMessage)
    ->ArgNames({"bytes", "shaped"})
    ->ArgsProduct({{1024, 64 * 1024, 1024 * 1024, 4 * 1024 * 1024 - 64}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A large call to a command other than logMessage, with the scene present
// and the command's real handler: /command:0 setStoredValue (over its bound
// from 64 KiB on), /command:1 translationDictionaries (a dictionary of
// entries, read where the call arrives past the size from which its row
// prepares it, on the main thread below). /shaped as above.
void BM_PageLargeCommand(benchmark::State& state)
{
    const bool dictionaries = state.range(0) != 0;
    const size_t bytes = static_cast<size_t>(state.range(1));
    const bool shaped = state.range(2) != 0;
    BenchScene scene;
    if (!scene.Made()) {
        state.SkipWithError("no scene");
        return;
    }
    SetCommandHandler("translationDictionaries", ReceiveTranslationDictionaries);
    std::string command;
    if (dictionaries) {
        command = "quorvella://translationDictionaries_u2dfqqf?dictionary=%7B%22native%22%3A%7B";
        for (int i = 0; command.size() + 64 < bytes; ++i)
            command += "%22text%20" + std::to_string(i) + "%22%3A%22Text%20" + std::to_string(i) + "%22%2C";
        command += "%22Go%22%3A%22Los%22%7D%7D";
    } else {
        command = "quorvella://setStoredValue_ta1bfwp?name=n&value=";
        command += std::string(bytes - command.size(), 'v');
    }
    AnswerCounter destination;
    TimeEachThreadsPart(state, command, shaped);
}
BENCHMARK(BM_PageLargeCommand)
    ->ArgNames({"command", "bytes", "shaped"})
    ->ArgsProduct({{0, 1}, {16 * 1024, 1024 * 1024, 4 * 1024 * 1024 - 64}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
