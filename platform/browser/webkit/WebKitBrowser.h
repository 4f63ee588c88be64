#pragma once
// The browser backend over WebKitGTK: one WebKitWebView in a
// GtkOffscreenWindow, drawn in software (hardware acceleration NEVER: the
// composited path is several times slower without a GPU) with the web
// process sandboxed by bubblewrap.
//
// GTK and WebKit live on one thread of their own ("BrowserGtk", one per
// process, as WebKit binds itself to a single thread) that runs the GLib main
// loop; every facade call is marshalled to it, and everything the
// client hears comes back through a queue that the main thread drains inside
// DoMessageLoopWork. Frames travel as premultiplied BGRA with their damage
// rectangles: the GTK thread copies each damaged area of the off-screen
// window into a shared frame, the main thread copies the damaged areas on to
// its own buffer and paints from that, so neither waits on the other's copy
// of a whole view. Local pages ("ms-appx-web:///x") are served through a
// registered URI scheme from the client's scheme factory, on the IO thread
// ("BrowserIO"). The page's bound functions reach the client through a
// script message handler of an isolated script world, so the page itself
// cannot post to it directly. Only the top frame's script posts calls (a
// sub-frame's counts its calls and reports the count), and only those of a
// document on a trusted origin are passed on: judged on the GTK thread as
// they arrive, where each takes its place in the page queue before the IO
// thread reads it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/sync/SayingWait.h"
#include "platform/browser/BackendObjects.h"
#include "platform/browser/BrowserBackend.h"
#include "platform/browser/LoadBound.h"
#include "platform/browser/LoadProbe.h"

class WebKitBrowser final : public ThreadedBrowserBackend, public std::enable_shared_from_this<WebKitBrowser> {
public:
    // A call's header before the page's text: its kind, top-frame flag,
    // function name and colon. The text itself has the backends' shared
    // limit, kMaxBindingPayload.
    static constexpr size_t kMaxFunctionName = 256;
    static constexpr size_t kMaxCallHeader = 2 + kMaxFunctionName + 1;
    // Damage rectangles kept per frame; more become their bounding box.
    static constexpr size_t kMaxDamageRects = 32;
    // The bound every backend keeps on a load (LoadBound).
    static constexpr std::chrono::seconds kLoadBound = LoadBound::kBound;

    // Makes Xlib thread-safe; must run before any Xlib call of the process
    // (GLFW's window included), so the program constructs this backend
    // before it opens its window.
    WebKitBrowser();
    ~WebKitBrowser() override;

    int ExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application) override;
    bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application) override;
    void DoMessageLoopWork() override;
    void Shutdown() override;
    bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                       const CefBrowserSettings& settings) override;

    // A message of the isolated world's script (the page's process is
    // outside input): 'k' and the cursor's CSS name, or 'c', '1' or '0' for
    // the top frame or not, and "name:text". False for anything else.
    struct ScriptMessage {
        char kind = 0;
        bool top = false;
        std::string function;
        std::string payload;   // the cursor's name for 'k'
    };
    static bool ParseScriptMessage(std::string_view text, ScriptMessage& message);
    // The page's side's count of calls it dropped past the bound on calls in
    // flight ("d" and the count); false for any other message.
    static bool ReadLostCalls(std::string_view text, uint64_t* calls);
    // A sub-frame's count of the calls it refused itself ("r" and the
    // count): only the top document posts calls; false for any other message.
    static bool ReadRefusedCalls(std::string_view text, uint64_t* calls);
    // Judges a call where it arrives (the GTK thread), from its header's
    // frame flag and the address the view shows, before anything else is
    // done with it. Any thread.
    PageCallRefusal JudgeArrival(bool top, const std::string& topUrl) const;
    // Reads a script message where it arrives (the UI thread): parsed, and
    // a call's text shaped (CefShapePageCall), so what waits for the main
    // thread is only what the call can use. False (with a line) for anything
    // that is no call of ours. Any thread.
    static bool ReadScriptMessage(const char* text, size_t size, ScriptMessage& message);
    // What a read message holds while it waits for the main thread (the
    // page-call bound counts it). Any thread.
    static size_t HeldBytes(const ScriptMessage& message, const std::string& topUrl);
    // The bytes of the page's own text in a script message of this size.
    static size_t PayloadBytes(const char* text, size_t size);

    // Test and tool hooks: the X display GTK opens (empty: $DISPLAY), set
    // before Initialize; a way to end the web process as a crash would.
    void SetDisplayName(std::string display) { m_displayName = std::move(display); }
    void KillBrowserProcess();
    // Test hook: the load bound's clock (null: the steady clock).
    void SetLoadClock(LoadBound::Clock clock)
    {
        SetLoadStepClock(clock);
        m_loadWatch.SetClock(std::move(clock));
    }

    // Stops and joins the process's GTK thread; for the program's end, after
    // its last backend has gone (WebKit cannot start on another thread).
    // Left to the exit's static destructors, the thread would still run
    // while the libraries' own exit handlers free what it uses.
    // False when the thread did not end within the bound (WebKit's own
    // work holding it): the caller ends the process without it.
    static bool EndProcessGtkThread(std::chrono::milliseconds bound);
    // Why the GTK thread's start was given up at its bound (the display
    // took the connection and did not answer in time), or empty. Said still
    // once that start has finished after all: a browser asked for from then
    // on starts on it (CreateBrowser never starts or waits for GTK itself).
    static std::string GtkStartGivenUp();
    // Whether the thread is still in that start: it cannot be joined, so the
    // program ends without it, saying so.
    static bool GtkStillInGivenUpStart();
    // WebKit's sandbox leaves a folder per web process it starts
    // (<runtime dir>/.flatpak/webkit-<pid>-<n>, its bwrapinfo.json for the
    // desktop portal) and never removes it: this removes the given
    // process's, and nothing of any other process. Called by
    // EndProcessGtkThread once the thread has ended, so no web process of
    // ours runs.
    static void RemoveSandboxFolders(const std::string& runtimeDir, int pid);
    // GLib's messages, GTK's and WebKit's among them, go to the client's log
    // at their level as well as where GLib writes them (stderr): a fatal one
    // ends the process, and the log must say why before it does. Installed
    // once per process; the GTK thread does it before GTK starts.
    static void RouteGLibMessagesToLog();
    int PopupsClosed() const { return m_popupsClosed.load(); }

    using Browser = BackendBrowser<WebKitBrowser>;
    using Frame = BackendFrame<WebKitBrowser>;
    // What this backend owns on the GTK thread, declared here for the source file.
    struct Gtk;

private:
    friend struct WebKitSignals;
    friend Browser;
    friend Frame;

    // What the client's browser and frame forward (see BackendObjects.h);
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

    // The process's GTK thread, shared by every backend (WebKit binds itself
    // to one thread for the process's life).
    bool StartGtk();
    // Takes this backend's view down there and waits (bounded) for it.
    void StopGtk();
    // Any thread; false once this backend has stopped.
    bool PostToGtk(std::function<void()> work);

    // Main thread.
    void Navigate(const std::string& url);
    void OnScriptMessage(const ScriptMessage& message, const std::string& topUrl);
    // The main frame's document of load `load` (LoadBound::Of) committed.
    void OnDocumentCommitted(uint64_t load, const std::string& url);
    void HandleTermination();
    void OnClosed(const CefRefPtr<Browser>& browser);
    void TakeFrame();
    void CheckLoadWatch();
    // The client's end of a browser whose web process stopped answering: the
    // process is terminated (a stuck one would not end) with no restart of
    // the backend's own, and the browser closed. Nothing for one gone since.
    void EndStuckBrowser(const CefRefPtr<Browser>& browser);
    void SendKey(const CefKeyEvent& event);
    void ApplyViewSize();

    // Set before the run, read on the main thread and, once posted, the GTK thread.
    CefSettings m_settings;
    CefRefPtr<CefApp> m_app;
    bool m_autoplay = false;
    std::string m_displayName;

    // What this backend owns on the process's GTK thread (touched only
    // there), and whether it may post work there.
    std::unique_ptr<Gtk> m_gtk;
    std::mutex m_gtkMutex;
    bool m_gtkActive = false;   // guarded by m_gtkMutex

    // The frame the GTK thread hands over: the whole view, and what changed
    // since the main thread last took it.
    std::mutex m_frameMutex;
    std::vector<uint8_t> m_sharedPixels;
    int m_sharedWidth = 0, m_sharedHeight = 0;
    std::vector<CefRect> m_sharedDamage;
    std::atomic<bool> m_hidden{false};
    std::atomic<int> m_popupsClosed{0};
    // The trusted origins as the GTK thread judges calls by them: written
    // by Navigate on the main thread, before it asks WebKit for the page.
    mutable std::mutex m_arrivalMutex;
    std::set<std::string> m_arrivalTrusted;   // guarded by m_arrivalMutex

    // Main thread only.
    std::vector<uint8_t> m_mainPixels;
    int m_mainWidth = 0, m_mainHeight = 0;
    CefRefPtr<CefClient> m_client;
    CefRefPtr<Browser> m_browser;
    CefRefPtr<Frame> m_mainFrame;
    std::string m_lastUrl;
    // From asking WebKit for a page to its commit or failure, less the time
    // a step of the load waited for the client (LoadHold); main thread.
    LoadBound m_loadWatch;
    // The web process's answer once a load passed its bound.
    LoadProbe m_loadProbe;
    bool m_closing = false;
    bool m_shutDown = false;
    int m_restarts = 0;
    std::set<std::string> m_trustedOrigins;
    CefRefPtr<CefV8Context> m_context;
    // The last key press's character, which the window's character message
    // repeats: GTK types it from the press itself.
    char16_t m_pressedCharacter = 0;
};
