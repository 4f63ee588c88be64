// The browser path at 1280 x 720 over each real backend side by side
// (/0 Chromium's headless shell, /1 WebKitGTK): launch to the first paint
// of a local page; a DOM change (the whole background, or one small
// element) to its pixels in the window's texture
// (the damaged rectangles uploaded with glTexSubImage2D on llvmpipe,
// glFinish included); a CSS animation's frames per second and the CPU all
// the browser's processes spend per frame; an idle page's frames and CPU;
// the front end's round trip (message -> page -> logMessage answer); and
// the binding's hop from the page's call to the client; a missing local
// front end's failure to the offline page painted, the two backends taking
// turns. Skipped where a backend cannot run (no shell; no Xvfb for
// WebKitGTK).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <epoxy/gl.h>

#include "bench/BenchBrowsers.h"
#include "bench/BenchLatency.h"
#include "bench/BenchPump.h"
#include "core/text/StringUtils.h"
#include "engine/renderer/DXRenderer.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/PaintClip.h"
#include "platform/browser/chromium/DevToolsMessage.h"
#include "platform/browser/chromium/PageCallArrival.h"
#include "platform/gfx/GlDevice.h"
#include "platform/gfx/HeadlessGlContext.h"
#include "web/FileSchemeHandler.h"
#include "web/QuorvellaCefApp.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

bool SharedGl()
{
    static gfx::HeadlessGlContext* context = gfx::HeadlessGlContext::Create().release();  // process lifetime
    return context != nullptr;
}

// The window's texture, on a renderer that lives as long as the process:
// every GL entry point it uses (its shut-down's too) is resolved once GTK
// has loaded GLX, and libepoxy then finds no GLX context on this thread and
// aborts; so it is made on the EGL context before any browser starts, and
// never shut down. 0 without GL.
int SharedTexture()
{
    static const int texture = [] {
        if (!SharedGl())
            return 0;
        auto* r = engine2d::DXRenderer::getInstance();
        if (!r->init(kWidth, kHeight, nullptr, gfx::CreateGlDevice()))
            return 0;
        int w = kWidth, h = kHeight;
        const int name = r->registerTexture(nullptr, 1, engine2d::DXRenderer::kPixelRGBA8888, &w, &h, true);
        const uint8_t pixel[4] = {};
        r->updateTexture(name, pixel, 0, 0, 1, 1);
        glFinish();
        return name;
    }();
    return texture;
}

class BenchClient final : public CefClient,
                          public CefLifeSpanHandler,
                          public CefLoadHandler,
                          public CefRenderHandler,
                          public std::enable_shared_from_this<BenchClient> {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return shared_from_this(); }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return shared_from_this(); }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return shared_from_this(); }
    void OnAfterCreated(CefRefPtr<CefBrowser> created) override { browser = created; }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int code, const CefString&,
                     const CefString&) override
    {
        // As the client does: a main-frame failure sends the view to the offline page.
        if (!frame || !frame->IsMain() || code == -3)
            return;
        ++failures;
        failedAt = std::chrono::steady_clock::now();
        if (onFailure)
            onFailure();
    }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = CefRect{0, 0, kWidth, kHeight}; }
    void OnPaint(CefRefPtr<CefBrowser>, CefPaintElementType, const std::vector<CefRect>& dirty, const void* buffer,
                 int width, int height) override
    {
        const auto* pixels = static_cast<const uint8_t*>(buffer);
        // What the web view does with a paint: its damaged rectangles into
        // the texture.
        if (texture > 0) {
            auto* renderer = engine2d::DXRenderer::getInstance();
            const size_t stride = static_cast<size_t>(width) * 4;
            for (const CefRect& r : dirty)
                renderer->updateTexture(texture, pixels, r.x, r.y, r.width, r.height, false, stride);
            glFinish();
        }
        const int x = probeX < 0 ? width / 2 : probeX, y = probeY < 0 ? height / 2 : probeY;
        if (x < width && y < height)
            lastRed = pixels[(static_cast<size_t>(y) * width + x) * 4 + 2];
        ++paints;
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        lastMessage = WideToUTF8(message->GetName());
        ++messages;
        if (onMessage)
            onMessage(lastMessage);
        return true;
    }
    CefRefPtr<CefBrowser> browser;
    int texture = 0;
    int probeX = -1, probeY = -1;   // the pixel lastRed reads; the centre by default
    int lastRed = -1;
    int paints = 0;
    int messages = 0;
    std::string lastMessage;
    std::function<void(const std::string&)> onMessage;
    int failures = 0;
    std::chrono::steady_clock::time_point failedAt;
    std::function<void()> onFailure;
};

// The page every case loads: a red body, a box that animates only when
// asked, the front end's echo and a timed binding call.
const char kPage[] = R"(<!doctype html><html><head><style>
@keyframes spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }
#box { position:absolute; left:100px; top:100px; width:200px; height:200px; background:#00ff00; }
.run #box { animation: spin 1s linear infinite; }
#dot { position:absolute; left:900px; top:500px; width:80px; height:60px; background:#ff0000; }
</style></head><body style="margin:0;background:#ff0000"><div id="box"></div><div id="dot"></div><script>
function messageFromNative(t) { cefMessageToNative('quorvella://logMessage?' + t); }
function stamp() {
  // The call leaves on the wall clock's millisecond edge, so its stamp is
  // exact though the page's clocks tick in whole milliseconds.
  var t = Date.now(), edge;
  while ((edge = Date.now()) === t) {}
  cefMessageToNative('quorvella://stamp?' + edge);
}
</script></body></html>)";

// CPU seconds of the browser: every process below this one and this
// process's threads but the main one.
double TreeCpuSeconds()
{
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<int, int> parents;
    std::map<int, double> cpu;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const int pid = atoi(entry->d_name);
            if (pid <= 0)
                continue;
            char path[64];
            snprintf(path, sizeof(path), "/proc/%d/stat", pid);
            FILE* file = fopen(path, "r");
            if (!file)
                continue;
            char line[1024] = {};
            const size_t n = fread(line, 1, sizeof(line) - 1, file);
            fclose(file);
            line[n] = 0;
            const char* close = strrchr(line, ')');
            if (!close)
                continue;
            // After the name: state ppid ... utime (14th field) stime (15th).
            char state = 0;
            int ppid = 0;
            unsigned long utime = 0, stime = 0;
            if (sscanf(close + 2, "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &ppid, &utime,
                       &stime) == 4) {
                parents[pid] = ppid;
                cpu[pid] = static_cast<double>(utime + stime) / tick;
            }
        }
        closedir(proc);
    }
    const int self = getpid();
    double total = 0;
    for (const auto& [pid, seconds] : cpu) {
        if (pid == self)
            continue;   // this process's own threads are counted below
        int at = pid;
        for (int depth = 0; depth < 16 && at > 1 && at != self; ++depth)
            at = parents.count(at) ? parents[at] : 0;
        if (at == self)
            total += seconds;
    }
    // This process's threads but the main one: the bench's pump polls there,
    // which is the client's frame loop's work, not the browser's.
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            const int tid = atoi(entry->d_name);
            if (tid <= 0 || tid == self)
                continue;
            char path[64];
            snprintf(path, sizeof(path), "/proc/self/task/%d/stat", tid);
            if (FILE* file = fopen(path, "r")) {
                char line[1024] = {};
                const size_t n = fread(line, 1, sizeof(line) - 1, file);
                fclose(file);
                line[n] = 0;
                unsigned long utime = 0, stime = 0;
                if (const char* close = strrchr(line, ')'))
                    if (sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
                        total += static_cast<double>(utime + stime) / tick;
            }
        }
        closedir(tasks);
    }
    return total;
}

// The case's backend (its first argument), or -1 with the case skipped,
// saying why, where that backend cannot run here.
int BackendOrSkip(benchmark::State& state)
{
    const int backend = static_cast<int>(state.range(0));
    if (const std::string why = MissingBrowser(backend); !why.empty()) {
        state.SkipWithError(why.c_str());
        return -1;
    }
    return backend;
}

struct Session {
    int backend = 0;
    std::string folder;
    std::shared_ptr<BenchClient> client = std::make_shared<BenchClient>();

    // startUrl: the first address, the test page by default; waitForPage:
    // whether Start waits for it to paint.
    bool Start(bool withTexture = false, const char16_t* startUrl = u"ms-appx-web:///index.html",
               bool waitForPage = true)
    {
        char path[] = "/tmp/quorvella-bench-XXXXXX";
        if (!mkdtemp(path))
            return false;
        folder = path;
        if (FILE* file = fopen((folder + "/index.html").c_str(), "wb")) {
            fputs(kPage, file);
            fclose(file);
        }
        // The client's own offline page, as the executable's folder holds it.
        if (FILE* in = fopen(QV_SOURCE_DIR "/app/client/nointernet.html", "rb")) {
            if (FILE* out = fopen((folder + "/nointernet.html").c_str(), "wb")) {
                char buffer[4096];
                size_t n = 0;
                while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0)
                    fwrite(buffer, 1, n, out);
                fclose(out);
            }
            fclose(in);
        }
        const int texture = SharedTexture();   // before the first browser, whichever case runs first
        if (withTexture)
            client->texture = texture;
        CefSetBackend(MakeBrowser(backend));
        CefInitialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>(), nullptr);
        CefRegisterSchemeHandlerFactory(u"ms-appx-web", u"tests", std::make_shared<FileSchemeHandlerFactory>(folder));
        CefBrowserHost::CreateBrowser(CefWindowInfo{}, client, startUrl, CefBrowserSettings{});
        return !waitForPage || PumpUntil(CefDoMessageLoopWork, [&] { return client->lastRed == 255; });
    }
    // The case's backend (its first argument) on the page, or the case
    // skipped, saying why.
    bool StartFor(benchmark::State& state, bool withTexture = false)
    {
        backend = BackendOrSkip(state);
        if (backend < 0)
            return false;
        if (Start(withTexture))
            return true;
        state.SkipWithError("the page did not paint");
        Stop();
        return false;
    }
    void Stop()
    {
        CefShutdown();
        CefSetBackend(nullptr);
        remove((folder + "/index.html").c_str());
        remove((folder + "/nointernet.html").c_str());
        remove(folder.c_str());
    }
    void Run(const char16_t* script) { client->browser->GetMainFrame()->ExecuteJavaScript(script, u"bench", 0); }
};

void BM_BrowserLaunchToFirstPaint(benchmark::State& state)
{
    const int backend = BackendOrSkip(state);
    if (backend < 0)
        return;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Session session;
        session.backend = backend;
        const bool painted = session.Start();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        session.Stop();
        if (!painted) {
            state.SkipWithError("no paint");
            return;
        }
    }
}
BENCHMARK(BM_BrowserLaunchToFirstPaint)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A DOM change to the window's texture holding its pixels: /small:0 the
// page's whole background (every pixel repainted, the worst case), /small:1
// an 80 x 60 element's colour (a highlight moving, the common case).
void BM_BrowserDomChangeToWindow(benchmark::State& state)
{
    Session session;
    if (!session.StartFor(state, true))
        return;
    const bool wholePage = state.range(1) == 0;
    if (!wholePage) {
        session.client->probeX = 940;   // inside the small element
        session.client->probeY = 530;
    }
    // /gap:0 sends each change as soon as the last one is in the window,
    // so every change lands right after the browser's refresh tick (the
    // worst phase); /gap:1 waits 0-50 ms first, as a player's input comes at
    // any moment of the refresh.
    const bool gap = state.range(2) != 0;
    std::minstd_rand random(48);
    std::uniform_int_distribution<int> wait(0, 50);
    std::vector<int64_t> samples;
    bool red = true;
    for (auto _ : state) {
        red = !red;
        if (gap)
            PumpUntil(CefDoMessageLoopWork, [] { return false; }, wait(random));
        const auto start = std::chrono::steady_clock::now();
        if (wholePage)
            session.Run(red ? u"document.body.style.background='#ff0000'" : u"document.body.style.background='#000000'");
        else
            session.Run(red ? u"document.getElementById('dot').style.background='#ff0000'"
                           : u"document.getElementById('dot').style.background='#000000'");
        const int want = red ? 255 : 0;
        const bool painted = PumpUntil(CefDoMessageLoopWork, [&] { return session.client->lastRed == want; });
        const auto took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
        if (!painted) {
            state.SkipWithError("no paint");
            break;
        }
    }
    ReportLatencies(state, samples, "changes", true);
    session.Stop();
}
BENCHMARK(BM_BrowserDomChangeToWindow)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"backend", "small", "gap"})
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// Frames reaching the client per second and the CPU all browser processes
// (and this one's browser threads) spend per frame: an animation, then the
// same page standing still.
void RunForFrames(benchmark::State& state, bool animate)
{
    Session session;
    if (!session.StartFor(state))
        return;
    if (animate)
        session.Run(u"document.body.className='run'");
    // Settle: the first frames of the change are not the steady state.
    PumpUntil(CefDoMessageLoopWork, [] { return false; }, 500);
    constexpr double kSeconds = 3.0;
    for (auto _ : state) {
        const int paints = session.client->paints;
        const double cpu = TreeCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        PumpUntil(CefDoMessageLoopWork, [] { return false; }, static_cast<int>(kSeconds * 1000));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double used = TreeCpuSeconds() - cpu;
        const int frames = session.client->paints - paints;
        state.counters["frames_per_s"] = frames / wall;
        state.counters["cpu_cores"] = used / wall;
        if (frames > 0)
            state.counters["cpu_ms_per_frame"] = used * 1000.0 / frames;
    }
    session.Stop();
}

void BM_BrowserCssAnimation(benchmark::State& state) { RunForFrames(state, true); }
BENCHMARK(BM_BrowserCssAnimation)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BrowserIdlePage(benchmark::State& state) { RunForFrames(state, false); }
BENCHMARK(BM_BrowserIdlePage)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The front end's round trip: a message to the page, its logMessage answer
// back at the client.
void BM_BrowserFrontEndRoundTrip(benchmark::State& state)
{
    Session session;
    if (!session.StartFor(state))
        return;
    std::vector<int64_t> samples;
    int n = 0;
    for (auto _ : state) {
        // Appended, not "n" + string: GCC 12 warns falsely (-Wrestrict) of the latter.
        std::string text = "n";
        text += std::to_string(++n);
        const std::string answer = "quorvella://logMessage?" + text;
        const auto start = std::chrono::steady_clock::now();
        session.Run(UTF8ToWide("messageFromNative('" + text + "')").c_str());
        const bool arrived = PumpUntil(CefDoMessageLoopWork, [&] { return session.client->lastMessage == answer; });
        const auto took = std::chrono::steady_clock::now() - start;
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
        if (!arrived) {
            state.SkipWithError("no answer");
            break;
        }
    }
    ReportLatencies(state, samples, "messages", false);
    session.Stop();
}
BENCHMARK(BM_BrowserFrontEndRoundTrip)->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMillisecond);

// The binding's hop alone: the page stamps its call with the wall clock
// (sent on a millisecond's edge, as the page's clocks are coarse), the
// client compares on arrival.
void BM_BrowserBindingToClient(benchmark::State& state)
{
    Session session;
    if (!session.StartFor(state))
        return;
    std::vector<int64_t> samples;
    session.client->onMessage = [&](const std::string& text) {
        static const std::string kPrefix = "quorvella://stamp?";
        if (text.compare(0, kPrefix.size(), kPrefix) != 0)
            return;
        const double sentMs = atof(text.c_str() + kPrefix.size());
        const double nowMs =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        samples.push_back(static_cast<int64_t>((nowMs - sentMs) * 1e6));
    };
    for (auto _ : state) {
        const int before = session.client->messages;
        session.Run(u"stamp()");
        if (!PumpUntil(CefDoMessageLoopWork, [&] { return session.client->messages > before; })) {
            state.SkipWithError("no message");
            break;
        }
    }
    session.client->onMessage = nullptr;
    ReportLatencies(state, samples, "calls", false);
    session.Stop();
}
BENCHMARK(BM_BrowserBindingToClient)->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// A local front end that is missing, to the offline page on screen: from
// the failure's report (as the client gets it) to the first paint of the
// offline page the client then loads, read at a pixel of its background.
// /start:1 fails the browser's first load, as a client started with a
// missing front end does; /start:0 fails a load from the front end already
// shown. The two backends take turns on the same cores (a browser each
// turn), so a load on the machine falls on both alike.
void BM_BrowserFailureToOfflinePage(benchmark::State& state)
{
    const bool atStart = state.range(0) != 0;
    const char* const kNames[] = {"chromium", "webkit"};
    std::vector<int64_t> samples[2];
    // From the front end, each browser fails this many loads per turn.
    const int perTurn = atStart ? 1 : 5;
    // The offline page's background (#202838): its red channel.
    constexpr int kOfflineRed = 0x20;
    for (auto _ : state) {
        double turnSeconds = 0;
        for (int backend = 0; backend < 2; ++backend) {
            if (!MissingBrowser(backend).empty())
                continue;
            Session session;
            session.backend = backend;
            session.client->probeX = 5;
            session.client->probeY = 5;
            session.client->onFailure = [&session] {
                session.client->browser->GetMainFrame()->LoadURL(u"ms-appx-web:///nointernet.html");
            };
            if (!session.Start(false, atStart ? u"ms-appx-web:///nosuch/index.html" : u"ms-appx-web:///index.html",
                               !atStart)) {
                state.SkipWithError("the page did not paint");
                session.Stop();
                return;
            }
            for (int i = 0; i < perTurn; ++i) {
                const int failures = session.client->failures;
                if (!atStart) {
                    // Shown again, the test page waits a moment, as a player would.
                    session.client->browser->GetMainFrame()->LoadURL(u"ms-appx-web:///index.html");
                    if (!PumpUntil(CefDoMessageLoopWork, [&] { return session.client->lastRed == 255; })) {
                        state.SkipWithError("the test page did not paint again");
                        session.Stop();
                        return;
                    }
                    PumpUntil(CefDoMessageLoopWork, [] { return false; }, 100);
                    session.client->browser->GetMainFrame()->LoadURL(u"ms-appx-web:///nosuch/index.html");
                }
                const bool shown = PumpUntil(CefDoMessageLoopWork, [&] {
                    return session.client->failures > failures && session.client->lastRed == kOfflineRed;
                }, 30000);
                const auto took = std::chrono::steady_clock::now() - session.client->failedAt;
                if (!shown) {
                    state.SkipWithError((std::string(kNames[backend]) + ": the offline page never showed").c_str());
                    session.Stop();
                    return;
                }
                samples[backend].push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
                turnSeconds += std::chrono::duration<double>(took).count();
            }
            session.Stop();
        }
        state.SetIterationTime(turnSeconds);
    }
    for (int backend = 0; backend < 2; ++backend)
        ReportLatencies(state, samples[backend], "loads", false, std::string(kNames[backend]) + "_");
}
BENCHMARK(BM_BrowserFailureToOfflinePage)
    ->ArgName("start")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The main thread's work per paint: cutting the decoded frame to the view
// and handing it over.
void BM_BrowserPaintMainThread(benchmark::State& state)
{
    auto client = std::make_shared<BenchClient>();
    std::vector<uint8_t> frame(kWidth * kHeight * 4, 0x80);
    for (auto _ : state)
        DeliverPaint(client, nullptr, frame.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(client->paints);
}
BENCHMARK(BM_BrowserPaintMainThread)->Unit(benchmark::kMicrosecond);

}  // namespace

// Where a sub-frame's largest call arrives on Chromium (the pipe's reader):
// what the reader spends on a call it refuses. Arg 0 is the road before the
// envelope was read first (the whole message parsed and decoded, then
// judged); arg 1 today's (the envelope walked, judged, the text never parsed).
// "held_bytes": the heap the reader holds for the call while it judges it.
void BM_BrowserRefusedFrameCall(benchmark::State& state)
{
    const std::string payload(kMaxBindingPayload - 64, 'x');
    const std::string text = R"({"method":"Runtime.bindingCalled","params":{"name":"__quorvella_cefMessageToNative",)"
                             R"("payload":")" + payload + R"(","executionContextId":12},"sessionId":"S"})";
    PageCallArrival arrival;
    arrival.Publish("S", "TOP");
    arrival.Trust("https://appx.invalid");
    const bool envelope = state.range(0) == 1;
    size_t held = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        PageCallRefusal why = PageCallRefusal::kNone;
        size_t now = 0;
        if (envelope) {
            BindingEnvelope call;
            if (PeekBindingCall(text, call))
                why = arrival.Judge(call.sessionId, call.contextId);
            now = mallinfo2().uordblks;
        } else {
            DevToolsMessage message;
            if (ParseDevToolsMessage(text, message))
                why = arrival.Judge(message);
            now = mallinfo2().uordblks;
        }
        held = std::max(held, now > before ? now - before : 0);
        if (why != PageCallRefusal::kDocumentGone) {
            state.SkipWithError("the call was not refused");
            break;
        }
    }
    state.counters["held_bytes"] = static_cast<double>(held);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BrowserRefusedFrameCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
