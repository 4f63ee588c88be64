// The facade over each real backend (Chromium's headless shell and
// WebKitGTK), one case table for both: local pages, commands from the page,
// messages to it, refused frames, links and windows, load errors, input
// (a right click opening no native menu), focus, resizing and paints. One
// browser serves each backend's suite; each test starts from the test page
// loaded afresh.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "tests/support/ProcFiles.h"
#include "app/FrontEndMessages.h"
#include "TestBrowserClient.h"
#include "core/os/FrameBudget.h"
#include "core/text/UrlText.h"
#include "engine/window/Application.h"
#include "engine/renderer/GLProgramState.h"
#include "TestApplication.h"
#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefObjects.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/LoadBound.h"
#include "platform/browser/LoadProbe.h"
#include "platform/browser/chromium/CdpBrowser.h"
#include "platform/browser/webkit/WebKitBrowser.h"
#include "support/CapturingLogDestination.h"
#include "support/ProcessWaits.h"
#include "support/WaitUntil.h"
#include "support/WebKitTestDisplay.h"
#include "support/XvfbServer.h"
#include "tests/app/ClientWebViewScene.h"
#include "web/FileSchemeHandler.h"
#include "web/QuorvellaCefApp.h"
#include "web/UIWebViewImplCEF.h"

// Last: Xlib's macros (None, Status, True) would clash with the names above.
#include <X11/Xlib.h>

namespace {

const char kPage[] = R"(<!doctype html><html><body style="margin:0">
<a id="cmd" href="quorvella://quit" style="position:absolute;left:0;top:0;width:100px;height:50px;display:block">c</a>
<a id="pop" href="about:blank" target="_blank" style="position:absolute;left:0;top:60px;width:100px;height:50px;display:block">p</a>
<div id="area" style="position:absolute;left:150px;top:0;width:250px;height:300px;overflow:scroll;cursor:crosshair">
  <div style="height:5000px"></div></div>
<script>
function send(t) { cefMessageToNative(t); }
function messageFromNative(t) { send('quorvella://echo?' + t); }
var area = document.getElementById('area');
document.addEventListener('contextmenu', function(e) {
  send('quorvella://ev?t=contextmenu&x=' + e.clientX + '&y=' + e.clientY); });
area.addEventListener('mousedown', function(e) {
  send('quorvella://ev?t=down&x=' + e.clientX + '&y=' + e.clientY + '&b=' + e.button); });
area.addEventListener('wheel', function(e) {
  send('quorvella://ev?t=wheel&dy=' + (e.deltaY > 0 ? 'down' : e.deltaY < 0 ? 'up' : '0')); });
window.addEventListener('resize', function() { send('quorvella://size?' + innerWidth + 'x' + innerHeight); });
document.addEventListener('keydown', function(e) { send('quorvella://ev?t=key&k=' + e.keyCode); });
document.addEventListener('keypress', function(e) { send('quorvella://ev?t=char&c=' + e.key); });
function tryFetch(path) {
  fetch(path).then(function(r) { return r.text(); }).then(
    function() { send('quorvella://fetch?' + path + '=ok'); },
    function() { send('quorvella://fetch?' + path + '=error'); });
}
window.addEventListener('load', function() { send('quorvella://ready'); });
</script></body></html>)";

const char kFramedPage[] = R"(<!doctype html><html><body>
<iframe src="data:text/html,<script>cefMessageToNative('quorvella://quit')</script>"></iframe>
<script>window.addEventListener('load', function() { cefMessageToNative('quorvella://framed'); });</script>
</body></html>)";

// Reports what the window's focus and the mouse's leaving do to the page,
// as the page's own (trusted) events.
const char kFocusPage[] = R"(<!doctype html><html><body style="margin:0;height:300px">
<script>
function send(t) { cefMessageToNative(t); }
addEventListener('focus', function(e) { send('quorvella://ev?t=focus&trusted=' + e.isTrusted); });
addEventListener('blur', function(e) { send('quorvella://ev?t=blur&trusted=' + e.isTrusted); });
document.addEventListener('mousemove', function(e) { send('quorvella://ev?t=move&x=' + e.clientX + '&y=' + e.clientY); });
document.documentElement.addEventListener('mouseleave', function(e) { send('quorvella://ev?t=leave&trusted=' + e.isTrusted); });
document.addEventListener('mouseout', function(e) {
  if (e.relatedTarget === null) send('quorvella://ev?t=out&trusted=' + e.isTrusted); });
window.addEventListener('load', function() { send('quorvella://focuspage'); });
// Ten frames after the load: what the browser does on its own by then has reached the page.
function afterFrames(n, then) { if (n === 0) then(); else requestAnimationFrame(function() { afterFrames(n - 1, then); }); }
window.addEventListener('load', function() { afterFrames(10, function() { send('quorvella://settled'); }); });
</script></body></html>)";

// Reports each key as the page's own events name it, and what a key does
// to the two buttons (focus moving, a press).
const char kKeysPage[] = R"(<!doctype html><html><body>
<button id="b1">one</button><button id="b2">two</button>
<script>
function send(t) { cefMessageToNative(t); }
function report(e) {
  send('quorvella://key?t=' + e.type + '&key=' + encodeURIComponent(e.key) + '&code=' + e.code); }
document.addEventListener('keydown', report);
document.addEventListener('keyup', report);
['b1', 'b2'].forEach(function(id) {
  var b = document.getElementById(id);
  b.addEventListener('focus', function() { send('quorvella://focus?' + id); });
  b.addEventListener('click', function() { send('quorvella://click?' + id); });
});
window.addEventListener('load', function() { send('quorvella://keyspage'); });
</script></body></html>)";

// Four solid quadrants over a transparent page, and a half-transparent
// white block in the middle of the bottom-right one.
const char kPaintPage[] = R"html(<!doctype html><html><body style="margin:0;background:transparent">
<div style="position:absolute;left:0;top:0;width:200px;height:150px;background:#ff0000"></div>
<div style="position:absolute;left:200px;top:0;width:200px;height:150px;background:#00ff00"></div>
<div style="position:absolute;left:0;top:150px;width:200px;height:150px;background:#0000ff"></div>
<div style="position:absolute;left:200px;top:150px;width:200px;height:150px;background:rgba(255,255,255,0.5)"></div>
<script>window.addEventListener('load', function() { cefMessageToNative('quorvella://painted'); });</script>
</body></html>)html";

// Reports the screen and the window as the page sees them, and where a
// press lands on the screen.
const char kScreenPage[] = R"(<!doctype html><html><body style="margin:0;height:300px">
<script>
function send(t) { cefMessageToNative(t); }
document.addEventListener('mousedown', function(e) {
  send('quorvella://press?screen=' + e.screenX + ',' + e.screenY + '&client=' + e.clientX + ',' + e.clientY); });
window.addEventListener('load', function() {
  send('quorvella://screen?' + screen.width + 'x' + screen.height + '&avail=' + screen.availWidth + 'x' +
       screen.availHeight + '&outer=' + outerWidth + 'x' + outerHeight + '&inner=' + innerWidth + 'x' +
       innerHeight + '&at=' + screenX + ',' + screenY); });
</script></body></html>)";

// What the table needs of a backend beyond the facade: whether it can run
// here, how to make one, and its test hooks.
struct RealBackend {
    const char* name;
    // Empty when the backend can run here, else why it cannot.
    std::string (*missing)();
    // binPath: a folder to put first on the browser's PATH.
    std::shared_ptr<BrowserBackend> (*make)(const std::string& binPath);
    void (*kill)(BrowserBackend& backend);
    int (*popupsClosed)(BrowserBackend& backend);
    // The X display the backend draws on, empty when it draws on none.
    std::string (*display)();
    // The clock of the backend's load bound (null: the steady clock).
    void (*setLoadClock)(BrowserBackend& backend, LoadBound::Clock clock);
    // The line that says a load's document has reached the page's renderer,
    // which now only has to commit it; empty where the renderer itself asks
    // for the document (a paused one never has it).
    const char* documentHandedOver;
};

// Root reads any file whatever its mode, so a page made unreadable is one
// only for a thread without the capabilities that override file modes: the
// IO thread that serves local pages (the backend's own, gone with it) drops
// them for itself. False where it cannot.
bool ServeLocalPagesWithoutReadOverride()
{
    std::atomic<int> result{-1};
    const bool posted = CefPostTask(TID_IO, std::make_shared<CefFunctionTask>([&result] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0) {
            result = 0;
            return;
        }
        data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        result = syscall(SYS_capset, &header, data) == 0 ? 1 : 0;
    }));
    return posted && WaitUntil([&] { return result.load() != -1; }) && result.load() == 1;
}

// A process as /proc/<pid>/stat tells it: "pid (name) state ppid ...".
struct ProcessEntry {
    pid_t pid;
    std::string name;   // the kernel's, cut to 15 bytes
    char state;
    pid_t parent;
};

std::vector<ProcessEntry> Processes()
{
    std::vector<ProcessEntry> all;
    for (const std::string& number : ProcFolder("/proc")) {
        if (number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadProcFile("/proc/" + number + "/stat");
        // The name may hold blanks and brackets.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2)
            continue;
        all.push_back({std::atoi(number.c_str()), stat.substr(open + 1, close - open - 1), state, parent});
    }
    return all;
}

// This process's page renderers, inside their sandbox too: its descendants
// that are WebKit's web processes or Chromium's renderers.
std::vector<pid_t> PageProcesses()
{
    std::map<pid_t, pid_t> parents;
    std::set<pid_t> pages;
    for (const ProcessEntry& process : Processes()) {
        parents[process.pid] = process.parent;
        // Chromium's children rewrite their command line as one text.
        const std::string arguments = ReadProcFile("/proc/" + std::to_string(process.pid) + "/cmdline");
        if (process.name == "WebKitWebProces" || arguments.find("--type=renderer") != std::string::npos)
            pages.insert(process.pid);
    }
    std::vector<pid_t> ours;
    for (pid_t pid : pages) {
        for (pid_t up = parents[pid]; up > 1; up = parents.count(up) ? parents[up] : 0) {
            if (up == getpid()) {
                ours.push_back(pid);
                break;
            }
        }
    }
    return ours;
}

// What a backend of this process still runs once its browser is shut
// down: its own threads (by the names they give themselves) and any Chromium
// shell it started and did not reap. WebKitGTK's GTK thread is the process's
// for good (GTK starts once a process), so it is not one of them. Threads
// end a moment after their join, so the check waits a little before it
// names what is left.
::testing::AssertionResult NothingOfTheBrowserLeftRunning()
{
    static const std::set<std::string> kOwnThreads = {"BrowserIO", "BrowserPipe", "BrowserPaint"};
    std::vector<std::string> left;
    const auto look = [&] {
        left.clear();
        for (const std::string& name : ThreadNames())
            if (kOwnThreads.count(name))
                left.push_back("thread " + name);
        for (const ProcessEntry& process : Processes())
            if (process.parent == getpid() && process.name == "chromium-headle")
                left.push_back("Chromium shell " + std::to_string(process.pid) +
                               (process.state == 'Z' ? " (not reaped)" : ""));
        return left.empty();
    };
    if (WaitUntil(look, 5000))
        return ::testing::AssertionSuccess();
    std::string named;
    for (const std::string& item : left)
        named += (named.empty() ? "" : ", ") + item;
    return ::testing::AssertionFailure() << "the browser's own work still runs after its end: " << named;
}

// This process's page renderers, paused (SIGSTOP) as a hung or busy one
// stops answering, and let go (SIGCONT) at the end of the scope by their ids:
// a browser ended meanwhile may have left them to another parent.
class PausedPageProcesses {
public:
    PausedPageProcesses() : m_pids(PageProcesses())
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGSTOP);
    }
    ~PausedPageProcesses()
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGCONT);
    }
    PausedPageProcesses(const PausedPageProcesses&) = delete;
    PausedPageProcesses& operator=(const PausedPageProcesses&) = delete;
    bool Any() const { return !m_pids.empty(); }

private:
    std::vector<pid_t> m_pids;
};

// A load bound's clock that moves only when the test moves it: no load of a
// loaded machine passes its bound by itself, and what the backend asked at
// the bound stays open however long the test takes to answer it.
class StillLoadClock {
public:
    LoadBound::Clock Clock() const
    {
        return [at = m_at, base = m_base] { return base + std::chrono::milliseconds(at->load()); };
    }
    // The clock moves on to `sinceStart` as time passes for a client that
    // keeps pumping: a step at a time, a pump after each. A load step that
    // arrived before a move and ran at the next pump is the client's time
    // (the bound excuses the time since the last pump), so a jump in one go
    // would excuse the whole move whenever such a step slips in between the
    // test's last pump and the move (a preempted main thread), and the bound
    // would never pass.
    void WalkTo(std::chrono::milliseconds sinceStart, const std::function<void()>& pump)
    {
        constexpr int64_t kStepMs = 50;
        for (int64_t at = m_at->load(); at < sinceStart.count();) {
            at = std::min<int64_t>(at + kStepMs, sinceStart.count());
            m_at->store(at);
            pump();
        }
    }

private:
    std::shared_ptr<std::atomic<int64_t>> m_at = std::make_shared<std::atomic<int64_t>>(0);
    LoadBound::TimePoint m_base = std::chrono::steady_clock::now();
};

const RealBackend kChromium = {
    "chromium",
    [] { return CdpBrowser::FindBinary().empty() ? std::string("chromium-headless-shell is not installed") : ""; },
    [](const std::string& binPath) -> std::shared_ptr<BrowserBackend> {
        auto backend = std::make_shared<CdpBrowser>();
        const char* path = getenv("PATH");
        backend->SetExtraEnvironment({"PATH=" + binPath + ":" + (path ? path : "/usr/bin:/bin")});
        return backend;
    },
    [](BrowserBackend& backend) { static_cast<CdpBrowser&>(backend).KillBrowserProcess(); },
    [](BrowserBackend& backend) { return static_cast<CdpBrowser&>(backend).PopupsClosed(); },
    [] { return std::string(); },
    [](BrowserBackend& backend, LoadBound::Clock clock) {
        static_cast<CdpBrowser&>(backend).SetLoadClock(std::move(clock));
    },
    "its renderer commits it",
};

const RealBackend kWebKit = {
    "webkit",
    [] {
        std::string why;
        return WebKitTestDisplay(&why) ? std::string() : why;
    },
    [](const std::string&) -> std::shared_ptr<BrowserBackend> {
        std::string why;
        auto backend = std::make_shared<WebKitBrowser>();
        backend->SetDisplayName(WebKitTestDisplay(&why)->display());
        return backend;
    },
    [](BrowserBackend& backend) { static_cast<WebKitBrowser&>(backend).KillBrowserProcess(); },
    [](BrowserBackend& backend) { return static_cast<WebKitBrowser&>(backend).PopupsClosed(); },
    [] {
        std::string why;
        return WebKitTestDisplay(&why)->display();
    },
    [](BrowserBackend& backend, LoadBound::Clock clock) {
        static_cast<WebKitBrowser&>(backend).SetLoadClock(std::move(clock));
    },
    "",
};

// A share of the test's own for a backend's page calls, spent: its clock
// stands still, so none of the page's calls runs (the browser's own steps
// do) until GiveBack; the backend draws on the frame's share again after.
class SpentShare {
public:
    explicit SpentShare(ThreadedBrowserBackend& backend) : m_backend(backend)
    {
        m_share.Clock().Override(&m_still);
        m_share.LeftMs(m_still.now);   // a clock that went back owes nothing
        m_share.Charge(2 * FrameBudget::kOutsideWorkMs);
        m_backend.UseShare(m_share);
    }
    ~SpentShare() { m_backend.UseShare(FrameShare::Main()); }
    SpentShare(const SpentShare&) = delete;
    SpentShare& operator=(const SpentShare&) = delete;
    // Time passes on the share's clock: it fills again, and stays so (the
    // clock then stands still again, so the page's work costs it nothing).
    void GiveBack() { m_still.now += 100000; }

private:
    struct Still final : OSATimeProvider {
        uint64_t GetTimeMs() override { return now; }
        uint64_t now = 1000;
    };
    ThreadedBrowserBackend& m_backend;
    Still m_still;
    FrameShare m_share;
};

class RealBrowserTest : public ::testing::TestWithParam<const RealBackend*> {
protected:
    // Each backend is a suite of its own (its own instantiation), so one
    // browser runs at a time: started by the suite's first test, stopped at
    // the suite's end.
    static bool StartBrowser(const RealBackend& kind)
    {
        s_pages = new TempFolder();
        s_pages->Write("index.html", kPage);
        s_pages->Write("framed.html", kFramedPage);
        s_pages->Write("paint.html", kPaintPage);
        s_pages->Write("focus.html", kFocusPage);
        s_pages->Write("keys.html", kKeysPage);
        s_pages->Write("screen.html", kScreenPage);
        s_pages->Write("query.html", "<!doctype html><script>cefMessageToNative('quorvella://origin?' + "
                                     "location.origin);</script>");
        // The client's own offline page, as the executable's folder holds it.
        {
            std::ifstream offline(QV_SOURCE_DIR "/app/client/nointernet.html");
            s_pages->Write("nointernet.html", std::string(std::istreambuf_iterator<char>(offline),
                                                          std::istreambuf_iterator<char>()));
        }
        s_pages->Write("present.txt", "here");
        s_pages->Write("folder/inside.txt", "a folder's file");
        // Inside the folder, but naming a file outside it.
        (void)!symlink("/etc/passwd", (s_pages->Path() + "/outside.txt").c_str());
        // A stand-in for the system's URL opener: it records any call.
        s_pages->Write("bin/xdg-open", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/../xdg-open.log\"\n");
        chmod((s_pages->Path() + "/bin/xdg-open").c_str(), 0755);
        s_kind = &kind;
        s_backend = kind.make(s_pages->Path() + "/bin");
        CefSetBackend(s_backend);
        s_client = std::make_shared<TestBrowserClient>();
        CefInitialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>(), nullptr);
        CefRegisterSchemeHandlerFactory(u"ms-appx-web", u"tests",
                                        std::make_shared<FileSchemeHandlerFactory>(s_pages->Path()));
        return CefBrowserHost::CreateBrowser(CefWindowInfo{}, s_client, u"ms-appx-web:///index.html",
                                             CefBrowserSettings{});
    }
    static void TearDownTestSuite()
    {
        if (!s_backend)
            return;
        CefShutdown();
        CefSetBackend(nullptr);
        s_client.reset();
        s_backend.reset();
        s_kind = nullptr;
        delete s_pages;
        s_pages = nullptr;
        s_firstLoadSeen = false;  // the next suite run starts a new browser
        EXPECT_TRUE(NothingOfTheBrowserLeftRunning());
    }
    void SetUp() override
    {
        const RealBackend& kind = *GetParam();
        const std::string missing = kind.missing();
        if (!missing.empty())
            GTEST_SKIP() << kind.name << ": " << missing << " (scripts/setup installs it)";
        if (!s_backend) {
            ASSERT_TRUE(StartBrowser(kind)) << kind.name << " did not start";
        }
        ASSERT_EQ(s_kind, &kind);
        client().inputEnabled = true;
        // The first load ends before the reload starts, so no late line of
        // it passes for the fresh page's.
        if (!s_firstLoadSeen) {
            ASSERT_TRUE(
                Pump([] { return s_client->browser && s_client->HasMessage("quorvella://ready"); }, kBrowserLaunchMs))
                << "the browser never came";
            s_firstLoadSeen = true;
        }
        // Each test starts from the test page, loaded afresh.
        Reload();
        ASSERT_TRUE(Pump([] { return s_client->HasMessage("quorvella://ready"); })) << "the test page never loaded";
    }
    // Pumps the browser's loop on this (main) thread until the condition
    // holds; a failure names the backend and the bound (the condition is in
    // the failing line).
    template <typename Condition>
    static ::testing::AssertionResult Pump(Condition condition, uint32_t timeoutMs = kBrowserAnswerMs)
    {
        if (WaitUntil(
                [&] {
                    CefDoMessageLoopWork();
                    return condition();
                },
                timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the " << s_kind->name << " browser did not bring it"
                                             << Within(timeoutMs);
    }
    static TestBrowserClient& client() { return *s_client; }
    void Reload(const char16_t* url = u"ms-appx-web:///index.html")
    {
        client().messages.clear();
        client().browser->GetMainFrame()->LoadURL(url);
    }
    ::testing::AssertionResult Command(const std::string& text, uint32_t timeoutMs = kBrowserAnswerMs)
    {
        return Pump([&] { return client().HasMessage(text); }, timeoutMs) << " (the page's " << text << ")";
    }

    static void Kill() { s_kind->kill(*s_backend); }
    static int PopupsClosed() { return s_kind->popupsClosed(*s_backend); }

    static inline TempFolder* s_pages = nullptr;
    static inline bool s_firstLoadSeen = false;
    static inline const RealBackend* s_kind = nullptr;
    static inline std::shared_ptr<BrowserBackend> s_backend;
    static inline std::shared_ptr<TestBrowserClient> s_client;
};

}  // namespace

TEST_P(RealBrowserTest, LocalPageLoadsUnderItsOwnAddress)
{
    // One browser, or two once the restart test has run.
    EXPECT_GE(client().createdCount, 1);
    EXPECT_TRUE(Pump([] {
        for (const std::string& url : client().loaded)
            if (url == "ms-appx-web:///index.html")
                return true;
        return false;
    }));
    EXPECT_EQ(WideToUTF8(client().browser->GetMainFrame()->GetURL()), "ms-appx-web:///index.html");
}

TEST_P(RealBrowserTest, MessageFromNativeRoundTrip)
{
    client().browser->GetMainFrame()->ExecuteJavaScript(u"messageFromNative('ping');", u"quorvella", 0);
    EXPECT_TRUE(Command("quorvella://echo?ping"));
}

TEST_P(RealBrowserTest, BindingPassesOneTextOrNothing)
{
    CapturingLogDestination log;
    client().messages.clear();
    client().browser->GetMainFrame()->ExecuteJavaScript(
        u"cefMessageToNative(); cefMessageToNative(''); cefMessageToNative(5);"
        u"cefMessageToNative('quorvella://two', 'second'); cefMessageToNative('plain text');",
        u"quorvella", 0);
    ASSERT_TRUE(Command("plain text"));
    EXPECT_EQ(client().messages, (std::vector<std::string>{"quorvella://two", "plain text"}));
    int noMessage = 0;
    for (const std::string& text : log.Texts())
        noMessage += text == "cefMessageToNative called with no message";
    EXPECT_EQ(noMessage, 3);
}

// A sub-frame's calls are refused where they arrive, before anything is
// done with them (the shaper never sees them), and counted in the page
// calls' summary, not logged one by one; the front end's own calls arrive.
TEST_P(RealBrowserTest, CommandFromAnIframeIsDropped)
{
    struct Case {
        const char* name;
        const char* page;
        uint64_t calls;   // the frame's calls
    };
    const Case kCases[] = {
        {"a data: frame's one call", "framed.html", 1},
        {"a local frame's calls in a loop", "floodframed.html", 300},
    };
    s_pages->Write("floodframe.html", "<!doctype html><script>for (var i = 0; i < 300; i++) "
                                      "cefMessageToNative('quorvella://quit?fromframe=' + i);</script>");
    s_pages->Write("floodframed.html",
                   "<!doctype html><iframe src=\"floodframe.html\"></iframe><script>addEventListener('load', "
                   "function() { cefMessageToNative('quorvella://framed'); });</script>");
    struct Shaped {
        std::mutex mutex;
        std::vector<std::string> payloads;   // guarded by mutex
    };
    auto shaped = std::make_shared<Shaped>();
    CefSetPageCallShaper([shaped](const std::string&, std::string& payload) {
        std::lock_guard<std::mutex> guard(shaped->mutex);
        shaped->payloads.push_back(payload);
    });
    struct Unshape {
        ~Unshape() { CefSetPageCallShaper(nullptr); }
    } unshape;
    const PageCallBound& bound = static_cast<ThreadedBrowserBackend&>(*s_backend).PageCalls();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        const uint64_t refusedBefore = bound.Refused();
        Reload(UTF8ToWide(std::string("ms-appx-web:///") + c.page).c_str());
        ASSERT_TRUE(Command("quorvella://framed"));
        EXPECT_TRUE(Pump([&] { return bound.Refused() - refusedBefore >= c.calls; }))
            << bound.Refused() - refusedBefore << " refused";
        EXPECT_FALSE(client().HasMessage("quorvella://quit"));
        for (const std::string& message : client().messages)
            EXPECT_EQ(message.find("quit"), std::string::npos) << message;
        {
            std::lock_guard<std::mutex> guard(shaped->mutex);
            for (const std::string& payload : shaped->payloads)
                EXPECT_EQ(payload.find("quit"), std::string::npos) << "shaped before it was judged: " << payload;
        }
        // One first line at most (a window still open from the row before
        // counts them instead), never one a call.
        size_t lines = 0;
        for (const std::string& text : log.Texts())
            lines += text.rfind("Page call refused", 0) == 0 || text.rfind("Page calls refused", 0) == 0;
        EXPECT_LE(lines, 1u) << ::testing::PrintToString(log.Texts());
    }
}

TEST_P(RealBrowserTest, CommandLinkIsCancelledAndNeverOpened)
{
    client().browsed.clear();
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    host->SendMouseClickEvent(CefMouseEvent{20, 20, 0}, MBT_LEFT, false, 1);
    host->SendMouseClickEvent(CefMouseEvent{20, 20, 0}, MBT_LEFT, true, 1);
    EXPECT_TRUE(Pump([] {
        for (const std::string& url : client().browsed)
            if (url == "quorvella://quit")
                return true;
        return false;
    }));
    // The page is still there and answers.
    client().browser->GetMainFrame()->ExecuteJavaScript(u"messageFromNative('after');", u"quorvella", 0);
    EXPECT_TRUE(Command("quorvella://echo?after"));
    struct stat info {};
    EXPECT_NE(stat((s_pages->Path() + "/xdg-open.log").c_str(), &info), 0) << "the system's URL opener was run";
}

TEST_P(RealBrowserTest, NewWindowIsClosedAtOnce)
{
    const int before = PopupsClosed();
    // The popup never becomes a browser of the client's (the restart test
    // may already have made a second one of the main page).
    const int created = client().createdCount;
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    host->SendMouseClickEvent(CefMouseEvent{20, 80, 0}, MBT_LEFT, false, 1);
    host->SendMouseClickEvent(CefMouseEvent{20, 80, 0}, MBT_LEFT, true, 1);
    EXPECT_TRUE(Pump([&] { return PopupsClosed() > before; }));
    EXPECT_EQ(client().createdCount, created);
}

// A port bound and never listened on: a connection to it is refused.
class RefusingPort {
public:
    RefusingPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A front end that cannot be reached fails with the same number and name on
// both backends, so the offline page says the same.
TEST_P(RealBrowserTest, UnreachableFrontEndReportsTheSameNetErrorOnBothBackends)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const std::string refused = "https://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    struct Case {
        std::string url;
        int code;
        const char* name;
    };
    const Case kCases[] = {
        {"https://nothing.invalid/", -105, "net::ERR_NAME_NOT_RESOLVED"},
        {refused, -102, "net::ERR_CONNECTION_REFUSED"},
        // WebKitGTK refuses this port without a failure of its own.
        {"https://127.0.0.1:9/", -312, "net::ERR_UNSAFE_PORT"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        client().errors.clear();
        client().errorTexts.clear();
        Reload(UTF8ToWide(c.url).c_str());
        ASSERT_TRUE(Pump([] { return !client().errors.empty(); })) << "the failure was never reported";
        EXPECT_EQ(client().errors[0].first, c.code);
        EXPECT_EQ(client().errorTexts[0], c.name);
        EXPECT_EQ(client().errors[0].second, c.url);
    }
    Reload();
    ASSERT_TRUE(Command("quorvella://ready"));
}

// A port that takes connections (the kernel's backlog) and never answers:
// a server that hangs before its first byte.
class SilentPort {
public:
    SilentPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(m_fd, 8) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentPort()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return m_port; }
    // A connection waits: the browser asked and waits for the answer.
    bool Asked() const
    {
        pollfd waiting{m_fd, POLLIN, 0};
        return poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The one bound every backend keeps on a load, on the bound's own clock
// (moved past it rather than waited out): a load whose server never answers
// is given up at the bound and reported as the time-out (the offline page's
// "took too long"); a load whose step waited for the client through a long
// frame (the main thread away past the bound while the browser asked the
// client about the document) is not, and its page comes.
TEST_P(RealBrowserTest, ALoadThatNeverCommitsIsReportedTimedOutAtTheBound)
{
    struct Case {
        const char* name;
        bool silentServer;   // else the local page, its step held by a long frame
    };
    const Case kCases[] = {
        {"a server that never answers", true},
        {"a load step waiting out a long frame", false},
    };
    const auto boundMs = std::chrono::duration_cast<std::chrono::milliseconds>(LoadBound::kBound).count();
    auto& backend = static_cast<ThreadedBrowserBackend&>(*s_backend);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SilentPort silent;
        ASSERT_NE(silent.port(), 0);
        const std::string url =
            c.silentServer ? "http://127.0.0.1:" + std::to_string(silent.port()) + "/" : "ms-appx-web:///index.html";
        auto ahead = std::make_shared<std::atomic<int64_t>>(0);   // ms the bound's clock is ahead
        s_kind->setLoadClock(*s_backend, [ahead] {
            return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead->load());
        });
        client().errors.clear();
        client().errorTexts.clear();
        Reload(UTF8ToWide(url).c_str());
        if (c.silentServer) {
            ASSERT_TRUE(Pump([&] { return silent.Asked(); })) << "the browser never asked the server";
            // Just short of the bound: still waiting, nothing reported.
            ahead->store(boundMs - 2000);
            for (int pump = 0; pump < 20; ++pump)
                CefDoMessageLoopWork();
            EXPECT_TRUE(client().errors.empty()) << ::testing::PrintToString(client().errors);
            ahead->store(boundMs + 1000);
            ASSERT_TRUE(Pump([] { return !client().errors.empty(); })) << "the load was never given up";
            s_kind->setLoadClock(*s_backend, nullptr);
            EXPECT_EQ(client().errors[0], std::make_pair(-7, url));
            EXPECT_EQ(client().errorTexts[0], "net::ERR_TIMED_OUT");
        } else {
            // The long frame: no pump while the browser asks the client
            // about the document, and past the bound on its clock.
            ASSERT_TRUE(WaitUntil([&] { return backend.LoadStepWaiting(); }, kBrowserAnswerMs))
                << "the load's step never came" << Within(kBrowserAnswerMs);
            ahead->store(boundMs + 5000);
            ASSERT_TRUE(Command("quorvella://ready"));
            s_kind->setLoadClock(*s_backend, nullptr);
            EXPECT_TRUE(client().errors.empty()) << ::testing::PrintToString(client().errors);
        }
        Reload();
        ASSERT_TRUE(Command("quorvella://ready"));
    }
}

// Every report of a load names that load, and only its own reports act on
// its bound: a load the client replaced (its abort, its failure coming after
// the next ask) neither ends nor answers the next one's bound, which is
// still judged at its own; a load refused as it is asked is reported under
// the address asked for, and its bound stops once.
TEST_P(RealBrowserTest, ALoadsReportsActOnlyOnThatLoad)
{
    RefusingPort refusing;
    SilentPort replaced, latest;
    ASSERT_NE(refusing.port(), 0);
    ASSERT_NE(replaced.port(), 0);
    ASSERT_NE(latest.port(), 0);
    const std::string refused = "https://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    const std::string silentFirst = "http://127.0.0.1:" + std::to_string(replaced.port()) + "/";
    const std::string silent = "http://127.0.0.1:" + std::to_string(latest.port()) + "/";
    struct Case {
        const char* name;
        std::vector<std::string> asks;   // asked one after the other, with no pump between
        std::pair<int, std::string> heard;   // the one failure the client hears
        bool atTheBound;                 // heard once the bound passed (else at once)
    };
    const Case kCases[] = {
        {"a load replaced while its server never answers, the new one silent too", {silentFirst, silent},
         {-7, silent}, true},
        {"an earlier load's failure after the next ask", {refused, silent}, {-7, silent}, true},
        {"a refused port asked right after another load", {"ms-appx-web:///index.html", "https://127.0.0.1:9/"},
         {-312, "https://127.0.0.1:9/"}, false},
    };
    const auto boundMs = std::chrono::duration_cast<std::chrono::milliseconds>(LoadBound::kBound).count();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto ahead = std::make_shared<std::atomic<int64_t>>(0);   // ms the bound's clock is ahead
        s_kind->setLoadClock(*s_backend, [ahead] {
            return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead->load());
        });
        client().errors.clear();
        client().errorTexts.clear();
        client().messages.clear();
        for (const std::string& url : c.asks)
            client().browser->GetMainFrame()->LoadURL(UTF8ToWide(url));
        if (c.atTheBound) {
            ASSERT_TRUE(Pump([&] { return latest.Asked(); })) << "the browser never asked the latest load's server";
            // Whatever the replaced load still reports comes while the
            // latest waits: none of it is the client's to hear.
            EXPECT_FALSE(Pump([] { return !client().errors.empty(); }, 1000))
                << ::testing::PrintToString(client().errors);
            ahead->store(boundMs + 1000);
        }
        ASSERT_TRUE(Pump([] { return !client().errors.empty(); })) << "the latest load was never judged";
        // Its bound stopped with its report: nothing more comes past it.
        ahead->store(boundMs * 3);
        EXPECT_FALSE(Pump([] { return client().errors.size() > 1; }, 1000));
        s_kind->setLoadClock(*s_backend, nullptr);
        const std::vector<std::pair<int, std::string>> heard{c.heard};
        EXPECT_EQ(client().errors, heard);
        Reload();
        ASSERT_TRUE(Command("quorvella://ready"));
    }
}

TEST_P(RealBrowserTest, InputArrivesAtItsPositions)
{
    client().messages.clear();
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    host->SendMouseClickEvent(CefMouseEvent{200, 40, 0}, MBT_LEFT, false, 1);
    host->SendMouseClickEvent(CefMouseEvent{200, 40, 0}, MBT_LEFT, true, 1);
    EXPECT_TRUE(Command("quorvella://ev?t=down&x=200&y=40&b=0"));
    host->SendMouseClickEvent(CefMouseEvent{321, 123, 0}, MBT_RIGHT, false, 1);
    host->SendMouseClickEvent(CefMouseEvent{321, 123, 0}, MBT_RIGHT, true, 1);
    EXPECT_TRUE(Command("quorvella://ev?t=down&x=321&y=123&b=2"));
    // The window's wheel turned towards the user scrolls the page down.
    host->SendMouseWheelEvent(CefMouseEvent{250, 150, 0}, 0, -120);
    EXPECT_TRUE(Command("quorvella://ev?t=wheel&dy=down"));
    host->SendMouseWheelEvent(CefMouseEvent{250, 150, 0}, 0, 120);
    EXPECT_TRUE(Command("quorvella://ev?t=wheel&dy=up"));

    CefKeyEvent key;
    key.type = KEYEVENT_RAWKEYDOWN;
    key.windows_key_code = 65;
    host->SendKeyEvent(key);
    EXPECT_TRUE(Command("quorvella://ev?t=key&k=65"));
    CefKeyEvent character;
    character.type = KEYEVENT_CHAR;
    character.windows_key_code = 'q';
    host->SendKeyEvent(character);
    EXPECT_TRUE(Command("quorvella://ev?t=char&c=q")) << ::testing::PrintToString(client().messages);
    key.type = KEYEVENT_KEYUP;
    host->SendKeyEvent(key);

    // While the client takes the keys, the page sees none.
    client().inputEnabled = false;
    key.type = KEYEVENT_RAWKEYDOWN;
    key.windows_key_code = 66;
    host->SendKeyEvent(key);
    client().inputEnabled = true;
    key.windows_key_code = 67;
    host->SendKeyEvent(key);
    EXPECT_TRUE(Command("quorvella://ev?t=key&k=67"));
    EXPECT_FALSE(client().HasMessage("quorvella://ev?t=key&k=66"));
}

namespace {
// The mapped windows at the top of the display's screen (a popup menu is one).
std::set<Window> MappedTopLevelWindows(Display* display)
{
    std::set<Window> mapped;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XSync(display, False);
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return mapped;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state != IsUnmapped)
            mapped.insert(children[i]);
    }
    if (children)
        XFree(children);
    return mapped;
}

// Copies what the process writes to its standard error into a file while it
// lives, and hands it on to the real one at the end.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path)
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_saved >= 0 && file >= 0)
            dup2(file, STDERR_FILENO);
        if (file >= 0)
            close(file);
        m_path = path;
    }
    ~StderrCapture() { Text(); }
    // Ends the capture (once) and returns what was written.
    std::string Text()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
            std::ifstream in(m_path);
            m_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            std::fputs(m_text.c_str(), stderr);
        }
        return m_text;
    }

private:
    int m_saved = -1;
    std::string m_path, m_text;
};
}  // namespace

// A right click is the page's own: it sees its contextmenu event, and no
// native menu opens (WebKitGTK's would be a GTK popup on the display, made
// for the off-screen window with a warning).
TEST_P(RealBrowserTest, RightClickReachesThePageWithoutANativeMenu)
{
    const std::string displayName = GetParam()->display();
    Display* display = displayName.empty() ? nullptr : XOpenDisplay(displayName.c_str());
    if (!displayName.empty()) {
        ASSERT_NE(display, nullptr) << displayName;
    }
    const std::set<Window> before = display ? MappedTopLevelWindows(display) : std::set<Window>();
    StderrCapture stderrText(s_pages->Path() + "/stderr.txt");

    client().messages.clear();
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    host->SendMouseMoveEvent(CefMouseEvent{60, 200, 0}, false);
    host->SendMouseClickEvent(CefMouseEvent{60, 200, 0}, MBT_RIGHT, false, 1);
    host->SendMouseClickEvent(CefMouseEvent{60, 200, 0}, MBT_RIGHT, true, 1);
    EXPECT_TRUE(Command("quorvella://ev?t=contextmenu&x=60&y=200")) << ::testing::PrintToString(client().messages);
    // Two round trips through the page: the browser has dealt with the
    // click's menu request, sent before them, and drawn what it opened.
    for (const char* mark : {"one", "two"}) {
        client().browser->GetMainFrame()->ExecuteJavaScript(UTF8ToWide(std::string("messageFromNative('") + mark + "');"),
                                                            u"quorvella", 0);
        EXPECT_TRUE(Command(std::string("quorvella://echo?") + mark));
    }
    if (display) {
        const std::set<Window> after = MappedTopLevelWindows(display);
        for (Window window : after)
            EXPECT_EQ(before.count(window), 1u) << "a new window appeared on the display: 0x" << std::hex << window;
        XCloseDisplay(display);
    }
    const std::string written = stderrText.Text();
    for (const char* warning : {"Gtk-", "Gdk-", "GLib-GObject-", "-WARNING", "-CRITICAL"})
        EXPECT_EQ(written.find(warning), std::string::npos) << written;
    // The page still answers.
    client().browser->GetMainFrame()->ExecuteJavaScript(u"messageFromNative('after');", u"quorvella", 0);
    EXPECT_TRUE(Command("quorvella://echo?after"));
}

namespace {
// BGRA of one pixel of a paint.
std::vector<int> PixelAt(const TestBrowserClient::Paint& paint, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * paint.width + x) * 4;
    return {paint.pixels[at], paint.pixels[at + 1], paint.pixels[at + 2], paint.pixels[at + 3]};
}
bool Near(const std::vector<int>& got, const std::vector<int>& want, int tolerance)
{
    for (size_t i = 0; i < want.size(); ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return false;
    return true;
}
}  // namespace

TEST_P(RealBrowserTest, PaintsArriveAsPremultipliedBgraOfTheView)
{
    Reload(u"ms-appx-web:///paint.html");
    ASSERT_TRUE(Command("quorvella://painted"));
    const std::vector<int> kRed = {0, 0, 255, 255};
    // Pump until a paint of the finished page arrives (the first may show
    // the page before its layout).
    ASSERT_TRUE(Pump([&] {
        return !client().paints.empty() && client().paints.back().width == 400 &&
               client().paints.back().height == 300 && Near(PixelAt(client().paints.back(), 100, 75), kRed, 0);
    })) << "no paint of the test page";
    const TestBrowserClient::Paint& paint = client().paints.back();
    EXPECT_EQ(PixelAt(paint, 100, 75), kRed);
    EXPECT_EQ(PixelAt(paint, 300, 75), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt(paint, 100, 225), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_TRUE(Near(PixelAt(paint, 300, 225), {128, 128, 128, 128}, 1))
        << PixelAt(paint, 300, 225)[0] << " " << PixelAt(paint, 300, 225)[3];

    // Hidden, the page sends no paints.
    client().browser->GetHost()->WasHidden(true);
    client().browser->GetMainFrame()->ExecuteJavaScript(u"document.body.style.background='#123456';"
                                                        u"cefMessageToNative('quorvella://changed');",
                                                        u"quorvella", 0);
    ASSERT_TRUE(Command("quorvella://changed"));
    const size_t count = client().paints.size();
    client().browser->GetMainFrame()->ExecuteJavaScript(
        u"requestAnimationFrame(function() { cefMessageToNative('quorvella://later'); });", u"quorvella", 0);
    Pump([] { return client().HasMessage("quorvella://later"); }, 500);
    EXPECT_EQ(client().paints.size(), count);
    client().browser->GetHost()->WasHidden(false);
}

namespace {
// Runs the action, then pumps only after a wake, as a frame loop that waits
// between frames does, until the condition holds; false once the browser's
// bound on an answer has gone without it.
bool PumpOnWakes(const std::function<void()>& action, const std::function<bool()>& condition)
{
    std::atomic<int> wakes{0};
    CefSetMainThreadWake([&] { ++wakes; });
    action();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBrowserAnswerMs);
    bool met = false;
    while (!met && std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!WaitUntil([&] { return wakes.load() > 0; }, static_cast<uint32_t>(std::max<int64_t>(left.count(), 0))))
            break;
        wakes = 0;
        CefDoMessageLoopWork();
        met = condition();
    }
    CefSetMainThreadWake(nullptr);
    return met;
}
}  // namespace

// A frame loop that waits between frames pumps only when told: the page's
// new frame must tell it, or the frame would wait for the loop's next pass.
TEST_P(RealBrowserTest, NewFrameWakesTheMainThread)
{
    Reload(u"ms-appx-web:///paint.html");
    ASSERT_TRUE(Command("quorvella://painted"));
    ASSERT_TRUE(Pump([&] { return !client().paints.empty() && client().paints.back().width == 400; }));
    const std::vector<int> kChanged = {0x60, 0x40, 0x20, 255};
    EXPECT_TRUE(PumpOnWakes(
        [] {
            client().browser->GetMainFrame()->ExecuteJavaScript(
                u"document.querySelector('div').style.background='#204060';", u"quorvella", 0);
        },
        [&] { return !client().paints.empty() && Near(PixelAt(client().paints.back(), 100, 75), kChanged, 1); }))
        << "no wake brought the changed page" << Within(kBrowserAnswerMs);
}

// A frame asked for (a resize, the page shown again, a repaint) while a
// navigation swaps the page's document must not leave the new page undrawn.
TEST_P(RealBrowserTest, FrameAskedForDuringANavigationStillBringsThePage)
{
    const std::vector<int> kRed = {0, 0, 255, 255};
    // The swap takes a few milliseconds somewhere early in the load.
    for (int delayMs = 0; delayMs <= 100; delayMs += 5) {
        client().paints.clear();
        Reload(u"ms-appx-web:///paint.html");
        const auto asked = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        Pump([&] { return std::chrono::steady_clock::now() >= asked; });
        EXPECT_TRUE(PumpOnWakes([] { client().browser->GetHost()->Invalidate(PET_VIEW); },
                                [&] {
                                    return !client().paints.empty() &&
                                           Near(PixelAt(client().paints.back(), 100, 75), kRed, 0);
                                }))
            << "no frame of the page asked for " << delayMs << " ms into its load" << Within(kBrowserAnswerMs);
    }
}

TEST_P(RealBrowserTest, CursorFollowsThePageUnderTheMouse)
{
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    client().cursors.clear();
    host->SendMouseMoveEvent(CefMouseEvent{20, 20, 0}, false);   // the link
    EXPECT_TRUE(Pump([] { return !client().cursors.empty() && client().cursors.back() == CT_HAND; }));
    host->SendMouseMoveEvent(CefMouseEvent{250, 200, 0}, false);   // the scroll area
    EXPECT_TRUE(Pump([] { return !client().cursors.empty() && client().cursors.back() == CT_CROSS; }));
    host->SendMouseMoveEvent(CefMouseEvent{20, 250, 0}, false);   // the page
    EXPECT_TRUE(Pump([] { return !client().cursors.empty() && client().cursors.back() == CT_POINTER; }));
}

// Leaves the suite's shell restarted on the test page, as the other tests
// expect it, whichever order they run in.
TEST_P(RealBrowserTest, DeadBrowserIsRestartedOnTheLastAddress)
{
    // The address's query may carry a token: the restart line leaves it out.
    Reload(u"ms-appx-web:///index.html?token=secret-token#part");
    ASSERT_TRUE(Command("quorvella://ready"));
    CapturingLogDestination log;
    client().messages.clear();
    const int closed = client().closedCount;
    const int created = client().createdCount;
    Kill();
    ASSERT_TRUE(Pump([&] { return client().closedCount == closed + 1; }));
    EXPECT_TRUE(log.Contains("Browser ended unexpectedly; restarting it on ms-appx-web:///index.html?..."));
    for (const std::string& text : log.Texts())
        EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
    EXPECT_TRUE(Pump([&] { return client().createdCount == created + 1 && client().HasMessage("quorvella://ready"); },
                     kBrowserLaunchMs));
}

// A second end is not restarted: the client is told, so it can show the
// user something other than the dead page's last picture; a browser the
// client then asks for starts as a new one.
TEST_P(RealBrowserTest, SecondDeathIsReportedToTheClient)
{
    CapturingLogDestination log;
    const int terminated = client().terminatedCount;
    const int created = client().createdCount;
    // The suite's browser may not have died yet in this run.
    Kill();
    ASSERT_TRUE(Pump([&] { return client().createdCount == created + 1 || client().terminatedCount > terminated; },
                     kBrowserLaunchMs));
    if (client().terminatedCount == terminated) {
        ASSERT_TRUE(Command("quorvella://ready", kBrowserLaunchMs));
        client().messages.clear();
        Kill();
        ASSERT_TRUE(Pump([&] { return client().terminatedCount == terminated + 1; }));
    }
    EXPECT_TRUE(log.Contains("Browser ended unexpectedly again; not restarting it"));
    EXPECT_EQ(client().terminatedCount, terminated + 1);
    EXPECT_FALSE(client().browser);
    // Left with a browser on the test page, for the tests after this one.
    client().messages.clear();
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo{}, s_client, u"ms-appx-web:///index.html",
                                              CefBrowserSettings{}));
    EXPECT_TRUE(Command("quorvella://ready", kBrowserLaunchMs));
}

TEST_P(RealBrowserTest, UnknownSchemeIsCancelledAndNeverOpened)
{
    struct Case {
        const char* how;
        bool fromPage;
    };
    const Case kCases[] = {{"loaded by the client", false}, {"navigated to by the page", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.how);
        client().errors.clear();
        client().browsed.clear();
        client().messages.clear();
        if (c.fromPage)
            client().browser->GetMainFrame()->ExecuteJavaScript(u"location.href = 'mailto:nobody@example.invalid';",
                                                                u"quorvella", 0);
        else
            client().browser->GetMainFrame()->LoadURL(u"mailto:nobody@example.invalid");
        EXPECT_TRUE(Pump([] {
            for (const std::string& url : client().browsed)
                if (url == "mailto:nobody@example.invalid")
                    return true;
            return false;
        }));
        if (!c.fromPage) {
            ASSERT_TRUE(Pump([] { return !client().errors.empty(); }));
            EXPECT_EQ(client().errors[0].first, -302);
        }
        // The page stays and answers.
        client().browser->GetMainFrame()->ExecuteJavaScript(u"messageFromNative('still');", u"quorvella", 0);
        EXPECT_TRUE(Command("quorvella://echo?still"));
    }
    struct stat info {};
    EXPECT_NE(stat((s_pages->Path() + "/xdg-open.log").c_str(), &info), 0) << "the system's URL opener was run";
}

TEST_P(RealBrowserTest, FocusReachesThePage)
{
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    host->SetFocus(true);
    host->SendFocusEvent(true);
    client().browser->GetMainFrame()->ExecuteJavaScript(
        u"send('quorvella://focus?' + document.hasFocus());", u"quorvella", 0);
    EXPECT_TRUE(Command("quorvella://focus?true"));
}

TEST_P(RealBrowserTest, MouseLeaveReachesThePage)
{
    Reload(u"ms-appx-web:///focus.html");
    ASSERT_TRUE(Command("quorvella://focuspage"));
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    host->SendMouseMoveEvent(CefMouseEvent{120, 80, 0}, false);
    ASSERT_TRUE(Command("quorvella://ev?t=move&x=120&y=80"));
    // The window reports the leave at the last position it knew, inside the view.
    host->SendMouseMoveEvent(CefMouseEvent{120, 80, 0}, true);
    EXPECT_TRUE(Command("quorvella://ev?t=leave&trusted=true")) << ::testing::PrintToString(client().messages);
    EXPECT_TRUE(Command("quorvella://ev?t=out&trusted=true")) << ::testing::PrintToString(client().messages);
    // Back inside, the page sees the mouse again.
    host->SendMouseMoveEvent(CefMouseEvent{60, 40, 0}, false);
    EXPECT_TRUE(Command("quorvella://ev?t=move&x=60&y=40"));
}

TEST_P(RealBrowserTest, NoMouseMoveReachesThePageOnLoadBeforeARealOne)
{
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    // Whatever earlier rows did with the mouse, it is outside the view now,
    // as it is for a window that has just opened.
    host->SendMouseMoveEvent(CefMouseEvent{-1, -1, 0}, true);
    // From another site first: the page then loads in a new widget of the
    // browser's, as the front end does in a browser that has just started.
    client().errors.clear();
    Reload(u"https://nothing.invalid/");
    ASSERT_TRUE(Pump([] { return !client().errors.empty(); }));
    Reload(u"ms-appx-web:///focus.html");
    // The client gives the view the focus as it starts.
    host->SetFocus(true);
    host->SendFocusEvent(true);
    ASSERT_TRUE(Command("quorvella://focuspage"));
    ASSERT_TRUE(Command("quorvella://settled"));
    for (const std::string& message : client().messages)
        EXPECT_EQ(message.find("quorvella://ev?t=move"), std::string::npos) << message;
    host->SendMouseMoveEvent(CefMouseEvent{30, 20, 0}, false);
    EXPECT_TRUE(Command("quorvella://ev?t=move&x=30&y=20"));
}

TEST_P(RealBrowserTest, FocusOutAndInReachThePage)
{
    if (std::string(GetParam()->name) == "chromium")
        GTEST_SKIP() << "the headless shell keeps every page focused while it is visible: neither focus "
                        "emulation, Target.activateTarget, Page.bringToFront nor a target created without "
                        "focus blurs it, and only a minimized window (whose page is hidden and sends no "
                        "frames) does";
    Reload(u"ms-appx-web:///focus.html");
    ASSERT_TRUE(Command("quorvella://focuspage"));
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    host->SendFocusEvent(false);
    EXPECT_TRUE(Command("quorvella://ev?t=blur&trusted=true")) << ::testing::PrintToString(client().messages);
    client().browser->GetMainFrame()->ExecuteJavaScript(u"send('quorvella://focus?' + document.hasFocus());",
                                                        u"quorvella", 0);
    EXPECT_TRUE(Command("quorvella://focus?false"));
    host->SendFocusEvent(true);
    EXPECT_TRUE(Command("quorvella://ev?t=focus&trusted=true")) << ::testing::PrintToString(client().messages);
    client().browser->GetMainFrame()->ExecuteJavaScript(u"send('quorvella://focus?' + document.hasFocus());",
                                                        u"quorvella", 0);
    EXPECT_TRUE(Command("quorvella://focus?true"));
}

TEST_P(RealBrowserTest, ResizeReachesThePageAndItsPaints)
{
    struct Size {
        int width, height;
    };
    // Larger, then back to the suite's size for the tests after this one.
    const Size kSizes[] = {{500, 350}, {400, 300}};
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.width);
        client().viewWidth = size.width;
        client().viewHeight = size.height;
        client().browser->GetHost()->WasResized();
        const std::string expected =
            "quorvella://size?" + std::to_string(size.width) + "x" + std::to_string(size.height);
        EXPECT_TRUE(Command(expected));
        client().browser->GetHost()->Invalidate(PET_VIEW);
        EXPECT_TRUE(Pump([&] {
            return !client().paints.empty() && client().paints.back().width == size.width &&
                   client().paints.back().height == size.height;
        }));
    }
}

TEST_P(RealBrowserTest, LocalRequestsThatCannotBeServedFailAtOnce)
{
    // Each gets its error at once; none is left waiting for an answer.
    const char* const kPaths[] = {"missing.txt", "outside.txt", "folder"};
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        client().browser->GetMainFrame()->ExecuteJavaScript(UTF8ToWide(std::string("tryFetch('") + path + "');"),
                                                            u"quorvella", 0);
        EXPECT_TRUE(Command(std::string("quorvella://fetch?") + path + "=error"));
    }
    // A file that is there still loads.
    client().browser->GetMainFrame()->ExecuteJavaScript(u"tryFetch('present.txt');", u"quorvella", 0);
    EXPECT_TRUE(Command("quorvella://fetch?present.txt=ok"));
}

// A local file too large to hand over in one piece fails that request
// alone: the browser stays, and the next request is answered.
TEST_P(RealBrowserTest, ALargeLocalFileLeavesTheNextRequestAnswered)
{
    s_pages->Write("large.bin", std::string(14u * 1024 * 1024, 'x'));
    const int created = client().createdCount;
    client().browser->GetMainFrame()->ExecuteJavaScript(u"tryFetch('large.bin');", u"quorvella", 0);
    // 14 MiB through the scheme handler: a launch's bound, as the large
    // texts of the command limit's test.
    EXPECT_TRUE(Pump([] {
        return client().HasMessage("quorvella://fetch?large.bin=ok") ||
               client().HasMessage("quorvella://fetch?large.bin=error");
    }, kBrowserLaunchMs));
    client().browser->GetMainFrame()->ExecuteJavaScript(u"tryFetch('present.txt');", u"quorvella", 0);
    EXPECT_TRUE(Command("quorvella://fetch?present.txt=ok"));
    EXPECT_EQ(client().createdCount, created) << "the browser was restarted";
}

TEST_P(RealBrowserTest, LoadOfAMissingPageReportsItsError)
{
    // A missing page and one that is there but unreadable, asked for by the
    // client and started by the page itself.
    const std::string unreadable = s_pages->Write("unreadable.html", "<p>kept from the browser</p>");
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    // Who may read any file (root) sees no unreadable page: that row has nothing to show.
    const bool canMakeUnreadable = access(unreadable.c_str(), R_OK) != 0;
    struct Case {
        const char* name;
        const char* page;
        const char16_t* script;   // empty: the client loads the address
        int code;
        const char* text;
    };
    const Case kCases[] = {
        {"missing, client", "missing.html", u"", -6, "net::ERR_FILE_NOT_FOUND"},
        {"missing, page", "missing.html", u"location.href = 'missing.html';", -6, "net::ERR_FILE_NOT_FOUND"},
        {"missing, page, in the local scheme", "missing.html", u"location.href = 'ms-appx-web:///missing.html';", -6,
         "net::ERR_FILE_NOT_FOUND"},
        {"unreadable, client", "unreadable.html", u"", -10, "net::ERR_ACCESS_DENIED"},
        {"unreadable, page", "unreadable.html", u"location.href = 'unreadable.html';", -10,
         "net::ERR_ACCESS_DENIED"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.code == -10 && !canMakeUnreadable)
            continue;
        client().errors.clear();
        client().errorTexts.clear();
        client().loaded.clear();
        const std::string address = std::string("ms-appx-web:///") + c.page;
        if (std::u16string(c.script).empty())
            Reload(UTF8ToWide(address).c_str());
        else
            client().browser->GetMainFrame()->ExecuteJavaScript(c.script, u"quorvella", 0);
        ASSERT_TRUE(Pump([] { return !client().errors.empty(); })) << "the failure was never reported";
        EXPECT_EQ(client().errors[0].second, address);
        // The same failure on every backend, so the offline page tells the same.
        EXPECT_EQ(client().errors[0].first, c.code);
        EXPECT_EQ(client().errorTexts[0], c.text);
        // The client answers with its offline page, as the scene does. By
        // its load, what the failed one left has arrived: it was reported
        // once, and nothing since passed for a load (neither the shell's
        // error page nor the page the failure left on screen). Loads before
        // the report are the test page's own, which may end late.
        const size_t loadsBefore = client().loaded.size();
        const std::string offline = "ms-appx-web:///nointernet.html";
        client().browser->GetMainFrame()->LoadURL(UTF8ToWide(offline));
        // The load asked for now: the page the case started on may be this
        // page too, its load's end already counted.
        ASSERT_TRUE(Pump([&] {
            return std::find(client().loaded.begin() + loadsBefore, client().loaded.end(), offline) !=
                   client().loaded.end();
        })) << "the offline page never loaded";
        EXPECT_EQ(std::vector<std::string>(client().loaded.begin() + loadsBefore, client().loaded.end()),
                  std::vector<std::string>{offline});
        EXPECT_EQ(client().errors.size(), 1u);
        EXPECT_EQ(WideToUTF8(client().browser->GetMainFrame()->GetURL()), offline);
    }
    Reload();
    ASSERT_TRUE(Command("quorvella://ready"));
    chmod(unreadable.c_str(), 0600);
}

// A page goes to another local page in any form it may write the address in,
// on every backend alike.
TEST_P(RealBrowserTest, PageNavigatesToALocalPageInEveryForm)
{
    s_pages->Write("other.html", "<!doctype html><script>cefMessageToNative('quorvella://other');</script>");
    const char16_t* const kScripts[] = {
        u"location.href = 'other.html';",
        u"location.href = 'ms-appx-web:///other.html';",
        u"location.assign('ms-appx-web:///other.html?from=page');",
    };
    for (const char16_t* script : kScripts) {
        SCOPED_TRACE(WideToUTF8(script));
        Reload();
        ASSERT_TRUE(Command("quorvella://ready"));
        client().messages.clear();
        client().errors.clear();
        client().browser->GetMainFrame()->ExecuteJavaScript(script, u"quorvella", 0);
        EXPECT_TRUE(Command("quorvella://other")) << "the page never arrived";
        EXPECT_TRUE(client().errors.empty());
        EXPECT_EQ(WideToUTF8(client().browser->GetMainFrame()->GetURL()).rfind("ms-appx-web:///other.html", 0), 0u);
    }
    Reload();
    ASSERT_TRUE(Command("quorvella://ready"));
}

TEST_P(RealBrowserTest, FrontEndRootInCapitalsOrWithItsDefaultPortIsTrusted)
{
    // Each address names the test page as a root may (scheme and host in
    // any case, the default port written out): the page loads, and its
    // commands are still the client's.
    struct Case {
        const char16_t* root;
        const char* only;   // the one backend that serves it, or null for both
        const char* why;
    };
    const Case kCases[] = {
        {u"MS-APPX-WEB:///index.html", nullptr, ""},
        {u"Ms-Appx-Web:///index.html", nullptr, ""},
        // The https host Chromium's backend serves local pages under;
        // WebKitGTK serves them under their own scheme and can reach no
        // https host here (the web view's origin table covers the port).
        {u"https://APPX.Invalid:443/index.html", "chromium", "the local pages' https host is the Chromium backend's"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.root));
        if (c.only && std::string(GetParam()->name) != c.only)
            continue;
        CapturingLogDestination log;
        Reload(c.root);
        ASSERT_TRUE(Command("quorvella://ready"));
        client().browser->GetMainFrame()->ExecuteJavaScript(u"messageFromNative('upper');", u"quorvella", 0);
        EXPECT_TRUE(Command("quorvella://echo?upper"));
        EXPECT_FALSE(log.Contains("from an untrusted frame dropped"));
        EXPECT_FALSE(log.Contains("Page call refused")) << ::testing::PrintToString(log.Texts());
    }
}

// A front end that failed to load (a network down at start) and loads on
// the retry: whatever form its root was given in, the address the browser
// reports is under the root, so the client takes the page's commands again.
TEST_P(RealBrowserTest, FrontEndLoadedAfterAFailedLoadIsUnderItsRootAsWritten)
{
    // A local root in capitals: missing on the first load, there on the retry.
    const std::u16string local = u"MS-APPX-WEB:///later.html";
    const std::string file = s_pages->Path() + "/later.html";
    unlink(file.c_str());
    client().errors.clear();
    Reload(local.c_str());
    ASSERT_TRUE(Pump([] { return !client().errors.empty(); })) << "the failure was never reported";
    EXPECT_TRUE(IsAddressUnderRoot(local, UTF8ToWide(client().errors[0].second))) << client().errors[0].second;
    s_pages->Write("later.html", "<!doctype html><script>cefMessageToNative('quorvella://later');</script>");
    client().loaded.clear();
    Reload(local.c_str());
    ASSERT_TRUE(Command("quorvella://later"));
    ASSERT_TRUE(Pump([] { return !client().loaded.empty(); }));
    EXPECT_TRUE(IsAddressUnderRoot(local, UTF8ToWide(client().loaded.back()))) << client().loaded.back();
    EXPECT_TRUE(IsAddressUnderRoot(local, client().browser->GetMainFrame()->GetURL()));
    unlink(file.c_str());
    // An https root with a capital, its default port or a trailing "/": no
    // such host answers here, so the address the failure names (as the
    // retry's load would) is the browser's form of it.
    for (const char16_t* root : {u"https://Nothing.Invalid:443", u"https://nothing.invalid:443/", u"HTTPS://NOTHING.INVALID/"}) {
        SCOPED_TRACE(WideToUTF8(root));
        client().errors.clear();
        Reload(root);
        ASSERT_TRUE(Pump([] { return !client().errors.empty(); })) << "the failure was never reported";
        EXPECT_TRUE(IsAddressUnderRoot(root, UTF8ToWide(client().errors[0].second))) << client().errors[0].second;
    }
    Reload();
    ASSERT_TRUE(Command("quorvella://ready"));
}

TEST_P(RealBrowserTest, CommandsOfTheLimitPassAndOneByteMoreIsDropped)
{
    CapturingLogDestination log;
    const std::string prefix = "quorvella://big?";
    const size_t fill = kMaxBindingPayload - prefix.size();
    const std::string atLimit = "send('" + prefix + "' + 'x'.repeat(" + std::to_string(fill) + "));";
    client().messages.clear();
    // Two at the limit back to back (with no shaping, whole): the bound on
    // waiting calls holds both, each counted once at a time at what it holds.
    client().browser->GetMainFrame()->ExecuteJavaScript(
        UTF8ToWide(atLimit + atLimit + "send('" + prefix + "' + 'x'.repeat(" + std::to_string(fill + 1) + "));" +
                   "send('quorvella://after');"),
        u"quorvella", 0);
    // Three texts of 4 MiB through the page, the pipe and the parsers: on a
    // loaded machine under ASan Chromium's took over 60 s, as long as a launch.
    ASSERT_TRUE(Pump([] { return client().HasMessage("quorvella://after"); }, kBrowserLaunchMs));
    size_t big = 0;
    for (const std::string& message : client().messages)
        if (message.rfind(prefix, 0) == 0) {
            ++big;
            EXPECT_EQ(message.size(), kMaxBindingPayload);
        }
    EXPECT_EQ(big, 2u);
    for (const std::string& text : log.Texts())
        EXPECT_EQ(text.find("Page calls dropped"), std::string::npos) << text;
    EXPECT_TRUE(Pump([&] {
        return log.Contains("Script call with " + std::to_string(kMaxBindingPayload + 1) +
                            " bytes dropped: larger than " + std::to_string(kMaxBindingPayload));
    }));
}

// A page's calls held by the frame's share are the page's as it sent them:
// a run of calls, then one more and at once a navigation, sent while the
// share is spent, all reach the client, in order and before the next
// document's, none refused for the navigation's events that came behind
// them (its contexts' end, its commit). The backend draws on a share of
// the test's own, whose clock stands still until the test gives it back.
TEST_P(RealBrowserTest, CallsSentJustBeforeANavigationAllArriveUnderASpentShare)
{
    struct Case {
        const char* name;
        const char* navigation;
    };
    const Case kCases[] = {
        {"location.replace", "location.replace('index.html?next');"},
        {"reload", "location.reload();"},
    };
    auto& backend = static_cast<ThreadedBrowserBackend&>(*s_backend);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SpentShare spent(backend);
        CapturingLogDestination log;
        const uint64_t refusedBefore = backend.PageCalls().Refused();
        client().messages.clear();
        std::vector<std::string> expected;
        for (int i = 0; i < 20; ++i)
            expected.push_back("quorvella://keep?" + std::to_string(i));
        expected.push_back("quorvella://keep?last");
        client().browser->GetMainFrame()->ExecuteJavaScript(
            UTF8ToWide(std::string("for (var i = 0; i < 20; i++) send('quorvella://keep?' + i);"
                                   "send('quorvella://keep?last');") + c.navigation),
            u"quorvella", 0);
        // The browser goes on: the next document commits and sends its own
        // call, which waits behind the held ones (with everything the
        // navigation brought before it).
        ASSERT_TRUE(Pump([&] { return backend.PageCalls().Waiting() >= expected.size() + 1; }))
            << "the next document's call never came: " << backend.PageCalls().Waiting() << " waiting";
        EXPECT_TRUE(client().messages.empty()) << ::testing::PrintToString(client().messages);
        spent.GiveBack();
        ASSERT_TRUE(Command("quorvella://ready"));
        std::vector<std::string> kept;
        for (const std::string& message : client().messages)
            if (message.rfind("quorvella://keep?", 0) == 0)
                kept.push_back(message);
        EXPECT_EQ(kept, expected);
        const auto at = [&](const std::string& text) {
            return std::find(client().messages.begin(), client().messages.end(), text) - client().messages.begin();
        };
        EXPECT_LT(at("quorvella://keep?last"), at("quorvella://ready")) << ::testing::PrintToString(client().messages);
        EXPECT_EQ(backend.PageCalls().Refused(), refusedBefore);
        EXPECT_FALSE(log.Contains("refused")) << ::testing::PrintToString(log.Texts());
    }
}

// Only the top document's calls wait for the client, so a page holds one
// page's bound of calls in flight however many frames it has: two frames
// and the top document each sending two of the largest calls, with no pump
// meanwhile (a long frame), leave the top's two waiting and nothing dropped
// (six would pass the bound); the frames' are refused where they arrive.
TEST_P(RealBrowserTest, APageWithFramesHoldsOnePagesBoundOfCalls)
{
    const std::string twoLargest = "var big = 'quorvella://big?' + 'x'.repeat(" +
                                   std::to_string(kMaxBindingPayload - std::string("quorvella://big?").size()) +
                                   "); cefMessageToNative(big); cefMessageToNative(big);";
    s_pages->Write("bigframe.html", "<!doctype html><script>" + twoLargest + "</script>");
    s_pages->Write("bigframes.html", "<!doctype html><iframe src=\"bigframe.html\"></iframe>"
                                     "<iframe src=\"bigframe.html\"></iframe><script>addEventListener('load', "
                                     "function() { " + twoLargest + " });</script>");
    auto& backend = static_cast<ThreadedBrowserBackend&>(*s_backend);
    const PageCallBound& bound = backend.PageCalls();
    const uint64_t droppedBefore = bound.Dropped();
    const uint64_t refusedBefore = bound.Refused();
    // The page loads (the browser's own steps run) while its calls wait.
    SpentShare spent(backend);
    Reload(u"ms-appx-web:///bigframes.html");
    ASSERT_TRUE(Pump([&] { return bound.Refused() - refusedBefore >= 4 && bound.Waiting() >= 2; }, kBrowserLaunchMs))
        << bound.Refused() - refusedBefore << " refused, " << bound.Waiting() << " waiting";
    EXPECT_EQ(bound.Dropped(), droppedBefore);
    spent.GiveBack();
    ASSERT_TRUE(Pump([] {
        size_t big = 0;
        for (const std::string& message : client().messages)
            big += message.rfind("quorvella://big?", 0) == 0;
        return big == 2;
    }, kBrowserLaunchMs));
    EXPECT_EQ(bound.Dropped(), droppedBefore);
}

// Frames that flood the largest calls cost the front end nothing: each is
// refused where it arrives (on Chromium from its envelope, before its text is
// parsed; on WebKitGTK a sub-frame posts none), and every call of the top
// document runs, in order, while they flood.
TEST_P(RealBrowserTest, FramesFloodingTheLargestCallsLeaveTheTopDocumentsCallsWhole)
{
    constexpr int kTopCalls = 200;
    constexpr int kFrameCalls = 12;   // each frame's, of the largest size
    s_pages->Write("floodframe.html",
                   "<!doctype html><script>var big = 'quorvella://big?' + 'x'.repeat(" +
                       std::to_string(kMaxBindingPayload - std::string("quorvella://big?").size()) +
                       "); var n = 0; function f() { cefMessageToNative(big); if (++n < " +
                       std::to_string(kFrameCalls) + ") setTimeout(f, 0); } f();</script>");
    s_pages->Write("floodtop.html",
                   "<!doctype html><iframe src=\"floodframe.html\"></iframe><iframe src=\"floodframe.html\">"
                   "</iframe><iframe src=\"floodframe.html\"></iframe><script>var i = 0; function g() { "
                   "cefMessageToNative('quorvella://n?' + i); if (++i < " + std::to_string(kTopCalls) +
                       ") setTimeout(g, 0); } g();</script>");
    auto& backend = static_cast<ThreadedBrowserBackend&>(*s_backend);
    const uint64_t refusedBefore = backend.PageCalls().Refused();
    Reload(u"ms-appx-web:///floodtop.html");
    auto topCalls = [] {
        std::vector<std::string> calls;
        for (const std::string& message : client().messages)
            if (message.rfind("quorvella://n?", 0) == 0)
                calls.push_back(message);
        return calls;
    };
    ASSERT_TRUE(Pump([&] { return topCalls().size() >= static_cast<size_t>(kTopCalls); }, kBrowserLaunchMs))
        << topCalls().size() << " of the top document's " << kTopCalls << " calls";
    std::vector<std::string> expected;
    for (int i = 0; i < kTopCalls; ++i)
        expected.push_back("quorvella://n?" + std::to_string(i));
    EXPECT_EQ(topCalls(), expected);
    for (const std::string& message : client().messages)
        EXPECT_NE(message.rfind("quorvella://big?", 0), 0u) << "a frame's call ran";
    // The frames' calls were refused and counted, never run.
    EXPECT_TRUE(Pump([&] { return backend.PageCalls().Refused() - refusedBefore >= 1; }));
}

// A top page that dispatches the client's own call event with text that is
// no call (nor of the client's functions) is counted, not logged a line an
// event, and its real calls still run.
TEST_P(RealBrowserTest, CallsThePageMakesUpAreCountedNotLoggedOneByOne)
{
    constexpr int kMadeUp = 1000;
    s_pages->Write("madeup.html",
                   "<!doctype html><script>for (var i = 0; i < " + std::to_string(kMadeUp) +
                       "; ++i) document.dispatchEvent(new CustomEvent('__quorvella_call', {detail: i % 2 ? "
                       "'not a call' : 'cursor:pointer'})); cefMessageToNative('quorvella://after');</script>");
    CapturingLogDestination log;
    const auto start = std::chrono::steady_clock::now();
    Reload(u"ms-appx-web:///madeup.html");
    ASSERT_TRUE(Command("quorvella://after"));
    const auto seconds = static_cast<size_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    // Each second at most the first of a kind in full and the count of the
    // second before (WebKitGTK's side posts them; Chromium's drops them
    // where the page makes them, as no call of the client's functions).
    EXPECT_LE(log.Count("is not a call of ours"), seconds + 2) << ::testing::PrintToString(log.Texts());
    EXPECT_LT(log.Count("is not a call of ours"), static_cast<size_t>(kMadeUp / 2));
}

// WebKit's messages queue inside the client's process while the thread that
// takes them is busy, so the page's side holds its calls in flight to the
// page-call bound's bytes: past it a call is dropped where the page made it
// and counted once a call gets through, and the page's calls go on when
// the client has taken those before them.
TEST_P(RealBrowserTest, CallsPastTheBoundInFlightAreDroppedWhereThePageMakesThem)
{
    if (std::string(GetParam()->name) != "webkit")
        GTEST_SKIP() << "Chromium's calls wait in its pipe, which the client reads as they come";
    CapturingLogDestination log;
    const std::string prefix = "quorvella://big?";
    const std::string largest =
        "send('" + prefix + "' + 'x'.repeat(" + std::to_string(kMaxBindingPayload - prefix.size()) + "));";
    // Each in flight is its text and its header (kind, frame, function,
    // colon): the bound holds this many of the largest calls, not one more.
    const size_t header = std::string("c1cefMessageToNative:").size();
    const size_t held = PageCallBound::kMaxBytes / (kMaxBindingPayload + header);
    std::string script;
    for (size_t n = 0; n <= held; ++n)
        script += largest;
    // Cut where they arrive, the calls all fit the client's own bound: only
    // the page's side drops.
    CefSetPageCallShaper([](const std::string&, std::string& payload) { payload.resize(std::min<size_t>(payload.size(), 64)); });
    struct Unshape {
        ~Unshape() { CefSetPageCallShaper(nullptr); }
    } unshape;
    client().messages.clear();
    client().browser->GetMainFrame()->ExecuteJavaScript(UTF8ToWide(script + "send('quorvella://after');"),
                                                        u"quorvella", 0);
    ASSERT_TRUE(Pump([] { return client().HasMessage("quorvella://after"); }, kBrowserLaunchMs));
    const auto bigOnes = [&] {
        size_t big = 0;
        for (const std::string& message : client().messages)
            big += message.rfind(prefix, 0) == 0;
        return big;
    };
    EXPECT_EQ(bigOnes(), held);
    EXPECT_TRUE(Pump([&] { return log.Contains("Page calls dropped: 1 where the page made them"); }));
    // Answered, the calls in flight are gone: the largest goes again.
    client().browser->GetMainFrame()->ExecuteJavaScript(UTF8ToWide(largest + "send('quorvella://again');"),
                                                        u"quorvella", 0);
    ASSERT_TRUE(Pump([] { return client().HasMessage("quorvella://again"); }, kBrowserLaunchMs));
    EXPECT_EQ(bigOnes(), held + 1);
}

// A page's call is shaped where it arrives, off the main thread: the client
// receives only what the shaper left of the largest call a page may make,
// and a call of another bound function is not the shaper's.
TEST_P(RealBrowserTest, ALargeCallIsShapedWhereItArrivesOffTheMainThread)
{
    struct Shaped {
        std::mutex mutex;
        std::vector<std::string> functions;  // guarded by mutex
        bool onMain = false;                 // guarded by mutex
    };
    auto shaped = std::make_shared<Shaped>();
    const std::thread::id main = std::this_thread::get_id();
    CefSetPageCallShaper([shaped, main](const std::string& function, std::string& payload) {
        std::lock_guard<std::mutex> guard(shaped->mutex);
        shaped->functions.push_back(function);
        shaped->onMain = shaped->onMain || std::this_thread::get_id() == main;
        if (payload.rfind("quorvella://big", 0) == 0)
            payload = "quorvella://big?bytes=" + std::to_string(payload.size());
    });
    struct Unshape {
        ~Unshape() { CefSetPageCallShaper(nullptr); }
    } unshape;
    const std::string prefix = "quorvella://big?";
    const size_t fill = kMaxBindingPayload - prefix.size();
    client().messages.clear();
    client().browser->GetMainFrame()->ExecuteJavaScript(
        UTF8ToWide("send('" + prefix + "' + 'x'.repeat(" + std::to_string(fill) + ")); send('quorvella://after');"),
        u"quorvella", 0);
    ASSERT_TRUE(Pump([] { return client().HasMessage("quorvella://after"); }, kBrowserLaunchMs));
    EXPECT_TRUE(client().HasMessage("quorvella://big?bytes=" + std::to_string(kMaxBindingPayload)))
        << ::testing::PrintToString(client().messages);
    std::lock_guard<std::mutex> guard(shaped->mutex);
    EXPECT_FALSE(shaped->onMain);
    EXPECT_NE(std::find(shaped->functions.begin(), shaped->functions.end(), "cefMessageToNative"),
              shaped->functions.end())
        << ::testing::PrintToString(shaped->functions);
}

// A cheap flood meets a long frame: the page's calls keep coming while the
// main thread takes none (a second of a flood of 5,000 a second), and once
// it pumps again every one reaches the client, in order; none is dropped.
TEST_P(RealBrowserTest, CheapFloodDuringALongFrameIsTakenWhole)
{
    constexpr size_t kCalls = 5000;
    const PageCallBound& bound = static_cast<ThreadedBrowserBackend&>(*s_backend).PageCalls();
    const uint64_t droppedBefore = bound.Dropped();
    const std::string prefix = "quorvella://logMessage?level=INFO&message=flood";
    client().messages.clear();
    client().browser->GetMainFrame()->ExecuteJavaScript(
        UTF8ToWide("for (var i = 0; i < " + std::to_string(kCalls) + "; i++) send('" + prefix + "' + i);"), u"quorvella",
        0);
    // The long frame: no pump until every call has reached the client's side
    // (waiting, or dropped by the bound).
    ASSERT_TRUE(WaitUntil([&] { return bound.Waiting() + (bound.Dropped() - droppedBefore) >= kCalls; }, 60000))
        << "the page's calls never all came: " << bound.Waiting() << " waiting, "
        << bound.Dropped() - droppedBefore << " dropped";
    const auto settled = [&] {
        return bound.Waiting() == 0 && client().messages.size() + (bound.Dropped() - droppedBefore) >= kCalls;
    };
    ASSERT_TRUE(Pump(settled, 60000)) << "the client did not take the calls within 60 s: " << bound.Waiting()
                                      << " still waiting, " << client().messages.size() << " taken";
    EXPECT_EQ(bound.Dropped() - droppedBefore, 0u);
    ASSERT_EQ(client().messages.size(), kCalls);
    for (size_t i = 0; i < kCalls; ++i)
        ASSERT_EQ(client().messages[i], prefix + std::to_string(i));
}

TEST_P(RealBrowserTest, KeysReachThePageWithTheirKeyAndCode)
{
    struct Case {
        const char* name;
        int virtualKey;
        char16_t character;   // the window's character message after the press; 0: none
        const char* key;      // e.key, as encodeURIComponent writes it
        const char* code;
        const char* after;    // what the key does on the page, or null
    };
    const Case kCases[] = {
        {"letter", 0x41, u'a', "a", "KeyA", nullptr},
        {"Enter", 0x0D, u'\r', "Enter", "Enter", nullptr},
        {"ArrowRight", 0x27, 0, "ArrowRight", "ArrowRight", nullptr},
        {"Tab moves the focus", 0x09, u'\t', "Tab", "Tab", "quorvella://focus?b2"},
        {"Space presses the focused button", 0x20, u' ', "%20", "Space", "quorvella://click?b1"},
        {"Escape", 0x1B, 0, "Escape", "Escape", nullptr},
    };
    Reload(u"ms-appx-web:///keys.html");
    ASSERT_TRUE(Command("quorvella://keyspage"));
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    host->SetFocus(true);
    host->SendFocusEvent(true);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        client().browser->GetMainFrame()->ExecuteJavaScript(
            u"document.getElementById('b1').focus(); send('quorvella://reset');", u"quorvella", 0);
        ASSERT_TRUE(Command("quorvella://reset"));
        client().messages.clear();
        CefKeyEvent key;
        key.type = KEYEVENT_RAWKEYDOWN;
        key.windows_key_code = c.virtualKey;
        host->SendKeyEvent(key);
        if (c.character) {
            CefKeyEvent character;
            character.type = KEYEVENT_CHAR;
            character.windows_key_code = c.character;
            host->SendKeyEvent(character);
        }
        key.type = KEYEVENT_KEYUP;
        host->SendKeyEvent(key);
        const std::string fields = std::string("&key=") + c.key + "&code=" + c.code;
        const std::string down = "quorvella://key?t=keydown" + fields;
        const std::string up = "quorvella://key?t=keyup" + fields;
        ASSERT_TRUE(Command(up)) << ::testing::PrintToString(client().messages);
        // The press comes first, once.
        std::vector<std::string> keys;
        for (const std::string& message : client().messages)
            if (message.rfind("quorvella://key?", 0) == 0)
                keys.push_back(message);
        EXPECT_EQ(keys, (std::vector<std::string>{down, up}));
        if (c.after) {
            EXPECT_TRUE(Command(c.after)) << ::testing::PrintToString(client().messages);
        }
    }
}

TEST_P(RealBrowserTest, LocalPageSeesTheOriginOfItsBackend)
{
    // Chromium's headless shell takes no scheme of the client's: it serves
    // local pages under an https host, which WebKitGTK cannot intercept, so
    // each backend's pages see their own origin (the README says what a
    // page may rely on). Within one backend every local page shares it.
    const char* expected =
        std::string(GetParam()->name) == "chromium" ? "https://appx.invalid" : "ms-appx-web://";
    Reload(u"ms-appx-web:///query.html");
    EXPECT_TRUE(Command(std::string("quorvella://origin?") + expected)) << ::testing::PrintToString(client().messages);
}

// A front end that lays out from the screen gets one layout on both
// backends: the screen is the window, at (0,0), and the window's outer size
// its inner one.
TEST_P(RealBrowserTest, LocalPageSeesTheWindowAsItsScreen)
{
    Reload(u"ms-appx-web:///screen.html");
    const std::string size = std::to_string(client().viewWidth) + "x" + std::to_string(client().viewHeight);
    EXPECT_TRUE(Command("quorvella://screen?" + size + "&avail=" + size + "&outer=" + size + "&inner=" + size +
                        "&at=0,0"))
        << ::testing::PrintToString(client().messages);
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    host->SendMouseClickEvent(CefMouseEvent{300, 200, 0}, MBT_LEFT, false, 1);
    host->SendMouseClickEvent(CefMouseEvent{300, 200, 0}, MBT_LEFT, true, 1);
    EXPECT_TRUE(Command("quorvella://press?screen=300,200&client=300,200")) << ::testing::PrintToString(client().messages);
}

// What the README tells a front end a local page sees on each backend.
TEST_P(RealBrowserTest, LocalPageSeesWhatTheReadmeSaysOfItsBackend)
{
    struct Case {
        const char* backend;
        const char* href;
        const char* fullAddressFetch;   // fetch('ms-appx-web:///present.txt')
        const char* cookie;             // whether a cookie the page sets is kept
    };
    const Case kCases[] = {
        {"chromium", "https://appx.invalid/index.html", "error", "true"},
        {"webkit", "ms-appx-web:///index.html", "ok", "false"},
    };
    for (const Case& c : kCases) {
        if (std::string(GetParam()->name) != c.backend)
            continue;
        client().browser->GetMainFrame()->ExecuteJavaScript(
            u"document.cookie='k=v';send('quorvella://sees?' + location.href + '&cookie=' +"
            u"(document.cookie.indexOf('k=v') >= 0) + '&storage=' + (localStorage.setItem('k', 'v'),"
            u"localStorage.getItem('k') === 'v'));tryFetch('present.txt');tryFetch('ms-appx-web:///present.txt');",
            u"quorvella", 0);
        EXPECT_TRUE(Command(std::string("quorvella://sees?") + c.href + "&cookie=" + c.cookie + "&storage=true"))
            << ::testing::PrintToString(client().messages);
        EXPECT_TRUE(Command("quorvella://fetch?present.txt=ok"));
        EXPECT_TRUE(Command(std::string("quorvella://fetch?ms-appx-web:///present.txt=") + c.fullAddressFetch))
            << ::testing::PrintToString(client().messages);
    }
}

TEST_P(RealBrowserTest, ViewDrawsAtFullSizeAfterShrinkHideShowGrow)
{
    // A frame of a new size waits on the shell's compositor: under the
    // thread sanitizer on a machine loaded past its cores, the first one
    // took over 10 s once.
    Reload(u"ms-appx-web:///paint.html");
    ASSERT_TRUE(Command("quorvella://painted"));
    CefRefPtr<CefBrowserHost> host = client().browser->GetHost();
    client().viewWidth = 200;
    client().viewHeight = 150;
    host->WasResized();
    ASSERT_TRUE(Pump([] { return !client().paints.empty() && client().paints.back().width == 200; }));
    host->WasHidden(true);
    host->WasHidden(false);
    client().viewWidth = 400;
    client().viewHeight = 300;
    host->WasResized();
    // The bottom-right corner holds the half-transparent white block.
    const std::vector<int> kCorner = {128, 128, 128, 128};
    EXPECT_TRUE(Pump([&] {
        const auto& paints = client().paints;
        return !paints.empty() && paints.back().width == 400 && paints.back().height == 300 &&
               Near(PixelAt(paints.back(), 399, 299), kCorner, 1);
    })) << "the grown view is not drawn at its full size";
    // Asked for, a frame comes even when nothing changed.
    const size_t count = client().paints.size();
    host->Invalidate(PET_VIEW);
    EXPECT_TRUE(Pump([&] { return client().paints.size() > count; }));
}

INSTANTIATE_TEST_SUITE_P(Chromium, RealBrowserTest, ::testing::Values(&kChromium),
                         [](const auto&) { return std::string("chromium"); });
INSTANTIATE_TEST_SUITE_P(WebKit, RealBrowserTest, ::testing::Values(&kWebKit),
                         [](const auto&) { return std::string("webkit"); });

// A shell that stops reading its pipe: the client's calls never wait on it,
// and it counts as dead (killed and restarted once). A backend of its own,
// as the restart is the one a backend allows.
TEST(RealBrowserPipeTest, ShellThatStopsReadingIsRestartedOnce)
{
    if (CdpBrowser::FindBinary().empty())
        GTEST_SKIP() << "chromium-headless-shell is not installed (scripts/setup installs it)";
    TempFolder pages;
    pages.Write("index.html", kPage);
    auto backend = std::make_shared<CdpBrowser>();
    auto client = std::make_shared<TestBrowserClient>();
    ASSERT_TRUE(backend->Initialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>()));
    backend->RegisterSchemeHandlerFactory(u"ms-appx-web", u"tests",
                                          std::make_shared<FileSchemeHandlerFactory>(pages.Path()));
    ASSERT_TRUE(backend->CreateBrowser(CefWindowInfo{}, client, u"ms-appx-web:///index.html", CefBrowserSettings{}));
    // Each wait here is on a launch of the shell: its first and its restart.
    auto pump = [&](auto condition) {
        return WaitUntil(
            [&] {
                backend->DoMessageLoopWork();
                return condition();
            },
            kBrowserLaunchMs);
    };
    ASSERT_TRUE(pump([&] { return client->browser && client->HasMessage("quorvella://ready"); }))
        << "the shell never came" << Within(kBrowserLaunchMs);

    CapturingLogDestination log;
    backend->FreezeBrowserProcess();
    // Far more than the pipe holds: each call returns at once.
    const std::u16string big(64 * 1024, u'x');
    for (int i = 0; i < 64 && client->browser; ++i) {
        client->browser->GetMainFrame()->ExecuteJavaScript(u"var s='" + big + u"';", u"quorvella", 0);
        backend->DoMessageLoopWork();
    }
    client->messages.clear();
    ASSERT_TRUE(pump([&] { return client->closedCount == 1; }))
        << "the stuck shell never counted as dead" << Within(kBrowserLaunchMs);
    EXPECT_TRUE(log.Contains("Browser ended unexpectedly; restarting it on ms-appx-web:///index.html"));
    EXPECT_TRUE(pump([&] { return client->createdCount == 2 && client->HasMessage("quorvella://ready"); }))
        << "the shell was not restarted" << Within(kBrowserLaunchMs);
    backend->Shutdown();
}

// The web view over each real backend: messages sent while the front end's
// page loads wait for its document and all arrive, in order.
class RealWebViewTest : public ::testing::TestWithParam<const RealBackend*> {
protected:
    // Each row's WebViewStop has ended its browser, however the row ended.
    void TearDown() override { EXPECT_TRUE(NothingOfTheBrowserLeftRunning()); }
};

// Stops the web view and its browser however a test ends: a failed
// assertion returns early, and a browser left running would call the
// host's callbacks, which hold the finished test's locals, in the next
// test. Declared after those locals, so it runs before they go.
struct WebViewStop {
    WebViewStop() = default;
    WebViewStop(const WebViewStop&) = delete;
    WebViewStop& operator=(const WebViewStop&) = delete;
    ~WebViewStop()
    {
        UIWebViewImplCEF::Shutdown();
        SetWebViewHost({});
        SetWebViewFrontEndRoot(ParseRootAddress(""));
        CefShutdown();
        CefSetBackend(nullptr);
    }
};

TEST_P(RealWebViewTest, MessagesSentDuringTheLoadArriveInOrder)
{
    const RealBackend& kind = *GetParam();
    const std::string missing = kind.missing();
    if (!missing.empty())
        GTEST_SKIP() << kind.name << ": " << missing << " (scripts/setup installs it)";
    TempFolder pages;
    pages.Write("index.html", kPage);
    pages.Write("splash.html", "<!doctype html><p>splash</p>");
    std::shared_ptr<BrowserBackend> backend = kind.make(pages.Path() + "/bin");
    CefSetBackend(backend);
    CefInitialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>(), nullptr);
    CefRegisterSchemeHandlerFactory(u"ms-appx-web", u"tests", std::make_shared<FileSchemeHandlerFactory>(pages.Path()));
    std::vector<std::string> commands;
    WebViewHost host;
    host.handleProtocolCommand = [&](const std::string& c) { commands.push_back(c); };
    SetWebViewHost(std::move(host));
    const WebViewStop stop;
    loadURL(u"ms-appx-web:///index.html");
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        messageToWebView(UTF8ToWide(std::to_string(i)));
        expected.push_back("quorvella://echo?" + std::to_string(i));
    }
    const bool all = WaitUntil(
        [&] {
            CefDoMessageLoopWork();
            size_t echoes = 0;
            for (const std::string& c : commands)
                echoes += c.rfind("quorvella://echo?", 0) == 0;
            return echoes >= expected.size();
        },
        kBrowserLaunchMs);
    std::vector<std::string> echoes;
    for (const std::string& c : commands)
        if (c.rfind("quorvella://echo?", 0) == 0)
            echoes.push_back(c);
    EXPECT_TRUE(all) << "the page's echoes did not all come" << Within(kBrowserLaunchMs);
    EXPECT_EQ(echoes, expected);
}

namespace {

// A still clock for the main thread's frame share: spent, it never pays
// back, so no outside work (the page's calls) runs while it is set; the
// browser's own steps are not held by it.
class HeldFrameShare {
public:
    HeldFrameShare()
    {
        FrameShare::Main().Clock().Override(&m_still);
        FrameShare::Main().LeftMs(m_still.GetTimeMs());   // a clock that went back owes nothing
        FrameShare::Main().Charge(2 * FrameBudget::kOutsideWorkMs);
    }
    ~HeldFrameShare() { FrameShare::Main().Clock().Override(nullptr); }
    HeldFrameShare(const HeldFrameShare&) = delete;
    HeldFrameShare& operator=(const HeldFrameShare&) = delete;

private:
    struct Still final : OSATimeProvider {
        uint64_t GetTimeMs() override { return 1000; }
    } m_still;
};

}  // namespace

// The client's wait is not the browser's: a load while the frame's share is
// spent (outside work ahead of it) is not reported failed by the load's
// bound however long the share holds the page's calls (the load's own steps
// are not held), and the page's command comes once the share is back.
TEST_P(RealWebViewTest, LoadHeldByTheClientIsNotReportedFailed)
{
    const RealBackend& kind = *GetParam();
    const std::string missing = kind.missing();
    if (!missing.empty())
        GTEST_SKIP() << kind.name << ": " << missing << " (scripts/setup installs it)";
    TestApplication app;
    TempFolder pages;
    pages.Write("index.html", "<!doctype html><script>cefMessageToNative('quorvella://here');</script>");
    std::shared_ptr<BrowserBackend> backend = kind.make(pages.Path() + "/bin");
    CefSetBackend(backend);
    CefInitialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>(), nullptr);
    CefRegisterSchemeHandlerFactory(u"ms-appx-web", u"tests", std::make_shared<FileSchemeHandlerFactory>(pages.Path()));
    std::vector<std::string> commands, failures;
    WebViewHost host;
    host.handleProtocolCommand = [&](const std::string& c) { commands.push_back(c); };
    host.navigationFailed = [&](const std::u16string& url, int code, const std::u16string&) {
        failures.push_back(std::to_string(code) + " " + WideToUTF8(url));
    };
    SetWebViewHost(std::move(host));
    const WebViewStop stop;
    loadURL(u"ms-appx-web:///index.html");
    // The browser has come and been asked for the page.
    ASSERT_TRUE(WaitUntil(
        [] {
            CefDoMessageLoopWork();
            return UIWebViewImplCEF::Instance()->HasBrowser();
        },
        kBrowserLaunchMs))
        << "the browser never came" << Within(kBrowserLaunchMs);
    {
        HeldFrameShare held;
        // Past WebKit's bound on a load: the pump goes on, the share does not.
        const uint32_t holdMs =
            static_cast<uint32_t>(std::chrono::milliseconds(WebKitBrowser::kLoadBound).count()) + 1000;
        EXPECT_FALSE(WaitUntil(
            [&] {
                CefDoMessageLoopWork();
                return !failures.empty();
            },
            holdMs))
            << "reported failed while the client held the load: " << ::testing::PrintToString(failures);
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            CefDoMessageLoopWork();
            return std::find(commands.begin(), commands.end(), "quorvella://here") != commands.end();
        },
        kBrowserAnswerMs))
        << "the page never came once the client took it up" << Within(kBrowserAnswerMs);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// A front end the browser refuses outright, as the first page after its
// start, still fails with a report (WebKitGTK reports nothing of its own for
// it), and so does a local one that is missing: the client shows the offline
// page rather than an empty window, and that page loads after the one report.
TEST_P(RealWebViewTest, FrontEndRefusedOnTheFirstLoadIsReportedAsAFailure)
{
    const RealBackend& kind = *GetParam();
    const std::string missing = kind.missing();
    if (!missing.empty())
        GTEST_SKIP() << kind.name << ": " << missing << " (scripts/setup installs it)";
    TestApplication app;
    struct Case {
        const char* name;
        const char16_t* frontEnd;
        const char16_t* origin;   // the front end's origin, as the client sets it
        const char* failure;      // as the client hears it: code, text, address
    };
    const Case kCases[] = {
        {"unsafe port", u"https://127.0.0.1:9/", u"https://127.0.0.1:9",
         "-312 net::ERR_UNSAFE_PORT https://127.0.0.1:9/"},
        {"missing local page", u"ms-appx-web:///nosuch/index.html", u"",
         "-6 net::ERR_FILE_NOT_FOUND ms-appx-web:///nosuch/index.html"},
    };
    const std::u16string offline = u"ms-appx-web:///nointernet.html";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFolder pages;
        pages.Write("splash.html", "<!doctype html><p>splash</p>");
        pages.Write("nointernet.html", "<!doctype html><p>offline</p>");
        std::shared_ptr<BrowserBackend> backend = kind.make(pages.Path() + "/bin");
        CefSetBackend(backend);
        CefInitialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>(), nullptr);
        CefRegisterSchemeHandlerFactory(u"ms-appx-web", u"tests",
                                        std::make_shared<FileSchemeHandlerFactory>(pages.Path()));
        std::vector<std::string> failures;
        std::vector<std::string> loads;
        WebViewHost host;
        // As the scene does: a failure sends the view to the offline page.
        host.navigationFailed = [&](const std::u16string& url, int code, const std::u16string& text) {
            failures.push_back(std::to_string(code) + " " + WideToUTF8(text) + " " + WideToUTF8(url));
            loadURL(offline);
        };
        host.navigationComplete = [&](const std::u16string& url) { loads.push_back(WideToUTF8(url)); };
        SetWebViewHost(std::move(host));
        const WebViewStop stop;
        SetWebViewFrontEndRoot(ParseRootAddress(WideToUTF8(c.origin)));
        // As the client starts: a first message starts the browser on the
        // start page, then the front end is loaded and the view shown.
        messageToWebView(u"{\"type\": \"controllerAssignment\", \"players\": []}");
        loadURL(c.frontEnd);
        show();
        EXPECT_TRUE(WaitUntil(
            [&] {
                CefDoMessageLoopWork();
                return std::find(loads.begin(), loads.end(), WideToUTF8(offline)) != loads.end();
            },
            kBrowserLaunchMs))
            << "the offline page did not load" << Within(kBrowserLaunchMs);
        EXPECT_EQ(failures, std::vector<std::string>{c.failure});
    }
}

// The offline page is headed by the failure the client reports, not by the
// address alone, and its "Try again" brings the front end and its commands
// back. The failure reaches the page on the client's own road: the web view
// reports the browser's code, the client's message carries it, and the
// client's own offline page reads it; a probe appended to that page reports
// its text and presses its button. The host does with a failure and with
// the page's command what the scene does.
TEST_P(RealWebViewTest, OfflinePageNamesTheFailureAndTryAgainBringsTheFrontEndBack)
{
    const RealBackend& kind = *GetParam();
    const std::string missing = kind.missing();
    if (!missing.empty())
        GTEST_SKIP() << kind.name << ": " << missing << " (scripts/setup installs it)";
    TestApplication app;
    TempFolder pages;
    pages.Write("splash.html", "<!doctype html><p>splash</p>");
    std::ifstream source(std::string(QV_SOURCE_DIR) + "/app/client/nointernet.html");
    std::stringstream offlineText;
    offlineText << source.rdbuf();
    std::string offlinePage = offlineText.str();
    const size_t end = offlinePage.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    // The probe also says whether "Try again" is where the first paint put it.
    offlinePage.insert(end,
                       "<script>(function(){var real=window.messageFromNative;"
                       "function at(){var r=document.getElementById('retry').getBoundingClientRect();"
                       "return r.left+','+r.top;}var first=at();window.messageFromNative=function(t){"
                       "if(t==='press'){document.getElementById('retry').click();return;}real(t);"
                       "if(t.indexOf('lastNavigationFail')>=0)cefMessageToNative('quorvella://text?'+"
                       "document.body.innerText.replace(/\\s+/g,' ')+' |retry '+(at()===first?'stayed':"
                       "'moved from '+first+' to '+at()));};})();"
                       "</script>\n");
    pages.Write("nointernet.html", offlinePage);
    const std::string frontEnd = "<!doctype html><script>cefMessageToNative('quorvella://front');</script>";
    const std::string unreadable = pages.Write("unreadable.html", frontEnd);
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    struct Case {
        const char* name;
        const char16_t* root;
        const char16_t* origin;
        std::string failure;               // as the client hears it: code, text, address
        const char* says;                  // in the page's text
        std::vector<std::string> mustNot;  // nowhere in it
        std::function<void()> mend;        // before the press; null: the retry fails again
        bool browserStops = false;         // the front end loads, then its browser ends for good
        bool loadStalls = false;           // its web process paused through the load (WebKitGTK)
    };
    const Case kCases[] = {
        {"missing", u"ms-appx-web:///missing.html", u"", "-6 net::ERR_FILE_NOT_FOUND ms-appx-web:///missing.html",
         "Front end page not found", {"cannot be read", "start the client again"},
         [&] { pages.Write("missing.html", frontEnd); }},
        {"unreadable", u"ms-appx-web:///unreadable.html", u"",
         "-10 net::ERR_ACCESS_DENIED ms-appx-web:///unreadable.html", "Front end page cannot be read", {"not found"},
         [&] { chmod(unreadable.c_str(), 0600); }},
        // A page that is there, loading past the backend's bound (a loaded
        // machine): a time-out, not a missing page, and the retry brings it.
        {"timed out", u"ms-appx-web:///front.html", u"", "-7 net::ERR_TIMED_OUT ms-appx-web:///front.html",
         "Front end took too long to load", {"not found", "start the client again"}, [] {}, false, true},
        {"unreachable", u"https://127.0.0.1:9/", u"https://127.0.0.1:9",
         "-312 net::ERR_UNSAFE_PORT https://127.0.0.1:9/", "Cannot reach Quorvella", {"Front end page"}, nullptr},
        // The first end restarts the browser on its page; the second is the client's to tell.
        {"browser stopped", u"ms-appx-web:///front.html", u"",
         "-2 " + WideToUTF8(kBrowserStoppedFailure) + " ms-appx-web:///front.html", "The browser stopped",
         {"not found"}, [] {}, true},
    };
    pages.Write("front.html", frontEnd);
    std::shared_ptr<BrowserBackend> backend = kind.make(pages.Path() + "/bin");
    CefSetBackend(backend);
    CefInitialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>(), nullptr);
    CefRegisterSchemeHandlerFactory(u"ms-appx-web", u"tests", std::make_shared<FileSchemeHandlerFactory>(pages.Path()));
    const bool canMakeUnreadable = access(unreadable.c_str(), R_OK) != 0 || ServeLocalPagesWithoutReadOverride();
    const std::u16string offline = u"ms-appx-web:///nointernet.html";
    std::u16string root;
    std::vector<std::string> failures, commands;
    // The offline page's own failures: none is expected. The scene meets
    // one with its own message and nothing more (no page can say it), so
    // the host ends there too: the row's wait ends at once, naming it.
    std::vector<std::string> offlineFailures;
    struct Failure {
        int code = 0;
        std::u16string text, url;
    } last;
    WebViewHost host;
    host.navigationFailed = [&](const std::u16string& url, int code, const std::u16string& text) {
        if (url == offline && text != kBrowserStoppedFailure) {
            offlineFailures.push_back(std::to_string(code) + " " + WideToUTF8(text));
            return;
        }
        failures.push_back(std::to_string(code) + " " + WideToUTF8(text) + " " + WideToUTF8(url));
        last = {code, text, url};
        loadURL(offline);
    };
    host.navigationComplete = [&](const std::u16string& url) {
        if (url == offline)
            messageToWebView(BuildLastNavigationFail(last.code, last.text, last.url));
    };
    host.handleProtocolCommand = [&](const std::string& command) {
        commands.push_back(command);
        if (command == "quorvella://retryFrontEnd")
            loadURL(root);
    };
    SetWebViewHost(std::move(host));
    const WebViewStop stop;
    // The first wait is on the browser's launch, and a mended front end's
    // load comes from the browser restarted after its end.
    auto pumpUntil = [&](const std::function<bool()>& done) {
        return WaitUntil(
            [&] {
                CefDoMessageLoopWork();
                return done();
            },
            kBrowserLaunchMs);
    };
    auto countOf = [&](const std::string& prefix) {
        return std::count_if(commands.begin(), commands.end(),
                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    auto lastText = [&] {
        std::string text;
        for (const std::string& c : commands)
            if (c.rfind("quorvella://text?", 0) == 0)
                text = c;
        return text;
    };
    bool started = false;
    // The stalled load's bound, moved by the test.
    StillLoadClock stillClock;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && !canMakeUnreadable)
            continue;   // nothing to show where no page can be made unreadable
        if (c.loadStalls && std::string(kind.name) != "webkit")
            continue;   // the stall is WebKitGTK's web process paused; Chromium's bound has a row of its own
        root = c.root;
        SetWebViewFrontEndRoot(ParseRootAddress(WideToUTF8(c.origin)));
        failures.clear();
        offlineFailures.clear();
        commands.clear();
        if (!started) {
            // As the client starts: a first message starts the browser on the
            // start page, then the front end is loaded and the view shown.
            messageToWebView(u"{\"type\": \"controllerAssignment\", \"players\": []}");
            loadURL(root);
            show();
            started = true;
        } else if (c.loadStalls) {
            // Paused before the load is asked for and through its bound, on a
            // clock of the test's, then let go before the renderer's answer
            // is due: a renderer that was only slow answers, and the load is
            // reported timed out (the offline page needs the web process).
            kind.setLoadClock(*backend, stillClock.Clock());
            CapturingLogDestination bound;
            // Let go by their ids, as a renderer ended meanwhile may have
            // left another to a new parent, and however the row ends.
            std::optional<PausedPageProcesses> paused(std::in_place);
            ASSERT_TRUE(paused->Any()) << "no web process to pause";
            loadURL(root);
            stillClock.WalkTo(std::chrono::duration_cast<std::chrono::milliseconds>(LoadBound::kBound) +
                                  std::chrono::milliseconds(1000),
                              [] { CefDoMessageLoopWork(); });
            const bool passed = pumpUntil([&] { return bound.Contains("Gave up waiting for"); });
            paused.reset();
            ASSERT_TRUE(passed) << "the stalled load's bound never passed" << Within(kBrowserLaunchMs);
            const bool failed = pumpUntil([&] { return !failures.empty(); });
            // The later rows' loads are bound as the client's are.
            kind.setLoadClock(*backend, nullptr);
            ASSERT_TRUE(failed) << "the stalled load was not given up" << Within(kBrowserLaunchMs);
        } else {
            loadURL(root);
        }
        if (c.browserStops) {
            ASSERT_TRUE(pumpUntil([&] { return countOf("quorvella://front") > 0; }))
            << "the front end never loaded" << Within(kBrowserLaunchMs);
            for (int end = 0; end < 2 && failures.empty(); ++end) {
                const auto loaded = countOf("quorvella://front");
                kind.kill(*backend);
                ASSERT_TRUE(pumpUntil([&] { return countOf("quorvella://front") > loaded || !failures.empty(); }))
                    << "the browser's end was neither restarted nor told" << Within(kBrowserLaunchMs);
            }
            // The front end's commands so far were before its end.
            commands.erase(std::remove(commands.begin(), commands.end(), "quorvella://front"), commands.end());
        }
        ASSERT_TRUE(pumpUntil([&] { return countOf("quorvella://text?") > 0 || !offlineFailures.empty(); }) &&
                    offlineFailures.empty())
            << "the offline page never told" << Within(kBrowserLaunchMs) << "; failures "
            << ::testing::PrintToString(failures) << ", the offline page's "
            << ::testing::PrintToString(offlineFailures) << ", commands " << ::testing::PrintToString(commands);
        EXPECT_EQ(failures, std::vector<std::string>{c.failure});
        const std::string text = lastText();
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        for (const std::string& absent : c.mustNot)
            EXPECT_EQ(text.find(absent), std::string::npos) << text;
        EXPECT_NE(text.find(" |retry stayed"), std::string::npos) << text;
        EXPECT_NE(text.find("Try again"), std::string::npos) << text;
        if (c.mend)
            c.mend();
        messageToWebView(u"press");
        ASSERT_TRUE(pumpUntil([&] { return countOf("quorvella://retryFrontEnd") > 0; }))
            << "the press never came" << Within(kBrowserLaunchMs);
        if (c.mend) {
            // The front end is back, and so are its commands.
            EXPECT_TRUE(pumpUntil([&] { return countOf("quorvella://front") > 0; }))
                << "the front end did not come back" << Within(kBrowserLaunchMs) << ": "
                << ::testing::PrintToString(commands);
            EXPECT_EQ(failures.size(), 1u);
        } else {
            // The same failure again, and the offline page again.
            EXPECT_TRUE(pumpUntil([&] { return countOf("quorvella://text?") > 1 || !offlineFailures.empty(); }) &&
                        offlineFailures.empty())
                << "the offline page did not tell again" << Within(kBrowserLaunchMs) << ": "
                << ::testing::PrintToString(commands);
            EXPECT_EQ(failures, (std::vector<std::string>{c.failure, c.failure}));
        }
        if (c.browserStops) {
            // Ended again and again, with a Try again between: each time the
            // offline page and its way back, never a window without a page.
            for (size_t again = 1; again <= 2; ++again) {
                SCOPED_TRACE("end number " + std::to_string(2 + again));
                const auto texts = countOf("quorvella://text?");
                const auto fronts = countOf("quorvella://front");
                const auto retries = countOf("quorvella://retryFrontEnd");
                kind.kill(*backend);
                ASSERT_TRUE(pumpUntil([&] { return countOf("quorvella://text?") > texts; }))
                    << "the offline page never came back: " << ::testing::PrintToString(failures);
                EXPECT_EQ(failures.size(), 1 + again);
                EXPECT_EQ(failures.back(), c.failure);
                EXPECT_NE(lastText().find(c.says), std::string::npos) << lastText();
                messageToWebView(u"press");
                ASSERT_TRUE(pumpUntil([&] { return countOf("quorvella://retryFrontEnd") > retries; }))
                    << "the press never came";
                EXPECT_TRUE(pumpUntil([&] { return countOf("quorvella://front") > fronts; }))
                    << "Try again did not bring the front end back";
            }
        }
    }
    chmod(unreadable.c_str(), 0600);
}

INSTANTIATE_TEST_SUITE_P(Chromium, RealWebViewTest, ::testing::Values(&kChromium),
                         [](const auto&) { return std::string("chromium"); });
INSTANTIATE_TEST_SUITE_P(WebKit, RealWebViewTest, ::testing::Values(&kWebKit),
                         [](const auto&) { return std::string("webkit"); });

// What WebKitGTK's sandbox leaves per web process: only this process's
// folders go, and nothing a link inside the runtime folder points at.
TEST(WebKitSandboxFolders, OnlyThisProcesssFoldersAreRemoved)
{
    TempFolder runtime;
    TempFolder elsewhere;
    elsewhere.Write("keep.txt", "not WebKit's");
    struct Case {
        const char* name;
        bool removed;
    };
    const Case kCases[] = {
        {"webkit-4242-4", true},     {"webkit-4242-16", true},  {"webkit-42424-4", false},
        {"webkit-4243-4", false},    {"webkit-4242-", false},   {"webkit-4242-4x", false},
        {"other-4242-4", false},
    };
    for (const Case& c : kCases)
        runtime.Write(std::string(".flatpak/") + c.name + "/bwrapinfo.json", "{}");
    (void)!symlink(elsewhere.Path().c_str(), (runtime.Path() + "/.flatpak/webkit-4242-7").c_str());
    WebKitBrowser::RemoveSandboxFolders(runtime.Path(), 4242);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        struct stat info {};
        EXPECT_EQ(stat((runtime.Path() + "/.flatpak/" + c.name).c_str(), &info) != 0, c.removed);
    }
    struct stat info {};
    EXPECT_EQ(stat((elsewhere.Path() + "/keep.txt").c_str(), &info), 0) << "a file behind a link was removed";
}

namespace {

// The front end: its inline script asks for its start (initFrontEnd) before
// its load ends, and it says when the start's answer (init) has come.
const char kInlineInitFrontEnd[] = R"(<!doctype html><script>
function messageFromNative(t) {
  if (t.indexOf('"type":"init"') >= 0 || t.indexOf('"type": "init"') >= 0)
    cefMessageToNative('quorvella://logMessage?level=INFO&message=front%20end%20has%20its%20init');
}
cefMessageToNative('quorvella://initFrontEnd_783j9io');
</script>)";

// The offline page's part in it: "press" is its Try again.
const char kOfflinePageTryAgain[] = R"(<!doctype html><script>
function messageFromNative(t) { if (t === 'press') cefMessageToNative('quorvella://retryFrontEnd'); }
</script>)";

// How the client comes to offer Try again before the front end shows.
enum class Road {
    kOfflinePage,    // the front end is missing: the offline page and its button
    kNoPageAtAll,    // the offline page is missing too: the client's own message
    // The front end showed, then its renderer stopped answering, and the
    // client's next load met it:
    kStuckRenderer,         // a document the renderer was handed (its response came)
    kStuckBeforeResponse,   // a document whose server never answers
    kStuckOnOfflinePage,    // a missing page, whose offline page the renderer never shows
};

struct TryAgainCase {
    const char* name;
    Road road;
    const char* code;   // the client's own message's, empty where the offline page shows
};

// The client as it runs, over each real backend: the scene, its command
// dispatcher and the web view as the client wires them, local pages served
// from a folder of the test's. Each case a scene and a browser of its own.
class RealClientTest : public ClientWebViewSceneTest,
                       public ::testing::WithParamInterface<std::tuple<const RealBackend*, TryAgainCase>> {
protected:
    void SetUp() override
    {
        const RealBackend& kind = *std::get<0>(GetParam());
        const std::string missing = kind.missing();
        if (!missing.empty())
            GTEST_SKIP() << kind.name << ": " << missing << " (scripts/setup installs it)";
        ClientWebViewSceneTest::SetUp();
        savedRoot = QuorvellaScene::GetFrontEndRoot();
        QuorvellaScene::SetFrontEndRoot(ParseRootAddress(WideToUTF8(kRoot)));
        QuorvellaScene::SetConnectivityTests({[] { return true; }, [](const std::u16string&) { return true; },
                                              [](const std::u16string&) { return true; }});
        backend = kind.make(pages.Path() + "/bin");
        kind.setLoadClock(*backend, clock.Clock());
        InstallWebView(backend);
        CefRegisterSchemeHandlerFactory(u"ms-appx-web", u"tests",
                                        std::make_shared<FileSchemeHandlerFactory>(pages.Path()));
    }
    void TearDown() override
    {
        if (!backend)
            return;
        ClientWebViewSceneTest::TearDown();
        SetWebViewFrontEndRoot(ParseRootAddress(""));
        QuorvellaScene::SetFrontEndRoot(savedRoot);
        // The client's own message drew with the engine's program states,
        // whose cache only the Director's end empties: this process's
        // Director never ends, and the states would outlive the cache.
        engine2d::GLProgramState::destroyCache();
        EXPECT_TRUE(NothingOfTheBrowserLeftRunning());
    }
    // The browser's pump and the scene's turn until the condition holds;
    // each wait may span a browser's launch.
    static ::testing::AssertionResult PumpUntil(const std::function<bool()>& done, const char* what)
    {
        if (WaitUntil(
                [&] {
                    CefDoMessageLoopWork();
                    RunQueued();
                    return done();
                },
                kBrowserLaunchMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << what << Within(kBrowserLaunchMs);
    }
    // The log's lines for a failure, the controllers' own left out.
    static std::string Lines(CapturingLogDestination& log)
    {
        std::string lines;
        for (const std::string& line : log.Texts())
            if (line.rfind("SDL", 0) != 0)
                lines += line + "\n";
        return lines;
    }
    static bool MessageShown()
    {
        QuorvellaScene* scene = QuorvellaScene::GetInstance();
        return scene && scene->BrowserMessage() && scene->BrowserMessage()->Shown();
    }

    static inline const std::u16string kRoot = u"ms-appx-web:///front.html";
    // The offline page's address, and where the local scheme serves it from.
    static inline const std::string kOfflinePath = "Assets/Resources/nointernet.html";
    static inline const std::string kOfflineFile = "nointernet.html";
    TestApplication app;
    MessageWindow window;
    TempFolder pages;
    StillLoadClock clock;
    std::shared_ptr<BrowserBackend> backend;
    RootAddress savedRoot;
};

}  // namespace

// Try again, from the offline page or from the client's own message, brings
// the front end back with its commands counted from its document's commit:
// the start its inline script asks for is taken, not refused as suspended,
// and its answer reaches the page. A renderer that stopped answering once
// its page was ready is met at the first bound with the client's own words
// (the offline page could not load in it either), and their Try again ends
// that browser and starts a new one.
TEST_P(RealClientTest, TryAgainBringsTheFrontEndBackHeardFromItsFirstScript)
{
    const TryAgainCase& c = std::get<1>(GetParam());
    pages.Write("splash.html", "<!doctype html><p>splash</p>");
    const bool stuck = c.road == Road::kStuckRenderer || c.road == Road::kStuckBeforeResponse ||
                       c.road == Road::kStuckOnOfflinePage;
    if (stuck)
        pages.Write("front.html", kInlineInitFrontEnd);
    if (c.road != Road::kNoPageAtAll)
        pages.Write(kOfflineFile, kOfflinePageTryAgain);
    CapturingLogDestination log;
    QuorvellaScene* scene = MakeScene();
    ASSERT_NE(scene, nullptr);
    const std::string inFrontEnd = "UI : front end has its init";
    std::unique_ptr<PausedPageProcesses> paused;
    switch (c.road) {
    case Road::kOfflinePage:
        ASSERT_TRUE(PumpUntil(
            [&] { return log.Contains("Navigation complete for webview ms-appx-web:///" + kOfflinePath); },
            "the offline page never showed"))
            << Lines(log);
        break;
    case Road::kNoPageAtAll:
        ASSERT_TRUE(PumpUntil(MessageShown, "the client's own message never showed")) << Lines(log);
        break;
    case Road::kStuckRenderer:
    case Road::kStuckBeforeResponse:
    case Road::kStuckOnOfflinePage: {
        ASSERT_TRUE(PumpUntil([&] { return log.Contains(inFrontEnd); }, "the front end never had its init"))
            << Lines(log);
        SilentPort silent;
        ASSERT_NE(silent.port(), 0);
        paused = std::make_unique<PausedPageProcesses>();
        ASSERT_TRUE(paused->Any()) << "no renderer to pause";
        log.Clear();
        if (c.road == Road::kStuckRenderer) {
            GetShellServices().loadURL(kRoot);
            const char* handedOver = std::get<0>(GetParam())->documentHandedOver;
            if (*handedOver) {
                ASSERT_TRUE(
                    PumpUntil([&] { return log.Contains(handedOver); }, "the document never reached the renderer"))
                    << Lines(log);
            }
        } else if (c.road == Road::kStuckBeforeResponse) {
            // The front end's own origin, on a server that never answers:
            // the client lets its main frame go there.
            const std::string silentRoot = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
            SetWebViewFrontEndRoot(ParseRootAddress(silentRoot));
            GetShellServices().loadURL(UTF8ToWide(silentRoot));
        } else {
            GetShellServices().loadURL(u"ms-appx-web:///missing.html");
            // Where the shell fetches documents itself, the missing page
            // fails whatever its renderer does: the bound to pass is the
            // offline page's, once its document is there. (Moved before
            // then, the clock would pass the missing page's bound instead,
            // and its failure would ask the offline page on a clock already
            // past, whose bound the row never reaches.)
            const char* handedOver = std::get<0>(GetParam())->documentHandedOver;
            if (*handedOver) {
                const std::string offlineHandedOver = kOfflinePath + ": " + handedOver;
                ASSERT_TRUE(PumpUntil([&] { return log.Contains(offlineHandedOver); },
                                      "the offline page's document never reached the renderer"))
                    << Lines(log);
            }
        }
        // At the load's bound the renderer is asked whether it answers (the
        // one stuck before its document's response, as the next load's
        // document reaches it); it has the probe's bound to, and the
        // client's words come then, on the bound's clock: not after the
        // offline page's own bound.
        const auto pump = [] {
            CefDoMessageLoopWork();
            RunQueued();
        };
        clock.WalkTo(std::chrono::duration_cast<std::chrono::milliseconds>(LoadBound::kBound) +
                         std::chrono::milliseconds(500),
                     pump);
        ASSERT_TRUE(PumpUntil([&] { return log.Contains("whether it answers"); }, "the renderer was never asked"))
            << Lines(log);
        EXPECT_FALSE(MessageShown()) << "the words came before the renderer had the probe's bound to answer";
        // Chromium asks a renderer only once it has a document: the one
        // stuck before the response is asked as the offline page reaches it.
        if (c.road == Road::kStuckBeforeResponse && *std::get<0>(GetParam())->documentHandedOver) {
            EXPECT_TRUE(log.Contains("the load before passed its bound unasked")) << Lines(log);
        }
        constexpr auto kWords =
            std::chrono::duration_cast<std::chrono::milliseconds>(LoadBound::kBound + LoadProbe::kBound) +
            std::chrono::milliseconds(1000);
        static_assert(kWords <= std::chrono::milliseconds(25000), "a stuck renderer is told within 25 s");
        clock.WalkTo(kWords, pump);
        ASSERT_TRUE(PumpUntil(MessageShown, "the client's own message never showed")) << Lines(log);
        if (c.road == Road::kStuckRenderer) {
            EXPECT_FALSE(log.Contains("Navigation Failed")) << "the offline page was asked of the stuck renderer";
        }
        const std::vector<std::string> texts = scene->BrowserMessage()->Texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "The browser stopped answering"), texts.end())
            << ::testing::PrintToString(texts);
        break;
    }
    }
    if (*c.code) {
        EXPECT_TRUE(log.Contains(std::string("Browser cannot show any page: Code: '") + c.code + "'"))
            << Lines(log);
        EXPECT_TRUE(scene->CommandsSuspended());
    }
    // Mended, and Try again.
    pages.Write("front.html", kInlineInitFrontEnd);
    pages.Write(kOfflineFile, kOfflinePageTryAgain);
    log.Clear();
    if (c.road == Road::kOfflinePage)
        GetShellServices().messageToWebView(u"press");
    else
        window.Press(MessageWindow::Key::KEY_ENTER);
    EXPECT_TRUE(PumpUntil([&] { return log.Contains(inFrontEnd); }, "the front end never had its init")) << Lines(log);
    EXPECT_FALSE(log.Contains("when it is suspended")) << Lines(log);
    EXPECT_FALSE(scene->CommandsSuspended());
    EXPECT_FALSE(MessageShown());
    if (stuck) {
        EXPECT_TRUE(log.Contains("Ending the browser that stopped answering")) << Lines(log);
    }
}

const TryAgainCase kTryAgainCases[] = {
    {"offline_page", Road::kOfflinePage, ""},
    {"no_page_at_all", Road::kNoPageAtAll, BrowserFailureMessage::kNoPageCode},
    {"stuck_renderer", Road::kStuckRenderer, BrowserFailureMessage::kNotAnsweringCode},
    {"stuck_before_response", Road::kStuckBeforeResponse, BrowserFailureMessage::kNotAnsweringCode},
    {"stuck_on_offline_page", Road::kStuckOnOfflinePage, BrowserFailureMessage::kNotAnsweringCode},
};

INSTANTIATE_TEST_SUITE_P(Chromium, RealClientTest,
                         ::testing::Combine(::testing::Values(&kChromium), ::testing::ValuesIn(kTryAgainCases)),
                         [](const auto& info) { return std::string(std::get<1>(info.param).name); });
INSTANTIATE_TEST_SUITE_P(WebKit, RealClientTest,
                         ::testing::Combine(::testing::Values(&kWebKit), ::testing::ValuesIn(kTryAgainCases)),
                         [](const auto& info) { return std::string(std::get<1>(info.param).name); });
