#pragma once
// The browser backend over Chromium's headless shell, driven through its
// DevTools pipe (--remote-debugging-pipe: commands on the child's fd 3,
// answers and events on its fd 4, each message ended by NUL).
//
// The shell starts at the first CreateBrowser, so a second instance that ends
// early never starts one. A reader thread ("BrowserPipe") drains the pipe;
// every callback into the client is delivered on the main thread inside
// DoMessageLoopWork. Local pages ("ms-appx-web:///x") are served under
// "https://appx.invalid/x" through request interception from the registered
// scheme factory, on the IO thread ("BrowserIO"); addresses are mapped back
// wherever the client sees one. New windows are closed at once; a shell
// that dies is restarted once on the last address.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/browser/BackendObjects.h"
#include "platform/browser/BrowserBackend.h"
#include "platform/browser/LoadBound.h"
#include "platform/browser/LoadProbe.h"
#include "platform/browser/chromium/DevToolsMessage.h"
#include "platform/browser/chromium/PageCallArrival.h"

class CdpBrowser final : public ThreadedBrowserBackend, public std::enable_shared_from_this<CdpBrowser> {
public:
    static constexpr const char* kLocalHost = "https://appx.invalid";
    // The shell's binary, or empty when it is not installed.
    static std::string FindBinary();

    CdpBrowser();
    ~CdpBrowser() override;

    int ExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application) override;
    bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application) override;
    void DoMessageLoopWork() override;
    void Shutdown() override;
    bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                       const CefBrowserSettings& settings) override;

    // Test and tool hooks: extra environment for the shell (NAME=value), and
    // a way to end the shell as a crash would.
    void SetExtraEnvironment(std::vector<std::string> environment) { m_extraEnvironment = std::move(environment); }
    void KillBrowserProcess();
    // Stops the shell (SIGSTOP) as a hung one would be: it reads no more.
    void FreezeBrowserProcess();
    // Test hook: the load bound's clock (null: the steady clock).
    void SetLoadClock(LoadBound::Clock clock)
    {
        SetLoadStepClock(clock);
        m_loadBound.SetClock(std::move(clock));
    }
    int PopupsClosed() const { return m_popupsClosed.load(); }

    // Address mapping between the client's local scheme and the host the
    // shell loads it from.
    static std::string ToBrowserUrl(const std::string& clientUrl);
    static std::string ToClientUrl(const std::string& browserUrl);

private:
    using Browser = BackendBrowser<CdpBrowser>;
    using Frame = BackendFrame<CdpBrowser>;
    friend Browser;
    friend Frame;
    struct FrameInfo {
        std::string url;
        std::string parentId;
    };
    struct ContextInfo {
        std::string frameId;
        std::string origin;
        bool callWorld = false;   // the page's side of the bridge (kCallWorld)
        CefRefPtr<CefV8Context> context;
    };
    using Reply = std::function<void(const DevToolsMessage&)>;

    bool Launch();
    void StopProcess();
    void ReaderLoop(int fd, int wakeFd, uint64_t launch);
    // Reader thread: hands one message to the main thread as its kind asks.
    // Reader thread: a sub-frame's count of the calls its side of the
    // bridge refused, counted among the refused.
    void TakeRefusedCount(const std::string& text, const BindingEnvelope& envelope);
    // `judged`: the call's envelope, judged where it arrived (else null).
    void HandOver(DevToolsMessage message, uint64_t launch, const BindingEnvelope* judged);
    // Both with m_writeMutex held: writes what the pipe takes of m_outgoing
    // without waiting; wakes the reader thread.
    void FlushOutgoing();
    void WakeReader();
    int64_t Send(const std::string& method, json11::Json::object params, bool toSession, Reply reply = nullptr);
    // Any thread; a reply is only for main-thread senders.
    int64_t SendRaw(const std::string& method, json11::Json::object params, const std::string& sessionId,
                    Reply reply = nullptr);
    void Dispatch(const DevToolsMessage& message);
    // What the client's browser and frames forward (see BackendObjects.h);
    // main thread.
    void FrameLoadURL(const Frame& frame, const CefString& url);
    void FrameExecute(const Frame& frame, const CefString& code);
    CefString FrameGetURL(const Frame& frame);
    void FrameSend(CefRefPtr<CefFrame> frame, CefRefPtr<CefProcessMessage> message);
    void HostClose(CefRefPtr<Browser> browser);
    void HostSetFocus(bool focus);
    void HostWasResized();
    void HostWasHidden(bool hidden);
    void HostInvalidate(CefPaintElementType type);
    void HostKey(const CefKeyEvent& event);
    void HostClick(const CefMouseEvent& event, CefMouseButtonType type, bool mouseUp, int clickCount);
    void HostMove(const CefMouseEvent& event, bool mouseLeave);
    void HostWheel(const CefMouseEvent& event, int deltaX, int deltaY);
    void HostFocusEvent(bool focus);
    void OnAttached(const std::string& sessionId);
    // Moves the shell's window off its screen's origin, then calls then.
    void PlaceWindow(std::function<void()> then);
    // The page is set up: the client has its browser and the first address loads.
    void OnPageReady();
    void Navigate(const std::string& clientUrl, bool userInitiated);
    void ExecuteScript(const std::string& code);
    void OnRequestPaused(const json11::Json& params);
    // The call was read (and shaped) where it arrived.
    void OnBindingCalled(const BindingCall& call);
    void OnContextCreated(const json11::Json& context);
    void OnTargetCreated(const json11::Json& info);
    // A main-frame document of the client's scheme that could not be served
    // (error: kLocalPageNotFound or kLocalPageUnreadable): its navigation
    // ends without a page, and the client hears of the failure.
    void EndUnservedDocument(const std::string& requestId, const std::string& loaderId, int error,
                             const std::string& clientUrl, const std::string& sessionId);
    // A main-frame load failed: OnLoadError once per load, and only for the
    // latest load asked or one the page began (`load`, see LoadBound::Of).
    void ReportLoadFailure(uint64_t load, const std::string& loaderId, const std::string& errorText,
                           const std::string& clientUrl);
    // A main-frame load asked of the shell: bound, and waiting for the
    // shell's loader to be matched to it; its number.
    uint64_t AskLoad(const std::string& clientUrl);
    // The client's load a loader of the shell's belongs to (0: the page's
    // own), matched the first time the loader is met (`browserUrl`: the
    // address it loads).
    uint64_t LoadOfLoader(const std::string& loaderId, const std::string& browserUrl);
    void ClaimLoader(const std::string& loaderId, uint64_t load);
    void HandleDeath();
    // Reports a load past its bound (main thread, each pump); held: the
    // load's next step waits for the main thread.
    void CheckLoadBound(LoadBound::Hold heldByTheClient);
    // Asks the page's renderer whether it answers (LoadProbe::Ask).
    void AskRenderer(bool timeOutWhenAnswered);
    // The client's end of a browser whose renderer stopped answering: the
    // shell is killed (a stuck one would not close) and the browser closed,
    // with no restart of the backend's own. Nothing for a browser gone since.
    void EndStuckBrowser(const CefRefPtr<Browser>& browser);
    CefRefPtr<CefFrame> FrameFor(const std::string& frameId);
    std::string FrameUrl(const std::string& frameId) const;
    void ApplyViewSize();
    void SendKey(const CefKeyEvent& event);
    void PaintLoop();
    void StartScreencast();
    void RetryFailedScreencastStart(bool pageEvent);
    void RestartScreencast();
    // Asks for the page's current frame again at set times after the view's
    // size changed, and while the last one shown is not of the view's size.
    void AskForFrameOfViewSize();
    // The view's size changed: the frames asked for after it start again.
    void NoteViewSizeChanged();
    void SendMouse(const std::string& type, const CefMouseEvent& event, const char* button, int clickCount,
                   int deltaX, int deltaY);

    // Set before the run, read on the main thread.
    CefSettings m_settings;
    CefRefPtr<CefApp> m_app;
    std::vector<std::string> m_switches;
    std::vector<std::string> m_extraEnvironment;

    // The child and its pipe.
    pid_t m_pid = -1;
    int m_socket = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_reader;
    std::string m_userDataDir;
    bool m_ownsUserDataDir = false;
    // Guards the socket and the commands it has not taken yet.
    std::mutex m_writeMutex;
    std::string m_outgoing;
    std::chrono::steady_clock::time_point m_outgoingSince;
    bool m_pipeStuck = false;
    std::atomic<bool> m_readerStop{false};
    std::atomic<int64_t> m_nextId{1};

    // The reader hands the main thread each message as a post of its own
    // kind (ThreadedBrowserBackend): the page's calls, judged where they
    // arrive, and the events they depend on (contexts, the frames' commits
    // and loads' ends) in one ordered stream; the shell's other answers and
    // events as its own steps, unheld; the main frame's load steps counted.
    PageCallArrival m_arrival;
    // Reader thread: the main frame's latest document requests, so its
    // failure (which names no frame) is told from a sub-frame's.
    std::deque<std::string> m_mainDocumentRequests;
    // Each start of the shell; what a post of an ended shell carries is
    // dropped as it comes to run (main thread; the reader gets its own copy).
    uint64_t m_launches = 0;
    std::mutex m_queueMutex;
    bool m_pipeClosed = false;   // guarded by m_queueMutex

    // Screencast frames: the reader keeps the newest undecoded one, the
    // paint thread ("BrowserPaint") decodes it off the main thread and keeps
    // the newest decoded one, which the main thread paints.
    struct DecodedPaint {
        uint64_t sequence = 0;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels;
    };
    std::thread m_painter;
    std::mutex m_paintMutex;
    std::condition_variable m_paintWake;
    bool m_painterRunning = false;
    std::string m_pendingFrame;
    uint64_t m_pendingSequence = 0;
    DecodedPaint m_readyPaint;
    uint64_t m_paintedSequence = 0;
    std::atomic<bool> m_hidden{false};

    // Main thread only.
    // The size of the last frame shown; when the screencast last started, and
    // how long to wait from then for a frame of the view's size.
    int m_shownWidth = 0;
    int m_shownHeight = 0;
    std::chrono::steady_clock::time_point m_screencastStartedAt;
    // Each start's number, so only the newest one's answer counts; whether
    // that one was refused, and how many were refused in a row.
    uint64_t m_screencastStarts = 0;
    bool m_screencastStartFailed = false;
    unsigned m_screencastStartFailures = 0;
    std::chrono::milliseconds m_frameAskWait{0};
    // When the view's size last changed, and how many of the asks after it
    // were made (none are due before the first change).
    std::chrono::steady_clock::time_point m_viewSizeChangedAt;
    size_t m_asksSinceSizeChange = std::numeric_limits<size_t>::max();
    std::map<int64_t, Reply> m_replies;
    CefRefPtr<CefClient> m_client;
    CefRefPtr<Browser> m_browser;
    std::string m_targetId;
    std::string m_sessionId;
    std::string m_lastUrl;
    bool m_navigated = false;
    // From the ask (the shell's start for its first address) to the main
    // frame's commit or failure.
    LoadBound m_loadBound;
    // The renderer's answer once a load passed its bound.
    LoadProbe m_loadProbe;
    // The load's document has its response: only then does the load wait
    // for the renderer (to commit it) rather than for the network.
    bool m_documentResponded = false;
    // A load timed out before its response, its renderer not asked: the
    // next load's renderer is asked once its document is handed over.
    bool m_probeOwed = false;
    // The page is set up and the client has its browser (OnPageReady).
    bool m_pageReady = false;
    uint64_t m_navigationsAsked = 0;   // main-thread count of Navigate calls
    bool m_closing = false;
    bool m_shutDown = false;
    int m_restarts = 0;
    std::set<std::string> m_trustedOrigins;
    std::map<int, ContextInfo> m_contexts;
    struct DocumentRequest {
        std::string url;
        std::string frameId;
        uint64_t load = 0;   // a main-frame document's: its load (LoadOfLoader)
    };
    // The client's asks whose loader the shell has not named yet, newest
    // last, and the loaders met, each with its load; a few of each is all a
    // run of navigations keeps in flight.
    struct Ask {
        uint64_t load = 0;
        std::string url;   // the shell's address
    };
    static constexpr size_t kMaxAsks = 16;
    static constexpr size_t kMaxLoaders = 64;
    std::deque<Ask> m_asks;
    std::deque<std::pair<std::string, uint64_t>> m_loaders;
    // Document requests in flight, by request id.
    std::map<std::string, DocumentRequest> m_documentRequests;
    std::deque<std::string> m_reportedFailures;
    // An unserved document's navigation is ending: the main frame's next
    // stop of loading is not a page loaded, unless a document commits first.
    bool m_unservedLoadEnding = false;
    // Loads answered with no content, by loader: their failure is reported
    // once the shell has ended them, so the client's next navigation cannot
    // race the end of this one (the shell drops a navigation that arrives
    // while the ended one is still being torn down).
    std::map<std::string, std::pair<int, std::string>> m_unservedFailures;
    std::vector<std::string> m_bindings;
    std::atomic<int> m_popupsClosed{0};

    // Read by frames from any thread (GetURL).
    mutable std::mutex m_frameMutex;
    std::map<std::string, FrameInfo> m_frames;
};
