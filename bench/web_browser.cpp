// The browser path at 1280 x 720 over the real headless shell: launch to the
// first paint of a local page, a page change to its paint reaching the
// client, a page's command reaching the client, and the main thread's share
// of one paint. Skipped where the shell is not installed.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchPump.h"
#include "core/text/StringUtils.h"
#include "platform/browser/chromium/CdpBrowser.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/PaintClip.h"
#include "web/FileSchemeHandler.h"
#include "web/QuorvellaCefApp.h"

namespace {

class BenchClient final : public CefClient,
                          public CefLifeSpanHandler,
                          public CefRenderHandler,
                          public std::enable_shared_from_this<BenchClient> {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return shared_from_this(); }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return shared_from_this(); }
    void OnAfterCreated(CefRefPtr<CefBrowser> created) override { browser = created; }
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = CefRect{0, 0, 1280, 720}; }
    void OnPaint(CefRefPtr<CefBrowser>, CefPaintElementType, const std::vector<CefRect>&, const void* buffer,
                 int width, int height) override
    {
        const auto* pixels = static_cast<const uint8_t*>(buffer);
        const size_t centre = (static_cast<size_t>(height / 2) * width + width / 2) * 4;
        lastRed = pixels[centre + 2];
        ++paints;
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        lastMessage = WideToUTF8(message->GetName());
        return true;
    }
    CefRefPtr<CefBrowser> browser;
    int lastRed = -1;
    int paints = 0;
    std::string lastMessage;
};


struct Session {
    std::string folder;
    std::shared_ptr<BenchClient> client = std::make_shared<BenchClient>();
    bool Start()
    {
        char path[] = "/tmp/quorvella-bench-XXXXXX";
        if (!mkdtemp(path))
            return false;
        folder = path;
        if (FILE* file = fopen((folder + "/index.html").c_str(), "wb")) {
            fputs("<!doctype html><body style=\"margin:0;background:#ff0000\"></body>", file);
            fclose(file);
        }
        CefSetBackend(std::make_shared<CdpBrowser>());
        CefInitialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>(), nullptr);
        CefRegisterSchemeHandlerFactory(u"ms-appx-web", u"tests", std::make_shared<FileSchemeHandlerFactory>(folder));
        CefBrowserHost::CreateBrowser(CefWindowInfo{}, client, u"ms-appx-web:///index.html", CefBrowserSettings{});
        return PumpUntil(CefDoMessageLoopWork, [&] { return client->lastRed == 255; });
    }
    void Stop()
    {
        CefShutdown();
        CefSetBackend(nullptr);
        remove((folder + "/index.html").c_str());
        remove(folder.c_str());
    }
};

void BM_BrowserLaunchToFirstPaint(benchmark::State& state)
{
    if (CdpBrowser::FindBinary().empty()) {
        state.SkipWithError("chromium-headless-shell is not installed");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Session session;
        const bool painted = session.Start();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        session.Stop();
        if (!painted) {
            state.SkipWithError("no paint");
            return;
        }
    }
}
BENCHMARK(BM_BrowserLaunchToFirstPaint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BrowserDomChangeToPaint(benchmark::State& state)
{
    if (CdpBrowser::FindBinary().empty()) {
        state.SkipWithError("chromium-headless-shell is not installed");
        return;
    }
    Session session;
    if (!session.Start()) {
        state.SkipWithError("no paint");
        session.Stop();
        return;
    }
    bool red = true;
    for (auto _ : state) {
        red = !red;
        const auto start = std::chrono::steady_clock::now();
        session.client->browser->GetMainFrame()->ExecuteJavaScript(
            red ? u"document.body.style.background='#ff0000'" : u"document.body.style.background='#000000'",
            u"bench", 0);
        const int want = red ? 255 : 0;
        const bool painted = PumpUntil(CefDoMessageLoopWork, [&] { return session.client->lastRed == want; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!painted) {
            state.SkipWithError("no paint");
            break;
        }
    }
    session.Stop();
}
BENCHMARK(BM_BrowserDomChangeToPaint)->UseManualTime()->Iterations(50)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_BrowserBindingToClient(benchmark::State& state)
{
    if (CdpBrowser::FindBinary().empty()) {
        state.SkipWithError("chromium-headless-shell is not installed");
        return;
    }
    Session session;
    if (!session.Start()) {
        state.SkipWithError("no page");
        session.Stop();
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const std::string text = "quorvella://bench?n=" + std::to_string(++n);
        const auto start = std::chrono::steady_clock::now();
        session.client->browser->GetMainFrame()->ExecuteJavaScript(
            UTF8ToWide("cefMessageToNative('" + text + "')"), u"bench", 0);
        const bool arrived = PumpUntil(CefDoMessageLoopWork, [&] { return session.client->lastMessage == text; });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!arrived) {
            state.SkipWithError("no message");
            break;
        }
    }
    session.Stop();
}
BENCHMARK(BM_BrowserBindingToClient)->UseManualTime()->Iterations(200)->Repetitions(3)->Unit(benchmark::kMicrosecond);

// The main thread's work per paint: cutting the decoded frame to the view
// and handing it over.
void BM_BrowserPaintMainThread(benchmark::State& state)
{
    auto client = std::make_shared<BenchClient>();
    std::vector<uint8_t> frame(1280 * 720 * 4, 0x80);
    for (auto _ : state)
        DeliverPaint(client, nullptr, frame.data(), 1280, 720);
    benchmark::DoNotOptimize(client->paints);
}
BENCHMARK(BM_BrowserPaintMainThread)->Unit(benchmark::kMicrosecond);

}  // namespace
