#include "app/ClientRun.h"

#include "app/SceneConfig.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/ClientOptions.h"
#include "app/ShellServices.h"
#include "core/log/CGLog.h"
#include "core/text/PlatformCache.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/chromium/CdpBrowser.h"
#include "platform/browser/webkit/WebKitBrowser.h"
#include "app/CommandDispatcher.h"
#include "app/QuorvellaScene.h"
#include "app/SceneInput.h"
#include "web/BrowserStartup.h"
#include "web/UIWebViewImplCEF.h"

namespace {

// How long the display has to answer a client once the browser's start was
// given up: a server that is only busy answers a connection's setup in far
// less; one that never answers costs the start no more than this.
constexpr std::chrono::seconds kDisplayAnswerBound(5);

class ClientRunner : public ApplicationRunner {
public:
    bool CreateDelegate() override
    {
        // A second instance hands its parameters over and ends in here: the
        // browser library's thread stops first, so the exit's static
        // destructors meet no running thread.
        AppDelegate::Options options;
        options.exitProcess = [](int code) {
            CefShutdown();
            std::exit(code);
        };
        // Whatever the log's settings, a start that fails says why where
        // the user started it, and so does a second start.
        options.launchFailed = [](const std::string& reason) {
            std::fprintf(stderr, "quorvella: %s\n", reason.c_str());
        };
        options.secondStart = [](const std::string& outcome) {
            std::fprintf(stderr, "quorvella: %s\n", outcome.c_str());
        };
        // The browser's start was given up at its bound. A display that took
        // the connection and never answers would hold the window too: the
        // client ends, saying so. One that answers (the machine was only
        // slow) gets the window, which says the browser did not start in
        // time and offers to try again.
        const std::string givenUp = WebKitBrowser::GtkStartGivenUp();
        if (!givenUp.empty()) {
            const char* display = std::getenv("DISPLAY");
            if (!DisplayAnswers(display, kDisplayAnswerBound)) {
                std::fprintf(stderr, "quorvella: %s, so the client's window cannot open here.\n", givenUp.c_str());
                m_startGivenUp = true;
                return false;
            }
            CGLog(CGLOG_WARNING, "The browser's start was given up at its bound, but the display %s answers: the "
                  "window opens and says so", display);
        }
        m_app = std::make_unique<AppDelegate>(std::move(options));
        // Only the first instance opens a window (a second one has handed its
        // command line over and ended above, display or not).
        const std::string noDisplay = MissingDisplayReason(std::getenv("DISPLAY"));
        if (!noDisplay.empty()) {
            std::fprintf(stderr,
                         "quorvella: %s\nquorvella: the headless player (qv_player, or scripts/run --headless) plays "
                         "a session without a window.\n",
                         noDisplay.c_str());
            m_app.reset();
            m_noDisplay = true;
            return false;
        }
        // The browser has no thread of its own for its callbacks: the frame
        // loop pumps it; the delegate chains its own work onto this.
        m_app->browserMessageLoopWork = [] { CefDoMessageLoopWork(); };
        CefSetMainThreadWake([] { engine2d::Application::browserWorkWaiting(); });
        return true;
    }
    int RunFrameLoop() override { return engine2d::Application::getInstance()->run(); }
    void DestroyDelegate() override
    {
        CefSetMainThreadWake(nullptr);
        m_app.reset();
    }
    bool NoDisplay() const { return m_noDisplay || m_startGivenUp; }
    bool StartGivenUp() const { return m_startGivenUp; }

private:
    std::unique_ptr<AppDelegate> m_app;
    bool m_noDisplay = false;
    bool m_startGivenUp = false;
};

// The front end's browsers: the first row is the default, which any other
// name gets too.
struct BrowserChoice {
    const char* option;        // --browser=
    const char* webviewType;   // as the init message reports it
    std::shared_ptr<BrowserBackend> (*create)();
};
const BrowserChoice kBrowsers[] = {
    {"webkit", "webkitgtk", []() -> std::shared_ptr<BrowserBackend> { return std::make_shared<WebKitBrowser>(); }},
    {"chromium", "chromium-cdp", []() -> std::shared_ptr<BrowserBackend> { return std::make_shared<CdpBrowser>(); }},
};

const BrowserChoice& ChooseBrowser(const std::string& name)
{
    for (const BrowserChoice& choice : kBrowsers)
        if (name == choice.option)
            return choice;
    return kBrowsers[0];
}

}  // namespace

void InstallClientWebView()
{
    // Once the page has closed at shut-down nothing opens it again: the
    // scene's last messages on its way out have no page to go to, rather
    // than a new browser. Main thread.
    static bool pageClosed = false;
    pageClosed = false;
    ShellServices& s = GetShellServices();
    s.ensureWebView = [] {
        if (!pageClosed)
            ensureWebView(UIWebViewImplCEF::kStartAddress);
    };
    s.show = [] {
        if (!pageClosed)
            show();
    };
    s.hide = [] {
        if (!pageClosed)
            hide();
    };
    s.loadURL = [](const std::u16string& url) {
        if (!pageClosed)
            loadURL(url);
    };
    s.restartWebView = [](const std::u16string& url) {
        if (!pageClosed)
            restartWebView(url);
    };
    s.messageToWebView = [](const std::u16string& message) {
        if (!pageClosed)
            messageToWebView(message);
    };
    s.requestFocus = [] { requestFocus(); };
    s.ClearCacheOnExit = [](bool) { ClearCacheOnExit(); };
    s.webViewShutdown = [] {
        pageClosed = true;
        UIWebViewImplCEF::Shutdown();
    };
    s.copyData = [](const std::string& bytes) {
        if (pageClosed)
            return;
        ensureWebView(UIWebViewImplCEF::kStartAddress);
        UIWebViewImplCEF::Instance()->CopyData(bytes);
    };
    SetWebViewFrontEndRoot(QuorvellaScene::GetFrontEndRoot());
    WebViewHost host;
    host.handleProtocolCommand = [](const std::string& command) { handleProtocolCommand(command); };
    host.shapeProtocolCommand = [](std::string& command) { ShapeProtocolCommand(command); };
    host.documentCommitted = [](const std::u16string& url) {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            scene->DocumentCommitted(url);
    };
    host.navigationComplete = [](const std::u16string& url) {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            scene->NavigationComplete(url);
    };
    host.navigationFailed = [](const std::u16string& url, int code, const std::u16string& message) {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            scene->NavigationFailed(url, code, message);
    };
    host.browserGaveUp = [](int endsInARow) {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            scene->BrowserGaveUp(endsInARow);
    };
    host.browserNotAnswering = [] {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            scene->BrowserNotAnswering();
    };
    host.browserNotStarted = [] {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            scene->BrowserNotStarted(!WebKitBrowser::GtkStartGivenUp().empty());
    };
    host.deeplinkFromCommandLine = [] {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            scene->DeeplinkNavigationFromCommandLine();
    };
    SetWebViewHost(std::move(host));
}

std::shared_ptr<BrowserBackend> CreateBrowserBackend(const std::string& name)
{
    return ChooseBrowser(name).create();
}

std::string BrowserWebviewType(const std::string& name) { return ChooseBrowser(name).webviewType; }

int RunClientApplication(int argc, char** argv, const std::string& browser)
{
    // Before the window: the WebKitGTK backend makes Xlib thread-safe first.
    CefSetBackend(CreateBrowserBackend(browser));
    PlatformCache::GetInstance().SetWebviewType(BrowserWebviewType(browser));
    InstallClientWebView();
    InstallConfigAndStoreServices();
    InstallEpicServices();
    InstallWindowKeyTable(true);
    SetWebViewShutdown([] { GetShellServices().webViewShutdown(); });
    ClientRunner runner;
    CefMainArgs args;
    args.argc = argc;
    args.argv = argv;
    int code = runApplication(args, runner);
    if (runner.NoDisplay())
        code = 1;
    InstallWindowKeyTable(false);
    SetWebViewShutdown(nullptr);
    SetWebViewHost({});
    UninstallEpicServices();
    ResetShellServices();
    CefSetBackend(nullptr);
    // The browser is gone for good: its GTK thread ends before the exit's
    // handlers free what that thread still touches (harfbuzz's tables; a
    // page still loading keeps it busy).
    // Bounded: WebKit's own work has held that thread past a SIGTERM; the
    // run is over, so the process ends without it, saying what it waited for.
    constexpr std::chrono::milliseconds kBrowserEndBound(5000);
    if (runner.StartGivenUp() || WebKitBrowser::GtkStillInGivenUpStart()) {
        // Its thread is still in GTK's start (or was, on a display that never
        // answered): nothing can end or join it.
        CGLog(CGLOG_CRITICAL, "Exit: the browser's GTK thread is still in its start; ending without it");
        std::fflush(nullptr);
        std::_Exit(code);
    }
    if (!WebKitBrowser::EndProcessGtkThread(kBrowserEndBound)) {
        // The wait said what it gave up.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
