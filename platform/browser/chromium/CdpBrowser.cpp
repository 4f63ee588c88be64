#include "platform/browser/chromium/CdpBrowser.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/PaintClip.h"
#include "platform/browser/chromium/DomKeys.h"
#include "platform/browser/chromium/PaintDecode.h"

extern char** environ;

namespace {

// Frames come and go; a page that makes endless iframes does not grow the
// table without end (nor the contexts', PageCallArrival::kMaxContexts).
constexpr size_t kMaxFrames = 1024;
// Document requests in flight, and loads already reported failed: a page
// that starts many loads keeps only the newest.
constexpr size_t kMaxDocumentRequests = 64;
constexpr size_t kMaxReportedFailures = 32;
// The shell gets this long to close on its own before it is killed.
constexpr int kCloseWaitMs = 2000;
// Where the shell's window sits on its screen. Each new page widget the shell
// shows gets a made-up mouse move at the screen's pointer, which a headless
// shell keeps at (0,0): placed away from there, no page sees a mouse it never
// had. The page's own coordinates do not depend on it.
constexpr int kWindowOffset = 10000;
// A shell that takes none of the waiting commands for this long has stopped
// reading its pipe: it counts as dead, as a crashed one does.
constexpr int kWriteDeadlineMs = 3000;
// Commands waiting for the pipe; past this the shell counts as dead too, so
// a stuck shell cannot grow the client's memory.
constexpr size_t kMaxOutgoingBytes = 16u * 1024 * 1024;
// Room for a message's fields around a body (ids, headers, the MIME type).
constexpr size_t kMessageOverheadBytes = 64u * 1024;
constexpr size_t Base64Size(size_t bytes) { return (bytes + 2) / 3 * 4; }
constexpr const char* kBindingPrefix = "__quorvella_";
// The page's report of its cursor; not a function the application binds.
constexpr const char* kCursorFunction = "cursor";
// The count of calls a sub-frame's side of the bridge refused itself.
constexpr const char* kRefusedFunction = "refused";
const std::string kRefusedBinding = std::string(kBindingPrefix) + kRefusedFunction;
// The event a page's function hands its call to the bridge with.
constexpr const char* kCallEvent = "__quorvella_call";

// The page's side of the bridge, in every frame's call world. The top
// document's passes each call to its binding; a sub-frame's counts them. The
// shell reports no cursor changes off screen: the top document's side tells
// the client the computed cursor under the mouse whenever it changes.
std::string CallWorldScript(const std::vector<std::string>& functions)
{
    const std::string prefix = kBindingPrefix;
    // Only the client's functions: the page's own event names no other binding.
    std::string names;
    for (const std::string& name : functions)
        names += "'" + name + "':1,";
    return "(function(){var top=window===window.top,refused=0,due=0,fs={" + names + "};"
           "function flush(){var r=globalThis['" + prefix + kRefusedFunction + "'];"
           "if(refused>0&&typeof r==='function'){var k=refused;refused=0;r(String(k));setTimeout(flush,1000);}"
           "else due=0;}"
           "document.addEventListener('" + kCallEvent + "',function(e){var d=e.detail;"
           "if(typeof d!=='string')return;if(!top){refused++;if(!due){due=1;setTimeout(flush,0);}return;}"
           "var i=d.indexOf(':');if(i<1||fs[d.slice(0,i)]!==1)return;var b=globalThis['" + prefix + "'+d.slice(0,i)];"
           "if(typeof b==='function')b(d.slice(i+1));},true);"
           "if(!top)return;var c0=globalThis['" + prefix + kCursorFunction + "'],last='';"
           "if(typeof c0!=='function')return;"
           "addEventListener('mousemove',function(e){var c=e.target&&e.target.nodeType===1?"
           "getComputedStyle(e.target).cursor:'auto';if(c!==last){last=c;c0(c);}},true);})();";
}

// The CSS cursor names the window has a shape for; the rest is an arrow.
CefCursorType CursorOfCss(const std::string& css)
{
    struct Row {
        const char* css;
        CefCursorType type;
    };
    static const Row kRows[] = {
        {"crosshair", CT_CROSS},       {"pointer", CT_HAND},          {"text", CT_IBEAM},
        {"vertical-text", CT_IBEAM},   {"ns-resize", CT_NORTHSOUTHRESIZE}, {"row-resize", CT_NORTHSOUTHRESIZE},
        {"n-resize", CT_NORTHSOUTHRESIZE}, {"s-resize", CT_NORTHSOUTHRESIZE}, {"ew-resize", CT_EASTWESTRESIZE},
        {"col-resize", CT_EASTWESTRESIZE}, {"e-resize", CT_EASTWESTRESIZE}, {"w-resize", CT_EASTWESTRESIZE},
    };
    for (const Row& row : kRows)
        if (css == row.css)
            return row.type;
    return CT_POINTER;
}

std::string Utf8(const CefString& text) { return WideToUTF8(text); }

// What a page's call holds while it waits for the main thread: the event
// (its params were dropped when the call was read) and its strings.
size_t PageCallBytes(const DevToolsMessage& message)
{
    return sizeof(DevToolsMessage) + message.method.capacity() + message.sessionId.capacity() +
           message.call.function.capacity() + message.call.payload.capacity();
}

// Reads a page's call where it arrives, off the main thread: its text is
// checked and shaped (CefShapePageCall) here, and the event's copy of it
// goes. False (the cap's line logged) for a call that is not one of ours.
// A call the client cannot take is counted in the page calls' summary.
bool ReadPageCall(DevToolsMessage& message, PageCallBound& bound)
{
    if (!ReadBindingCall(message.params, kBindingPrefix, kMaxBindingPayload, message.call)) {
        const json11::Json& payload = message.params["payload"];
        if (payload.is_string() && !BindingPayloadFits(payload.string_value().size()))
            bound.CountTooLarge(payload.string_value().size(), kMaxBindingPayload);
        else
            bound.CountMalformed("Browser binding call is not a call of ours; dropped");
        return false;
    }
    message.params = json11::Json();
    CefShapePageCall(message.call.function, message.call.payload);
    message.call.payload.shrink_to_fit();
    return true;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveTree(const std::string& path)
{
    if (!path.empty())
        nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The shell's modifier bits: Alt 1, Control 2, Meta 4, Shift 8.
int Modifiers(uint32_t flags)
{
    int modifiers = 0;
    if (flags & EVENTFLAG_ALT_DOWN)
        modifiers |= 1;
    if (flags & EVENTFLAG_CONTROL_DOWN)
        modifiers |= 2;
    if (flags & EVENTFLAG_COMMAND_DOWN)
        modifiers |= 4;
    if (flags & EVENTFLAG_SHIFT_DOWN)
        modifiers |= 8;
    return modifiers;
}

int Buttons(uint32_t flags)
{
    int buttons = 0;
    if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON)
        buttons |= 1;
    if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON)
        buttons |= 2;
    if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON)
        buttons |= 4;
    return buttons;
}

}  // namespace

void CdpBrowser::FrameLoadURL(const Frame& frame, const CefString& url)
{
    if (frame.IsMainFrame())
        Navigate(Utf8(url), false);
}

void CdpBrowser::FrameExecute(const Frame& frame, const CefString& code)
{
    if (frame.IsMainFrame())
        ExecuteScript(Utf8(code));
}

CefString CdpBrowser::FrameGetURL(const Frame& frame) { return UTF8ToWide(ToClientUrl(FrameUrl(frame.Id()))); }

void CdpBrowser::FrameSend(CefRefPtr<CefFrame> frame, CefRefPtr<CefProcessMessage> message)
{
    // Travels asynchronously, as it would between processes, but next in
    // line: the navigation that followed the call does not overtake it. A
    // page's calls past its bound are dropped.
    const size_t bytes = PageMessageBytes(message);
    PostCallEffect([this, frame, message] {
        if (m_client && m_browser)
            m_client->OnProcessMessageReceived(m_browser, frame, PID_RENDERER, message);
    }, bytes);
}

void CdpBrowser::HostClose(CefRefPtr<Browser>)
{
    if (m_targetId.empty())
        return;
    m_closing = true;
    Send("Target.closeTarget", json11::Json::object{{"targetId", m_targetId}}, false);
}

void CdpBrowser::HostSetFocus(bool focus)
{
    if (focus)
        Send("Page.bringToFront", {}, true);
}

void CdpBrowser::HostWasResized()
{
    NoteViewSizeChanged();
    ApplyViewSize();
    // The screencast's size limit is the view's: a grown view would
    // otherwise be drawn at the old size.
    RestartScreencast();
}

void CdpBrowser::HostWasHidden(bool hidden)
{
    if (m_hidden.exchange(hidden) == hidden)
        return;
    // No frames are made for a page nobody sees; a shown one takes the
    // view's size as it is now.
    if (hidden) {
        Send("Page.stopScreencast", {}, true);
    } else {
        NoteViewSizeChanged();
        ApplyViewSize();
        StartScreencast();
    }
}

// A screencast that starts again sends the page's current frame.
void CdpBrowser::HostInvalidate(CefPaintElementType) { RestartScreencast(); }

void CdpBrowser::HostKey(const CefKeyEvent& event) { SendKey(event); }

void CdpBrowser::HostClick(const CefMouseEvent& event, CefMouseButtonType type, bool mouseUp, int clickCount)
{
    static const char* const kButtons[] = {"left", "middle", "right"};
    const char* button = type >= MBT_LEFT && type <= MBT_RIGHT ? kButtons[type] : "left";
    SendMouse(mouseUp ? "mouseReleased" : "mousePressed", event, button, clickCount, 0, 0);
}

void CdpBrowser::HostMove(const CefMouseEvent& event, bool mouseLeave)
{
    if (!mouseLeave) {
        SendMouse("mouseMoved", event, "none", 0, 0, 0);
        return;
    }
    // The shell has no leave event: a move outside the view ends the
    // page's hover as a real leave does.
    CefMouseEvent outside = event;
    outside.x = -1;
    outside.y = -1;
    SendMouse("mouseMoved", outside, "none", 0, 0, 0);
}

// The window's wheel counts up as positive; the page scrolls down for
// positive deltas.
void CdpBrowser::HostWheel(const CefMouseEvent& event, int deltaX, int deltaY)
{
    SendMouse("mouseWheel", event, "none", 0, -deltaX, -deltaY);
}

void CdpBrowser::HostFocusEvent(bool focus)
{
    // The emulation keeps the page focused and active. The shell keeps a
    // visible page focused whatever the protocol asks (only a minimized
    // window, whose page is hidden, loses it), so a focus-out reaches the
    // page as no blur; turning the emulation off is all there is to ask.
    Send("Emulation.setFocusEmulationEnabled", json11::Json::object{{"enabled", focus}}, true);
}

std::string CdpBrowser::FindBinary()
{
    // The real binary, not the shell-script wrapper in /usr/bin: the client
    // never starts a shell.
    static const char* const kPaths[] = {"/usr/lib/chromium/chromium-headless-shell"};
    for (const char* path : kPaths)
        if (access(path, X_OK) == 0)
            return path;
    return std::string();
}

std::string CdpBrowser::ToBrowserUrl(const std::string& clientUrl)
{
    if (const std::optional<std::string_view> path = LocalPagePath(clientUrl))
        return std::string(kLocalHost) + "/" + std::string(*path);
    return clientUrl;
}

std::string CdpBrowser::ToClientUrl(const std::string& browserUrl)
{
    const std::string host = std::string(kLocalHost) + "/";
    if (browserUrl.compare(0, host.size(), host) == 0)
        return LocalPageAddress(std::string_view(browserUrl).substr(host.size()));
    if (browserUrl == kLocalHost)
        return LocalPageAddress("");
    return browserUrl;
}

CdpBrowser::CdpBrowser() = default;

CdpBrowser::~CdpBrowser()
{
    StopProcess();
    m_io.Stop();
}

int CdpBrowser::ExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>)
{
    // The shell's own processes never run this executable.
    return -1;
}

bool CdpBrowser::Initialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> application)
{
    m_settings = settings;
    m_app = std::move(application);
    auto commandLine = std::make_shared<CefCommandLine>();
    CefSchemeRegistrar registrar;
    if (m_app) {
        m_app->OnBeforeCommandLineProcessing(CefString(), commandLine);
        m_app->OnRegisterCustomSchemes(&registrar);
    }
    m_switches.clear();
    for (const auto& entry : commandLine->Switches()) {
        const std::string name = Utf8(entry.first);
        // Only plain switch names: a value cannot smuggle in a second switch,
        // as the shell gets each argument separately.
        if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
            continue;
        m_switches.push_back("--" + name + "=" + Utf8(entry.second));
    }
    m_io.Start();
    return !FindBinary().empty();
}

bool CdpBrowser::Launch()
{
    const std::string binary = FindBinary();
    if (binary.empty()) {
        CGLog(CGLOG_ERROR, "Browser not started: chromium-headless-shell is not installed");
        return false;
    }
    if (!m_settings.cache_path.empty()) {
        m_userDataDir = Utf8(m_settings.cache_path);
        m_ownsUserDataDir = false;
    } else {
        char folder[] = "/tmp/quorvella-browser-XXXXXX";
        if (!mkdtemp(folder)) {
            CGLog(CGLOG_ERROR, "Browser not started: no profile folder (%d)", errno);
            return false;
        }
        m_userDataDir = folder;
        m_ownsUserDataDir = true;
    }

    std::vector<std::string> arguments = {
        binary,
        "--remote-debugging-pipe",
        "--user-data-dir=" + m_userDataDir,
        "--disk-cache-dir=" + m_userDataDir + "/Cache",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-breakpad",
        "--disable-domain-reliability",
        "--disable-gpu",
        "--disable-quic",
        "--metrics-recording-only",
        "--hide-scrollbars",
        "--force-color-profile=srgb",
    };
    for (const std::string& item : m_switches)
        arguments.push_back(item);
    if (geteuid() == 0) {
        // The sandbox cannot start as root; only CI and containers run so.
        CGLog(CGLOG_WARNING, "Browser runs as root: its sandbox is off");
        arguments.push_back("--no-sandbox");
    }
    arguments.push_back("about:blank");

    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        if (strncmp(*entry, "XDG_CONFIG_HOME=", 16) != 0)
            environment.push_back(*entry);
    environment.push_back("XDG_CONFIG_HOME=" + m_userDataDir + "/config");
    for (const std::string& item : m_extraEnvironment)
        environment.push_back(item);

    std::vector<char*> argv;
    for (std::string& item : arguments)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& item : environment)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    // One socket pair serves as both pipes: the child reads commands on fd 3
    // and writes on fd 4; our end sends without SIGPIPE.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        CGLog(CGLOG_ERROR, "Browser not started: no pipe (%d)", errno);
        return false;
    }
    // Non-blocking: a wake-up never waits on a busy reader.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // Copies above 4 first, so neither dup2 overwrites the other's source.
        const int child = fcntl(pair[1], F_DUPFD, 10);
        if (child < 0 || dup2(child, 3) < 0 || dup2(child, 4) < 0)
            _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        close_range(5, ~0u, 0);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        close(m_wake[0]);
        close(m_wake[1]);
        m_wake[0] = m_wake[1] = -1;
        CGLog(CGLOG_ERROR, "Browser not started: fork failed (%d)", errno);
        return false;
    }
    m_pid = pid;
    {
        std::lock_guard<std::mutex> guard(m_writeMutex);
        m_socket = pair[0];
        m_outgoing.clear();
        m_pipeStuck = false;
    }
    m_readerStop = false;
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        m_pipeClosed = false;
    }
    {
        std::lock_guard<std::mutex> guard(m_paintMutex);
        m_painterRunning = true;
    }
    m_painter = std::thread([this] { PaintLoop(); });
    ++m_launches;
    m_reader = std::thread([this, fd = m_socket, wake = m_wake[0], launch = m_launches] { ReaderLoop(fd, wake, launch); });
    CGLog(CGLOG_IMPORTANT, "Browser started (pid %d)", static_cast<int>(pid));
    return true;
}

void CdpBrowser::ReaderLoop(int fd, int wakeFd, uint64_t launch)
{
    CGLogSetThreadName("BrowserPipe");
    DevToolsFraming framing;
    std::vector<std::string> texts;
    std::string buffer(256 * 1024, '\0');
    for (;;) {
        // Commands the pipe did not take at once are written from here as it
        // drains, under a deadline.
        int timeoutMs = -1;
        bool waiting = false;
        {
            std::lock_guard<std::mutex> guard(m_writeMutex);
            // Marked stuck by a sender: ended here, so the death is handled.
            if (m_pipeStuck)
                break;
            waiting = !m_outgoing.empty();
            if (waiting) {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - m_outgoingSince)
                                        .count();
                if (waited >= kWriteDeadlineMs) {
                    m_pipeStuck = true;
                    CGLog(CGLOG_CRITICAL, "Browser took no commands for %d ms: its pipe counts as dead",
                          kWriteDeadlineMs);
                    break;
                }
                timeoutMs = static_cast<int>(kWriteDeadlineMs - waited);
            }
        }
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents) {
            char drain[64];
            while (read(wakeFd, drain, sizeof drain) > 0) {
            }
            if (m_readerStop)
                return;   // stopping: the owner handles the rest
        }
        if (fds[0].revents & POLLOUT) {
            std::lock_guard<std::mutex> guard(m_writeMutex);
            FlushOutgoing();
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        framing.Append(buffer.data(), static_cast<size_t>(got), texts);
        if (texts.empty())
            continue;
        for (std::string& text : texts) {
            // A page's call is judged from its envelope before its text
            // (up to the payload's cap) is parsed: a refused one costs a
            // walk over its bytes, nothing more.
            BindingEnvelope envelope;
            const bool peeked = PeekBindingCall(text, envelope);
            if (peeked && envelope.name == kRefusedBinding) {
                TakeRefusedCount(text, envelope);
                continue;
            }
            if (peeked) {
                if (const PageCallRefusal why = m_arrival.Judge(envelope.sessionId, envelope.contextId);
                    why != PageCallRefusal::kNone) {
                    m_pageCalls.CountRefused(why);
                    continue;
                }
            }
            DevToolsMessage message;
            if (!ParseDevToolsMessage(text, message)) {
                CGLog(CGLOG_ERROR, "Browser pipe message of %zu bytes is not a DevTools message; dropped",
                      text.size());
                continue;
            }
            std::string().swap(text);
            if (message.method == "Page.screencastFrame") {
                // Acknowledged at once, so the shell keeps sending; only the
                // newest frame is decoded.
                SendRaw("Page.screencastFrameAck",
                        json11::Json::object{{"sessionId", message.params["sessionId"].int_value()}},
                        message.sessionId);
                {
                    std::lock_guard<std::mutex> guard(m_paintMutex);
                    m_pendingFrame = message.params["data"].string_value();
                    ++m_pendingSequence;
                }
                m_paintWake.notify_one();
                continue;
            }
            HandOver(std::move(message), launch, peeked ? &envelope : nullptr);
        }
        texts.clear();
    }
    std::lock_guard<std::mutex> guard(m_queueMutex);
    m_pipeClosed = true;
}

void CdpBrowser::TakeRefusedCount(const std::string& text, const BindingEnvelope& envelope)
{
    // Only the page's own session's; a count of at most 16 digits (the
    // page's numbers keep no more exactly), nothing else.
    if (m_arrival.Judge(envelope.sessionId, envelope.contextId) == PageCallRefusal::kOtherPage)
        return;
    DevToolsMessage message;
    const std::string count = ParseDevToolsMessage(text, message) ? message.params["payload"].string_value() : "";
    if (count.empty() || count.size() > 16 || count.find_first_not_of("0123456789") != std::string::npos) {
        m_pageCalls.CountMalformed("Browser sub-frame's count of refused calls is not a count; dropped");
        return;
    }
    m_pageCalls.CountRefusedBeforeArrival(std::stoull(count), "in a sub-frame, by the page's side, never posted");
}

void CdpBrowser::HandOver(DevToolsMessage message, uint64_t launch, const BindingEnvelope* judged)
{
    const std::string& method = message.method;
    if (method == "Runtime.bindingCalled") {
        // Judged before anything else is done with it: a refused call is
        // not read, shaped nor counted in the page's bound. Judged from its
        // envelope already, the call run is the one judged: the same
        // session and context, or none.
        if (!judged) {
            if (const PageCallRefusal why = m_arrival.Judge(message); why != PageCallRefusal::kNone) {
                m_pageCalls.CountRefused(why);
                return;
            }
        }
        if (!ReadPageCall(message, m_pageCalls))
            return;
        if (judged && (message.sessionId != judged->sessionId || message.call.contextId != judged->contextId)) {
            m_pageCalls.CountMalformed("Browser binding call reads otherwise than its envelope; dropped");
            return;
        }
        // Past the bound the call is dropped and counted.
        const size_t bytes = PageCallBytes(message);
        auto call = std::make_shared<DevToolsMessage>(std::move(message));
        PostPageWork([this, launch, call] {
            if (launch != m_launches) {
                m_pageCalls.CountRefused(PageCallRefusal::kBrowserEnded);
                return;
            }
            Dispatch(*call);
        }, bytes);
        return;
    }
    const bool context = m_arrival.Track(message);
    const bool mainFrameCommit =
        method == "Page.frameNavigated" && message.params["frame"]["parentId"].string_value().empty();
    // What a call's verdict or effect depends on: its context, and the
    // frame it was sent from (its address, its load's end).
    // A document's failure too: a load's commit, failure and end go on one
    // road, in the order the shell sent them.
    const bool documentFailed =
        method == "Network.loadingFailed" && message.params["type"].string_value() == "Document";
    const bool ordered = context || method == "Page.frameNavigated" || method == "Page.frameDetached" ||
                         method == "Page.frameStoppedLoading" || documentFailed;
    // The failure names no frame: its request, seen here first, does.
    bool mainFrameFailed = false;
    if (method == "Network.requestWillBeSent" && message.params["type"].string_value() == "Document") {
        if (m_mainDocumentRequests.size() >= kMaxDocumentRequests)
            m_mainDocumentRequests.pop_front();
        if (m_arrival.IsMainFrame(message.params["frameId"].string_value()))
            m_mainDocumentRequests.push_back(message.params["requestId"].string_value());
    } else if (documentFailed) {
        const std::string& request = message.params["requestId"].string_value();
        mainFrameFailed = std::find(m_mainDocumentRequests.begin(), m_mainDocumentRequests.end(), request) !=
                          m_mainDocumentRequests.end();
    }
    // The main frame's load waits for the client on these: the answer on
    // its document's request, its commit, its document's failure. A
    // sub-frame's step never holds the main frame's bound.
    const bool loadStep = mainFrameCommit || mainFrameFailed ||
                          (method == "Fetch.requestPaused" &&
                           message.params["resourceType"].string_value() == "Document" &&
                           m_arrival.IsMainFrame(message.params["frameId"].string_value()));
    auto event = std::make_shared<DevToolsMessage>(std::move(message));
    std::function<void()> run = [this, launch, event] {
        if (launch == m_launches)
            Dispatch(*event);
    };
    if (loadStep)
        PostLoadStep(std::move(run), ordered);
    else if (ordered)
        PostOrderedStep(std::move(run));
    else
        PostToMain(std::move(run));
}

int64_t CdpBrowser::Send(const std::string& method, json11::Json::object params, bool toSession, Reply reply)
{
    if (toSession && m_sessionId.empty())
        return -1;
    return SendRaw(method, std::move(params), toSession ? m_sessionId : std::string(), std::move(reply));
}

int64_t CdpBrowser::SendRaw(const std::string& method, json11::Json::object params, const std::string& sessionId,
                            Reply reply)
{
    const int64_t id = m_nextId++;
    json11::Json::object message{{"id", static_cast<double>(id)}, {"method", method}, {"params", params}};
    if (!sessionId.empty())
        message["sessionId"] = sessionId;
    std::string text = json11::Json(message).dump();
    text.push_back('\0');
    if (reply)
        m_replies[id] = std::move(reply);
    // Never blocks: what the pipe does not take now waits for the reader
    // thread, which writes it as the pipe drains.
    std::lock_guard<std::mutex> guard(m_writeMutex);
    if (m_socket < 0 || m_pipeStuck)
        return id;
    const bool wasEmpty = m_outgoing.empty();
    if (m_outgoing.size() + text.size() > kMaxOutgoingBytes) {
        m_pipeStuck = true;
        CGLog(CGLOG_CRITICAL, "Browser left %zu bytes of commands unread: its pipe counts as dead", m_outgoing.size());
        WakeReader();
        return id;
    }
    m_outgoing += text;
    if (wasEmpty)
        m_outgoingSince = std::chrono::steady_clock::now();
    FlushOutgoing();
    if (wasEmpty && !m_outgoing.empty())
        WakeReader();
    return id;
}

void CdpBrowser::FlushOutgoing()
{
    size_t sent = 0;
    while (m_socket >= 0 && sent < m_outgoing.size()) {
        const ssize_t n = send(m_socket, m_outgoing.data() + sent, m_outgoing.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;   // full (the reader waits for room) or closed (the reader sees the end)
        sent += static_cast<size_t>(n);
    }
    if (sent > 0) {
        m_outgoing.erase(0, sent);
        // The deadline counts from the pipe's last progress.
        m_outgoingSince = std::chrono::steady_clock::now();
    }
}

void CdpBrowser::WakeReader()
{
    if (m_wake[1] >= 0) {
        const char byte = 1;
        (void)!write(m_wake[1], &byte, 1);
    }
}

bool CdpBrowser::CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient> client, const CefString& url,
                               const CefBrowserSettings& settings)
{
    if (m_shutDown)
        return false;
    m_client = std::move(client);
    m_lastUrl = Utf8(url);
    m_pageReady = false;
    if (m_pid < 0 && !Launch())
        return false;
    // The first address's load begins with the shell's start: a page that
    // never gets ready is bound as a load that never commits.
    AskLoad(m_lastUrl);
    const bool transparent = (settings.background_color >> 24) == 0;
    Send("Target.getTargets", {}, false, [this, transparent](const DevToolsMessage& reply) {
        for (const json11::Json& info : reply.result["targetInfos"].array_items()) {
            if (info["type"].string_value() != "page")
                continue;
            m_targetId = info["targetId"].string_value();
            break;
        }
        if (m_targetId.empty()) {
            CGLog(CGLOG_ERROR, "Browser has no page to show");
            return;
        }
        Send("Target.attachToTarget", json11::Json::object{{"targetId", m_targetId}, {"flatten", true}}, false,
             [this, transparent](const DevToolsMessage& attached) {
                 if (attached.failed || !attached.result["sessionId"].is_string()) {
                     CGLog(CGLOG_ERROR, "Browser page could not be attached: %s", attached.error.c_str());
                     return;
                 }
                 m_sessionId = attached.result["sessionId"].string_value();
                 m_arrival.Publish(m_sessionId, m_targetId);
                 OnAttached(m_sessionId);
                 if (transparent)
                     Send("Emulation.setDefaultBackgroundColorOverride",
                          json11::Json::object{{"color", json11::Json::object{{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}},
                          true);
             });
    });
    return true;
}

void CdpBrowser::OnAttached(const std::string&)
{
    auto mainFrame = Frame::Create(weak_from_this(), m_targetId, true);
    static std::atomic<int> s_browserIds{0};
    m_browser = Browser::Create(weak_from_this(), ++s_browserIds, mainFrame);

    // Learn which functions the application binds into every page: each
    // becomes a binding plus a wrapper that passes exactly one text.
    m_bindings.clear();
    CefRefPtr<CefRenderProcessHandler> render = m_app ? m_app->GetRenderProcessHandler() : nullptr;
    if (render) {
        auto probe = std::make_shared<CefV8Context>();
        render->OnContextCreated(m_browser, mainFrame, probe);
        for (const auto& property : probe->GetGlobal()->Properties())
            if (property.second && property.second->IsFunction())
                m_bindings.push_back(Utf8(property.first));
    }

    Send("Page.enable", {}, true);
    Send("Runtime.enable", {}, true);
    // Load failures of documents the page itself started are seen only here.
    Send("Network.enable", {}, true);
    Send("Emulation.setFocusEmulationEnabled", json11::Json::object{{"enabled", true}}, true);
    ApplyViewSize();
    Send("Fetch.enable",
         json11::Json::object{
             {"patterns", json11::Json::array{json11::Json::object{{"urlPattern", std::string(kLocalHost) + "/*"}},
                                              json11::Json::object{{"urlPattern", "*"}, {"resourceType", "Document"}}}}},
         true);
    // The bindings live only in the page's side of the bridge, an isolated
    // world the page's scripts cannot reach: the page's functions hand their
    // text to it as an event, and only the top document's side passes it
    // on. A sub-frame's side counts its calls and reports the count at most
    // once a second, so a frame's flood never crosses the pipe.
    std::string pageSide;
    for (const std::string& name : m_bindings) {
        Send("Runtime.addBinding", json11::Json::object{{"name", kBindingPrefix + name},
                                                        {"executionContextName", kCallWorld}}, true);
        pageSide += "(function(){var n='" + name + "';globalThis[n]=function(t){document.dispatchEvent("
                    "new CustomEvent('" + std::string(kCallEvent) + "',{detail:n+':'+(arguments.length>0&&"
                    "typeof t==='string'?t:'')}));};})();";
    }
    pageSide += WindowAsScreenScript(kWindowOffset, kWindowOffset);
    for (const char* own : {kCursorFunction, kRefusedFunction})
        Send("Runtime.addBinding", json11::Json::object{{"name", std::string(kBindingPrefix) + own},
                                                        {"executionContextName", kCallWorld}}, true);
    Send("Page.addScriptToEvaluateOnNewDocument", json11::Json::object{{"source", pageSide}}, true);
    Send("Page.addScriptToEvaluateOnNewDocument",
         json11::Json::object{{"source", CallWorldScript(m_bindings)}, {"worldName", kCallWorld}}, true);
    Send("Target.setDiscoverTargets", json11::Json::object{{"discover", true}}, false);
    // The page answers its set-up in order, but may start a navigation
    // before the earlier ones took effect: the browser is the client's only
    // once the last one is answered, so no page runs without its binding.
    Send("Runtime.evaluate", json11::Json::object{{"expression", "0"}}, true,
         [this](const DevToolsMessage&) { PlaceWindow([this] { OnPageReady(); }); });
}

void CdpBrowser::PlaceWindow(std::function<void()> then)
{
    Send("Browser.getWindowForTarget", json11::Json::object{{"targetId", m_targetId}}, false,
         [this, then](const DevToolsMessage& window) {
             if (window.failed || !window.result["windowId"].is_number()) {
                 CGLog(CGLOG_WARNING, "Browser window could not be placed: %s", window.error.c_str());
                 then();
                 return;
             }
             json11::Json::object bounds{{"left", kWindowOffset}, {"top", kWindowOffset}};
             Send("Browser.setWindowBounds",
                  json11::Json::object{{"windowId", window.result["windowId"].int_value()}, {"bounds", bounds}},
                  false, [then](const DevToolsMessage& placed) {
                      if (placed.failed)
                          CGLog(CGLOG_WARNING, "Browser window could not be placed: %s", placed.error.c_str());
                      then();
                  });
         });
}

void CdpBrowser::OnPageReady()
{
    if (!m_browser)
        return;
    // The client may load an address of its own as the browser arrives: that
    // one replaces the start address rather than following it.
    const std::string start = m_lastUrl;
    const uint64_t asked = m_navigationsAsked;
    m_pageReady = true;
    if (m_client && m_client->GetLifeSpanHandler())
        m_client->GetLifeSpanHandler()->OnAfterCreated(m_browser);
    StartScreencast();
    if (m_navigationsAsked == asked)
        Navigate(start, false);
}

void CdpBrowser::ApplyViewSize()
{
    CefRect view{0, 0, 1280, 720};
    CefRefPtr<CefRenderHandler> render = m_client ? m_client->GetRenderHandler() : nullptr;
    if (render)
        render->GetViewRect(m_browser, view);
    if (view.width <= 0 || view.height <= 0)
        return;
    // The screen media queries see is the window too (WindowAsScreenScript).
    Send("Emulation.setDeviceMetricsOverride",
         json11::Json::object{{"width", view.width}, {"height", view.height}, {"deviceScaleFactor", 1},
                              {"mobile", false}, {"screenWidth", view.width}, {"screenHeight", view.height},
                              {"positionX", 0}, {"positionY", 0}},
         true);
}

void CdpBrowser::Navigate(const std::string& clientUrl, bool)
{
    if (!m_browser)
        return;
    ++m_navigationsAsked;
    CefRefPtr<CefFrame> main = m_browser->GetMainFrame();
    const std::string browserUrl = ToBrowserUrl(clientUrl);
    // Local pages reach the shell as its stand-in host, a web address.
    if (!IsLoadableWebAddress(browserUrl)) {
        // Never handed to the shell, which could pass it to the system.
        CefRefPtr<CefRequestHandler> requests = m_client ? m_client->GetRequestHandler() : nullptr;
        if (requests && requests->OnBeforeBrowse(m_browser, main, std::make_shared<CefRequest>(UTF8ToWide(clientUrl)),
                                                 false, false))
            return;
        CGLog(CGLOG_ERROR, "Browser refused to load an address of an unknown scheme");
        if (m_client && m_client->GetLoadHandler())
            m_client->GetLoadHandler()->OnLoadError(m_browser, main, -302, u"net::ERR_UNKNOWN_URL_SCHEME",
                                                    UTF8ToWide(clientUrl));
        return;
    }
    m_lastUrl = clientUrl;
    m_navigated = true;
    const uint64_t load = AskLoad(clientUrl);
    const std::string origin = NormalizedOrigin(browserUrl);
    if (!origin.empty()) {
        m_trustedOrigins.insert(origin);
        // Before the navigation is asked: its document's calls are judged
        // against it where they arrive.
        m_arrival.Trust(origin);
    }
    Send("Page.navigate", json11::Json::object{{"url", browserUrl}}, true,
         [this, clientUrl, load](const DevToolsMessage& r) {
             // The answer is this ask's, whenever it comes: its loader is
             // this load's, and so is its failure (a later ask's abort of it
             // included).
             const std::string loaderId = r.result["loaderId"].string_value();
             if (!loaderId.empty())
                 ClaimLoader(loaderId, load);
             const std::string errorText =
                 r.failed ? std::string("net::ERR_INVALID_URL") : r.result["errorText"].string_value();
             if (!errorText.empty())
                 ReportLoadFailure(load, loaderId, errorText, clientUrl);
         });
}

void CdpBrowser::ExecuteScript(const std::string& code)
{
    Send("Runtime.evaluate", json11::Json::object{{"expression", code}}, true);
}

void CdpBrowser::DoMessageLoopWork()
{
    bool closed = false;
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        closed = m_pipeClosed;
    }
    // The shell's own answers and events all run; the page's calls while
    // the frame's share lets, with the events that follow them.
    RunMainWork();
    DecodedPaint paint;
    {
        std::lock_guard<std::mutex> guard(m_paintMutex);
        if (m_readyPaint.sequence > m_paintedSequence) {
            paint = std::move(m_readyPaint);
            m_readyPaint.pixels.clear();
            m_paintedSequence = paint.sequence;
        }
    }
    // A frame made before the page was hidden is not shown after.
    if (!paint.pixels.empty() && m_browser && !m_hidden) {
        DeliverPaint(m_client, m_browser, paint.pixels.data(), paint.width, paint.height);
        m_shownWidth = paint.width;
        m_shownHeight = paint.height;
    }
    RetryFailedScreencastStart(false);
    AskForFrameOfViewSize();
    if (closed && m_pid > 0 && !m_shutDown)
        HandleDeath();
    else
        CheckLoadBound(LoadHold());
}

void CdpBrowser::CheckLoadBound(LoadBound::Hold heldByTheClient)
{
    // A step of the load (the client's answer on its document, its commit,
    // its failure) waited for the main thread: the load waits for the
    // client, not for the shell, and that time is not the load's.
    if (m_closing || m_shutDown || m_pid <= 0)
        return;
    if (m_loadProbe.Report(m_loadBound.Now(), m_client, m_browser, m_browser ? m_browser->GetMainFrame() : nullptr,
                           m_loadBound.Url(), "renderer",
                           [weak = weak_from_this(), browser = std::weak_ptr<Browser>(m_browser)] {
                               if (auto self = weak.lock())
                                   self->EndStuckBrowser(browser.lock());
                           }))
        return;
    if (!m_loadBound.Expired(heldByTheClient))
        return;
    if (!m_pageReady) {
        // The page itself never got ready (its renderer hangs): the client
        // has no browser to show even the offline page in. The shell is
        // ended as a dead one is, and the road of a browser's end takes over
        // (a restart, the offline page, or the client's own message).
        CGLog(CGLOG_CRITICAL, "Browser page never got ready: ending the shell as a dead one");
        KillBrowserProcess();
        return;
    }
    // A document with no response yet waits for the network. The shell
    // holds the page's DevTools messages while a navigation is under way, so
    // the renderer is asked only about a document it was handed and has not
    // committed: a working one commits within moments. The question is owed
    // then: the next load's renderer (the offline page's, whose document
    // comes at once) is asked as soon as its document is handed over, so a
    // renderer stopped before the response is told within the bound and the
    // probe's, not after the offline page's own bound.
    if (!m_documentResponded) {
        m_probeOwed = true;
        LoadBound::ReportTimedOut(m_client, m_browser, m_browser ? m_browser->GetMainFrame() : nullptr,
                                  m_loadBound.Url());
        return;
    }
    // Whether the page's renderer answers decides what the client hears.
    AskRenderer(true);
}

void CdpBrowser::AskRenderer(bool timeOutWhenAnswered)
{
    m_probeOwed = false;
    CGLog(CGLOG_INFO, "Browser asks the page's renderer whether it answers (%s)",
          timeOutWhenAnswered ? "its load passed its bound" : "the load before passed its bound unasked");
    const uint64_t probe = m_loadProbe.Ask(m_loadBound.Now(), timeOutWhenAnswered);
    Send("Runtime.evaluate", json11::Json::object{{"expression", "0"}}, true,
         [this, probe](const DevToolsMessage&) { m_loadProbe.Answered(probe); });
}

void CdpBrowser::EndStuckBrowser(const CefRefPtr<Browser>& browser)
{
    if (!browser || browser != m_browser)
        return;
    CGLog(CGLOG_IMPORTANT, "Browser that stopped answering is ended at the client's request");
    CefRefPtr<Browser> stuck = std::move(m_browser);
    m_loadBound.Stop();
    m_loadProbe.Cancel();
    m_probeOwed = false;
    m_pageReady = false;
    KillBrowserProcess();
    StopProcess();
    if (m_client && m_client->GetLifeSpanHandler())
        m_client->GetLifeSpanHandler()->OnBeforeClose(stuck);
}

void CdpBrowser::Dispatch(const DevToolsMessage& message)
{
    if (message.id >= 0) {
        auto it = m_replies.find(message.id);
        if (it == m_replies.end())
            return;
        Reply reply = std::move(it->second);
        m_replies.erase(it);
        reply(message);
        return;
    }
    // Events of other sessions (a popup on its way out) are not ours.
    if (!message.sessionId.empty() && message.sessionId != m_sessionId)
        return;
    RetryFailedScreencastStart(true);
    const std::string& method = message.method;
    const json11::Json& params = message.params;
    if (method == "Runtime.bindingCalled") {
        OnBindingCalled(message.call);
    } else if (method == "Runtime.executionContextCreated") {
        OnContextCreated(params["context"]);
    } else if (method == "Runtime.executionContextDestroyed") {
        m_contexts.erase(params["executionContextId"].int_value());
    } else if (method == "Runtime.executionContextsCleared") {
        m_contexts.clear();
    } else if (method == "Page.frameNavigated") {
        const json11::Json& frame = params["frame"];
        const bool main = frame["id"].string_value() == m_targetId;
        if (main) {
            // The main frame's document committed: its load is answered. A
            // replaced load's commit (on its way as the client asked the
            // next) is the page now, but answers nothing of the next one.
            const uint64_t load = LoadOfLoader(frame["loaderId"].string_value(), frame["url"].string_value());
            if (m_loadBound.Of(load, "commit") != LoadBound::Whose::kEarlier) {
                m_unservedLoadEnding = false;
                if (m_loadBound.Answer(load)) {
                    // A renderer that commits answers.
                    m_loadProbe.Cancel();
                    m_probeOwed = false;
                }
            }
        }
        {
            std::lock_guard<std::mutex> guard(m_frameMutex);
            if (m_frames.size() < kMaxFrames || m_frames.count(frame["id"].string_value()))
                m_frames[frame["id"].string_value()] = FrameInfo{frame["url"].string_value(),
                                                                 frame["parentId"].string_value()};
        }
        // Once the frame has its new address, and before any call of the
        // document's (those come after this event on the pipe); the shell's
        // own error page is no document of the client's.
        if (main && m_browser && m_client && m_client->GetLoadHandler() &&
            !HasScheme(frame["url"].string_value(), "chrome-error"))
            m_client->GetLoadHandler()->OnLoadStart(m_browser, m_browser->GetMainFrame());
    } else if (method == "Page.frameDetached") {
        std::lock_guard<std::mutex> guard(m_frameMutex);
        m_frames.erase(params["frameId"].string_value());
    } else if (method == "Network.requestWillBeSent") {
        if (params["type"].string_value() != "Document")
            return;
        const std::string frameId = params["frameId"].string_value();
        const std::string url = params["request"]["url"].string_value();
        // A main-frame document's request is its load's (its redirects keep
        // the request's id, and so the load).
        const uint64_t load = frameId == m_targetId ? LoadOfLoader(params["loaderId"].string_value(), url) : 0;
        if (m_documentRequests.size() >= kMaxDocumentRequests)
            m_documentRequests.erase(m_documentRequests.begin());
        m_documentRequests[params["requestId"].string_value()] = DocumentRequest{url, frameId, load};
    } else if (method == "Network.loadingFailed") {
        auto it = m_documentRequests.find(params["requestId"].string_value());
        if (it == m_documentRequests.end())
            return;
        const DocumentRequest request = it->second;
        m_documentRequests.erase(it);
        // The shell cannot load the local scheme itself: such a navigation
        // of the page's was made again under the local host, whose outcome
        // is the one the client hears of.
        if (LocalPagePath(request.url))
            return;
        // A sub-frame's failure stays inside the page, as the page sees it.
        if (request.frameId == m_targetId)
            ReportLoadFailure(request.load, params["requestId"].string_value(), params["errorText"].string_value(),
                              ToClientUrl(request.url));
    } else if (method == "Network.responseReceived") {
        // Only the watched load's document: a replaced load's late response
        // says nothing of where the latest one waits.
        if (params["type"].string_value() == "Document" && params["frameId"].string_value() == m_targetId &&
            m_loadBound.Active() && !m_documentResponded &&
            LoadOfLoader(params["loaderId"].string_value(), params["response"]["url"].string_value()) ==
                m_loadBound.Latest()) {
            m_documentResponded = true;
            CGLog(CGLOG_INFO, "Browser has the document of %s: its renderer commits it",
                  URLForLog(m_loadBound.Url()).c_str());
            if (m_probeOwed)
                AskRenderer(false);
        }
    } else if (method == "Network.loadingFinished") {
        m_documentRequests.erase(params["requestId"].string_value());
    } else if (method == "Page.frameStoppedLoading") {
        if (!m_navigated || !m_browser || !m_client || !m_client->GetLoadHandler())
            return;
        const std::string frameId = params["frameId"].string_value();
        const std::string url = FrameUrl(frameId);
        // The shell's own error page is the failure already reported, never
        // a page that loaded; nor is the end of a load left unserved, which
        // leaves the last page as it was.
        if (frameId == m_targetId && m_unservedLoadEnding) {
            m_unservedLoadEnding = false;
            return;
        }
        if (url.empty() || HasScheme(url, "chrome-error"))
            return;
        m_client->GetLoadHandler()->OnLoadEnd(m_browser, FrameFor(frameId), 200);
    } else if (method == "Page.frameRequestedNavigation") {
        const std::string url = params["url"].string_value();
        if (IsLoadableWebAddress(url) || !m_browser)
            return;
        if (LocalPagePath(url)) {
            // The shell knows the local pages only under their host here: a
            // page's navigation written in the local scheme is made there,
            // where the client checks and serves it as every local document.
            json11::Json::object navigate{{"url", ToBrowserUrl(url)}};
            if (const std::string frameId = params["frameId"].string_value(); !frameId.empty())
                navigate["frameId"] = frameId;
            Send("Page.navigate", navigate, true);
            return;
        }
        // The shell has no handler for other schemes and fails the load; the
        // client still hears of the attempt, as commands are links too.
        CefRefPtr<CefRequestHandler> requests = m_client ? m_client->GetRequestHandler() : nullptr;
        if (requests)
            requests->OnBeforeBrowse(m_browser, FrameFor(params["frameId"].string_value()),
                                     std::make_shared<CefRequest>(UTF8ToWide(url)), true, false);
    } else if (method == "Fetch.requestPaused") {
        OnRequestPaused(params);
    } else if (method == "Target.targetCreated") {
        OnTargetCreated(params["targetInfo"]);
    } else if (method == "Target.targetDestroyed") {
        if (params["targetId"].string_value() == m_targetId && m_closing && m_browser) {
            CefRefPtr<Browser> closed = std::move(m_browser);
            if (m_client && m_client->GetLifeSpanHandler())
                m_client->GetLifeSpanHandler()->OnBeforeClose(closed);
        }
    } else if (method == "Inspector.targetCrashed" || method == "Target.targetCrashed") {
        if (!m_closing)
            KillBrowserProcess();
    }
}

void CdpBrowser::OnTargetCreated(const json11::Json& info)
{
    const std::string id = info["targetId"].string_value();
    if (info["type"].string_value() != "page" || id.empty() || id == m_targetId)
        return;
    // The client shows one page; a new window would have no view.
    m_popupsClosed++;
    CGLog(CGLOG_IMPORTANT, "Browser popup closed");
    Send("Target.closeTarget", json11::Json::object{{"targetId", id}}, false);
}

void CdpBrowser::OnContextCreated(const json11::Json& context)
{
    const int id = context["id"].int_value();
    const json11::Json& aux = context["auxData"];
    if (m_contexts.size() >= PageCallArrival::kMaxContexts && !m_contexts.count(id))
        EvictContext(m_contexts, m_targetId);
    ContextInfo& info = m_contexts[id];
    info.frameId = aux["frameId"].string_value();
    info.origin = NormalizedOrigin(context["origin"].string_value());
    info.callWorld = IsCallWorld(context);
    if (!info.callWorld || !m_browser)
        return;
    info.context = std::make_shared<CefV8Context>();
    CefRefPtr<CefRenderProcessHandler> render = m_app ? m_app->GetRenderProcessHandler() : nullptr;
    if (render)
        render->OnContextCreated(m_browser, FrameFor(info.frameId), info.context);
}

void CdpBrowser::OnBindingCalled(const BindingCall& call)
{
    const std::string& function = call.function;
    const std::string& payload = call.payload;
    auto it = m_contexts.find(call.contextId);
    // Commands come only from the page the client itself opened: its main
    // frame's own context, on the front end's origin or the local host.
    // Judged where it arrived already, and run in order with its context's
    // events: a refusal here is the backends' fault, counted all the same.
    if (it == m_contexts.end() || !it->second.context) {
        m_pageCalls.CountRefused(PageCallRefusal::kDocumentGone);
        return;
    }
    if (!it->second.callWorld || it->second.frameId != m_targetId) {
        m_pageCalls.CountRefused(PageCallRefusal::kNotTopDocument);
        return;
    }
    if (!m_trustedOrigins.count(it->second.origin)) {
        m_pageCalls.CountRefused(PageCallRefusal::kUntrustedOrigin);
        return;
    }
    if (function == kCursorFunction) {
        CefRefPtr<CefRenderHandler> render = m_client ? m_client->GetRenderHandler() : nullptr;
        if (render && m_browser)
            render->OnCursorChange(m_browser, CursorOfCss(payload));
        return;
    }
    CefRefPtr<CefV8Value> value = it->second.context->GetGlobal()->GetValue(UTF8ToWide(function));
    if (!value || !value->IsFunction() || !value->GetFunctionHandler())
        return;
    CefV8ValueList arguments;
    if (!payload.empty())
        arguments.push_back(CefV8Value::CreateString(UTF8ToWide(payload)));
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    value->GetFunctionHandler()->Execute(value->GetFunctionName(), it->second.context->GetGlobal(), arguments, retval,
                                         exception);
}

void CdpBrowser::OnRequestPaused(const json11::Json& params)
{
    const std::string requestId = params["requestId"].string_value();
    const std::string url = params["request"]["url"].string_value();
    const bool document = params["resourceType"].string_value() == "Document";
    const std::string clientUrl = ToClientUrl(url);
    if (document && m_browser) {
        CefRefPtr<CefRequestHandler> requests = m_client ? m_client->GetRequestHandler() : nullptr;
        if (requests && requests->OnBeforeBrowse(m_browser, FrameFor(params["frameId"].string_value()),
                                                 std::make_shared<CefRequest>(UTF8ToWide(clientUrl)), false, false)) {
            Send("Fetch.failRequest", json11::Json::object{{"requestId", requestId}, {"errorReason", "Aborted"}}, true);
            return;
        }
    }
    if (clientUrl == url) {
        Send("Fetch.continueRequest", json11::Json::object{{"requestId", requestId}}, true);
        return;
    }
    CefRefPtr<CefSchemeHandlerFactory> factory = m_schemes.Find(UTF8ToWide(kLocalScheme));
    CefRefPtr<CefBrowser> browser = m_browser;
    const std::string frameId = params["frameId"].string_value();
    CefRefPtr<CefFrame> frame = FrameFor(frameId);
    const bool mainDocument = document && (frameId.empty() || frameId == m_targetId);
    // A navigation's request id, the same as its loader's.
    const std::string loaderId = params["networkId"].string_value();
    const std::string sessionId = m_sessionId;
    auto self = shared_from_this();
    const bool posted = m_io.Post(std::make_shared<CefFunctionTask>([=] {
        // error: the net error the client hears of (kLocalPageNotFound or
        // kLocalPageUnreadable); reason: the same for the shell's request.
        auto fail = [&](int error, const char* reason) {
            if (mainDocument) {
                self->PostToMain([self, requestId, loaderId, error, clientUrl, sessionId] {
                    self->EndUnservedDocument(requestId, loaderId, error, clientUrl, sessionId);
                });
                return;
            }
            // The page's fetch, image or script gets its error at once.
            self->SendRaw("Fetch.failRequest",
                          json11::Json::object{{"requestId", requestId}, {"errorReason", reason}}, sessionId);
        };
        const ResourceResult result =
            ServeResource(factory, browser, frame, UTF8ToWide(kLocalScheme), UTF8ToWide(clientUrl));
        if (!result.served) {
            // Missing (net::ERR_FAILED to the shell) or unreadable
            // (net::ERR_ACCESS_DENIED).
            if (result.error == kLocalPageUnreadable)
                fail(kLocalPageUnreadable, "AccessDenied");
            else
                fail(kLocalPageNotFound, "Failed");
            return;
        }
        // The body travels base64 in one message: one that could not fit the
        // pipe's bound fails alone instead of making the shell count as dead.
        if (Base64Size(result.body.size()) + kMessageOverheadBytes > kMaxOutgoingBytes) {
            CGLog(CGLOG_ERROR, "Local resource of %zu bytes is too large to hand to the browser; failed",
                  result.body.size());
            fail(kLocalPageNotFound, "Failed");
            return;
        }
        const std::string mime = result.mimeType.empty() ? "text/html" : Utf8(result.mimeType);
        self->SendRaw("Fetch.fulfillRequest",
                   json11::Json::object{
                       {"requestId", requestId},
                       {"responseCode", result.status > 0 ? result.status : 200},
                       {"responseHeaders",
                        json11::Json::array{json11::Json::object{{"name", "Content-Type"}, {"value", mime}}}},
                       {"body", Base64Encode(result.body)}},
                   sessionId);
    }));
    if (!posted)
        Send("Fetch.failRequest", json11::Json::object{{"requestId", requestId}, {"errorReason", "Failed"}}, true);
}

void CdpBrowser::EndUnservedDocument(const std::string& requestId, const std::string& loaderId, int error,
                                     const std::string& clientUrl, const std::string& sessionId)
{
    // Answered with no content rather than failed: such a navigation ends
    // without committing, leaving the last page as WebKitGTK's failed load
    // does. A failed one commits the shell's error page in a process of its
    // own, and the offline page the client loads next needs yet another:
    // seconds on a loaded machine, for a page nobody sees.
    SendRaw("Fetch.fulfillRequest", json11::Json::object{{"requestId", requestId}, {"responseCode", 204}, {"body", ""}},
            sessionId);
    // The load's end is no page loaded; the next document's is.
    m_unservedLoadEnding = true;
    if (loaderId.empty()) {
        ReportLoadFailure(m_loadBound.Latest(), loaderId, NetErrorName(error), clientUrl);
        return;
    }
    if (m_unservedFailures.size() >= kMaxReportedFailures)
        m_unservedFailures.erase(m_unservedFailures.begin());
    m_unservedFailures[loaderId] = {error, clientUrl};
}

uint64_t CdpBrowser::AskLoad(const std::string& clientUrl)
{
    const uint64_t load = m_loadBound.Start("Chromium", clientUrl);
    m_loadProbe.Cancel();
    m_documentResponded = false;
    if (m_asks.size() >= kMaxAsks)
        m_asks.pop_front();
    m_asks.push_back(Ask{load, ToBrowserUrl(clientUrl)});
    return load;
}

void CdpBrowser::ClaimLoader(const std::string& loaderId, uint64_t load)
{
    // The navigation's own answer names its loader for certain, over a
    // match made by address before it came.
    for (auto& known : m_loaders)
        if (known.first == loaderId) {
            known.second = load;
            return;
        }
    if (m_loaders.size() >= kMaxLoaders)
        m_loaders.pop_front();
    m_loaders.emplace_back(loaderId, load);
    // Asks up to this one are matched or were replaced before they began.
    while (!m_asks.empty() && m_asks.front().load <= load)
        m_asks.pop_front();
}

uint64_t CdpBrowser::LoadOfLoader(const std::string& loaderId, const std::string& browserUrl)
{
    // The shell names no loader for some documents (its own error page):
    // the latest ask's.
    if (loaderId.empty())
        return m_loadBound.Latest();
    for (const auto& known : m_loaders)
        if (known.first == loaderId)
            return known.second;
    // A loader met for the first time: the newest ask of its address (an
    // earlier ask of another address may still be on its way), else the
    // newest ask not yet matched (the shell wrote the address its own way, or
    // a redirect's end), else none: the page began it.
    auto same = [&](const Ask& ask) { return SameLoadAddress(ask.url, browserUrl); };
    auto match = std::find_if(m_asks.rbegin(), m_asks.rend(), same);
    if (match == m_asks.rend() && !m_asks.empty())
        match = m_asks.rbegin();
    const uint64_t load = match == m_asks.rend() ? 0 : match->load;
    ClaimLoader(loaderId, load);
    return load;
}

void CdpBrowser::ReportLoadFailure(uint64_t load, const std::string& loaderId, const std::string& errorText,
                                   const std::string& clientUrl)
{
    // A replaced load's end (aborted by the next ask) is no answer to the
    // next one, nor news to the client, which asked for the next.
    if (m_loadBound.Of(load, "failure") == LoadBound::Whose::kEarlier)
        return;
    // A load answered with no content ends as aborted: the client hears
    // why it was not served.
    m_loadBound.Answer(load);
    std::string said = errorText;
    std::string address = clientUrl;
    auto pending = m_unservedFailures.find(loaderId);
    if (pending != m_unservedFailures.end()) {
        said = NetErrorName(pending->second.first);
        address = pending->second.second;
        m_unservedFailures.erase(pending);
    }
    // The navigation's answer and the document's failure both tell of one
    // load: the first one reports it.
    if (!loaderId.empty()) {
        for (const std::string& reported : m_reportedFailures)
            if (reported == loaderId)
                return;
        if (m_reportedFailures.size() >= kMaxReportedFailures)
            m_reportedFailures.pop_front();
        m_reportedFailures.push_back(loaderId);
    }
    if (!m_browser || !m_client || !m_client->GetLoadHandler())
        return;
    // A local page fails only when the client's scheme could not serve it
    // (missing, unreadable, outside its folder): the shell calls that a
    // generic failure, WebKitGTK a missing file; the client hears the same.
    const bool unserved = IsLocalAddress(address) && (said.empty() || said == "net::ERR_FAILED");
    const std::string text = unserved        ? NetErrorName(kLocalPageNotFound)
                             : said.empty() ? std::string("net::ERR_FAILED")
                                            : said;
    m_client->GetLoadHandler()->OnLoadError(m_browser, m_browser->GetMainFrame(), NetErrorCode(text), UTF8ToWide(text),
                                            UTF8ToWide(address));
}

CefRefPtr<CefFrame> CdpBrowser::FrameFor(const std::string& frameId)
{
    if (m_browser && (frameId.empty() || frameId == m_targetId))
        return m_browser->GetMainFrame();
    auto frame = Frame::Create(weak_from_this(), frameId, false);
    return frame;
}

std::string CdpBrowser::FrameUrl(const std::string& frameId) const
{
    std::lock_guard<std::mutex> guard(m_frameMutex);
    auto it = m_frames.find(frameId);
    return it == m_frames.end() ? std::string() : it->second.url;
}

void CdpBrowser::SendKey(const CefKeyEvent& event)
{
    if (!m_browser)
        return;
    CefRefPtr<CefKeyboardHandler> keyboard = m_client ? m_client->GetKeyboardHandler() : nullptr;
    bool shortcut = false;
    if (keyboard && keyboard->OnPreKeyEvent(m_browser, event, &shortcut))
        return;
    json11::Json::object params{{"modifiers", Modifiers(event.modifiers)}};
    int location = 0;
    if (event.modifiers & EVENTFLAG_IS_KEY_PAD)
        location = 3;
    else if (event.modifiers & EVENTFLAG_IS_LEFT)
        location = 1;
    else if (event.modifiers & EVENTFLAG_IS_RIGHT)
        location = 2;
    if (event.type == KEYEVENT_CHAR) {
        const std::u16string text(1, static_cast<char16_t>(event.windows_key_code));
        params["type"] = "char";
        params["text"] = WideToUTF8(text);
        params["unmodifiedText"] = WideToUTF8(text);
        // The page reads the character from the event's key; Enter, Tab and
        // Backspace come as control characters and keep their key's name.
        const DomKey named = event.windows_key_code < 0x20 ? DomKeyForVirtualKey(event.windows_key_code, 0) : DomKey{};
        params["key"] = named.key.empty() ? WideToUTF8(text) : named.key;
        if (!named.code.empty())
            params["code"] = named.code;
    } else {
        params["type"] = event.type == KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown";
        params["windowsVirtualKeyCode"] = event.windows_key_code;
        params["nativeVirtualKeyCode"] = event.windows_key_code;
        params["location"] = location;
        params["isSystemKey"] = event.is_system_key != 0;
        const DomKey named = DomKeyForVirtualKey(event.windows_key_code, event.modifiers);
        if (!named.key.empty()) {
            params["key"] = named.key;
            params["code"] = named.code;
        }
    }
    Send("Input.dispatchKeyEvent", params, true);
}

void CdpBrowser::SendMouse(const std::string& type, const CefMouseEvent& event, const char* button, int clickCount,
                           int deltaX, int deltaY)
{
    if (!m_browser)
        return;
    json11::Json::object params{{"type", type},
                                {"x", event.x},
                                {"y", event.y},
                                {"modifiers", Modifiers(event.modifiers)},
                                {"buttons", Buttons(event.modifiers)},
                                {"button", button},
                                {"clickCount", clickCount}};
    if (type == "mouseWheel") {
        params["deltaX"] = deltaX;
        params["deltaY"] = deltaY;
    }
    Send("Input.dispatchMouseEvent", params, true);
}

void CdpBrowser::PaintLoop()
{
    CGLogSetThreadName("BrowserPaint");
    std::unique_lock<std::mutex> lock(m_paintMutex);
    uint64_t decoded = 0;
    for (;;) {
        m_paintWake.wait(lock, [&] { return !m_painterRunning || m_pendingSequence != decoded; });
        if (!m_painterRunning)
            return;
        std::string frame = std::move(m_pendingFrame);
        m_pendingFrame.clear();
        const uint64_t sequence = m_pendingSequence;
        decoded = sequence;
        lock.unlock();
        std::string png;
        DecodedPaint paint;
        paint.sequence = sequence;
        const bool ok = Base64Decode(frame, png) && DecodePaintPng(png, paint.pixels, paint.width, paint.height);
        if (!ok)
            CGLog(CGLOG_ERROR, "Browser paint of %zu bytes could not be decoded; dropped", frame.size());
        lock.lock();
        if (ok && sequence > m_readyPaint.sequence) {
            m_readyPaint = std::move(paint);
            lock.unlock();
            CefWakeMainThread();
            lock.lock();
        }
    }
}

void CdpBrowser::StartScreencast()
{
    CefRefPtr<CefRenderHandler> render = m_client ? m_client->GetRenderHandler() : nullptr;
    if (!render || m_hidden)
        return;
    CefRect view{0, 0, 1280, 720};
    render->GetViewRect(m_browser, view);
    m_screencastStartedAt = std::chrono::steady_clock::now();
    m_screencastStartFailed = false;
    const uint64_t start = ++m_screencastStarts;
    Send("Page.startScreencast",
         json11::Json::object{{"format", "png"}, {"everyNthFrame", 1}, {"maxWidth", view.width},
                              {"maxHeight", view.height}},
         true, [this, start](const DevToolsMessage& reply) {
             if (start != m_screencastStarts)
                 return;
             if (!reply.failed) {
                 m_screencastStartFailures = 0;
                 return;
             }
             // While a navigation swaps the page's document the shell refuses
             // a start ("Not attached to an active page"); the stop before it
             // stood, so no frame would come again until the next start.
             if (m_screencastStartFailures++ == 0)
                 CGLog(CGLOG_INFO, "Browser screencast did not start (%.200s); trying again", reply.error.c_str());
             m_screencastStartFailed = true;
         });
}

void CdpBrowser::RetryFailedScreencastStart(bool pageEvent)
{
    // At the page's next event (the new document's arrival is one) or, when
    // none comes, on a later pump.
    constexpr std::chrono::milliseconds kRetryWait{100};
    if (!m_screencastStartFailed || m_hidden || !m_browser)
        return;
    if (!pageEvent && std::chrono::steady_clock::now() - m_screencastStartedAt < kRetryWait)
        return;
    StartScreencast();
}

void CdpBrowser::NoteViewSizeChanged()
{
    m_viewSizeChangedAt = std::chrono::steady_clock::now();
    m_asksSinceSizeChange = 0;
}

void CdpBrowser::AskForFrameOfViewSize()
{
    CefRefPtr<CefRenderHandler> render = m_client ? m_client->GetRenderHandler() : nullptr;
    if (!render || !m_browser || m_hidden)
        return;
    const auto now = std::chrono::steady_clock::now();
    // After a resize the shell may capture the page before it is laid out
    // again (the old layout, at either size) and then, for a page that does
    // not change, send nothing more: a still page would keep the stale
    // picture. Asked again once the layout has had time, a screencast starts
    // with the page's current frame; three asks cover a loaded machine.
    constexpr std::chrono::milliseconds kAsksAfterSizeChange[] = {std::chrono::milliseconds(300),
                                                                  std::chrono::milliseconds(1000),
                                                                  std::chrono::milliseconds(3000)};
    if (m_asksSinceSizeChange < std::size(kAsksAfterSizeChange) &&
        now - m_viewSizeChangedAt >= kAsksAfterSizeChange[m_asksSinceSizeChange]) {
        ++m_asksSinceSizeChange;
        RestartScreencast();
        return;
    }
    // And while the last frame shown is not of the view's size at all, ever
    // less often, should the shell never make a frame of that size.
    constexpr std::chrono::milliseconds kFirstWait{250};
    constexpr std::chrono::milliseconds kLongestWait{2000};
    if (m_shownWidth == 0)
        return;
    CefRect view{0, 0, m_shownWidth, m_shownHeight};
    render->GetViewRect(m_browser, view);
    if (view.width == m_shownWidth && view.height == m_shownHeight) {
        m_frameAskWait = kFirstWait;
        return;
    }
    m_frameAskWait = std::max(m_frameAskWait, kFirstWait);
    if (now - m_screencastStartedAt < m_frameAskWait)
        return;
    m_frameAskWait = std::min(m_frameAskWait * 2, kLongestWait);
    RestartScreencast();
}

void CdpBrowser::RestartScreencast()
{
    if (m_hidden || !m_browser)
        return;
    Send("Page.stopScreencast", {}, true);
    StartScreencast();
}

void CdpBrowser::KillBrowserProcess()
{
    if (m_pid > 0)
        kill(m_pid, SIGKILL);
}

void CdpBrowser::FreezeBrowserProcess()
{
    if (m_pid > 0)
        kill(m_pid, SIGSTOP);
}

void CdpBrowser::HandleDeath()
{
    CefRefPtr<Browser> dead = std::move(m_browser);
    // The dead shell's load is no one's: a restart asks its own.
    m_loadBound.Stop();
    m_loadProbe.Cancel();
    m_probeOwed = false;
    m_pageReady = false;
    bool stuck = false;
    {
        std::lock_guard<std::mutex> guard(m_writeMutex);
        stuck = m_pipeStuck;
    }
    // A shell that stopped reading would never take "Browser.close": it ends
    // now, so the main thread does not wait for it.
    if (stuck)
        KillBrowserProcess();
    StopProcess();
    if (dead && m_client && m_client->GetLifeSpanHandler())
        m_client->GetLifeSpanHandler()->OnBeforeClose(dead);
    if (m_closing)
        return;
    if (m_restarts > 0) {
        CGLog(CGLOG_CRITICAL, "Browser ended unexpectedly again; not restarting it");
        if (CefRefPtr<CefRequestHandler> requests = m_client ? m_client->GetRequestHandler() : nullptr)
            requests->OnRenderProcessTerminated(dead, TS_PROCESS_CRASHED);
        return;
    }
    ++m_restarts;
    // The address's query may carry a token: the line shows the rest.
    CGLog(CGLOG_CRITICAL, "Browser ended unexpectedly; restarting it on %s", URLForLog(m_lastUrl).c_str());
    CefBrowserSettings settings;
    CreateBrowser(CefWindowInfo{}, m_client, UTF8ToWide(m_lastUrl), settings);
}

void CdpBrowser::StopProcess()
{
    if (m_pid > 0) {
        if (m_socket >= 0)
            Send("Browser.close", {}, false);
        // Bounded: a shell that does not close in time is killed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd none{};
            poll(&none, 0, 5);
        }
        if (done == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    m_readerStop = true;
    {
        std::lock_guard<std::mutex> guard(m_writeMutex);
        WakeReader();
    }
    if (m_reader.joinable())
        m_reader.join();
    {
        std::lock_guard<std::mutex> guard(m_paintMutex);
        m_painterRunning = false;
        m_pendingFrame.clear();
        m_readyPaint = DecodedPaint{};
        m_pendingSequence = 0;
        m_paintedSequence = 0;
    }
    m_paintWake.notify_all();
    if (m_painter.joinable())
        m_painter.join();
    {
        std::lock_guard<std::mutex> guard(m_writeMutex);
        if (m_socket >= 0)
            close(m_socket);
        m_socket = -1;
        m_outgoing.clear();
        // Under the lock: a sender on the IO thread may be waking the reader.
        for (int& fd : m_wake) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        m_pipeClosed = false;
    }
    // What the ended shell's reader handed over is dropped as it comes to
    // run: its launch is over.
    ++m_launches;
    m_arrival.Reset();
    m_replies.clear();
    m_contexts.clear();
    {
        std::lock_guard<std::mutex> guard(m_frameMutex);
        m_frames.clear();
    }
    m_sessionId.clear();
    m_targetId.clear();
    m_documentRequests.clear();
    m_reportedFailures.clear();
    m_navigated = false;
    if (m_ownsUserDataDir)
        RemoveTree(m_userDataDir);
    m_ownsUserDataDir = false;
}

void CdpBrowser::Shutdown()
{
    m_shutDown = true;
    // Requests in flight on the IO thread must not outlive the pipe.
    m_io.Stop();
    StopProcess();
    DropMainWork();
    m_browser.reset();
    m_client.reset();
    m_app.reset();
}
