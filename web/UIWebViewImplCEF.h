#pragma once
// The one off-screen browser that shows the web front end: created on first
// use, shown, hidden, navigated and sent messages through the process-wide
// functions below; its paints go into the renderer's page texture. Commands
// from the front end's own page go up to the shell through WebViewHost.
// Main thread only: every callback arrives inside CefDoMessageLoopWork.
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/text/UrlText.h"
#include "engine/window/WindowMessages.h"
#include "platform/browser/CefHandlers.h"

// What the web view calls in the shell above it (installed by the shell).
struct WebViewHost {
    std::function<void(const std::string& command)> handleProtocolCommand;
    // Cuts a page's command text to what its command can use, where the
    // page's call arrives: any thread, off the main thread, touching no
    // state of it (see CefSetPageCallShaper).
    std::function<void(std::string& command)> shapeProtocolCommand;
    // The main frame's new document committed, before any of its scripts ran
    // (so before any command of its own); navigationComplete comes at its
    // load's end.
    std::function<void(const std::u16string& url)> documentCommitted;
    std::function<void(const std::u16string& url)> navigationComplete;
    // code: the browser's net error, negative as Chromium numbers them
    // (-6 a missing local page, -10 an unreadable one, -2 the browser's end).
    std::function<void(const std::u16string& url, int code, const std::u16string& message)> navigationFailed;
    // The stored start-up parameters were replaced by a second instance.
    std::function<void()> deeplinkFromCommandLine;
    // The browser ended this many times in a row before showing any page and
    // is not started again until the client asks (restartWebView): no page,
    // not even the offline page, can show the user what happened.
    std::function<void(int endsInARow)> browserGaveUp;
    // A load passed its bound and the browser's renderer does not answer: no
    // page, not even the offline page, can load in it. The browser is kept
    // in case it answers after all (its page then loads as any other);
    // restartWebView ends it and starts a new one.
    std::function<void()> browserNotAnswering;
    // The backend refused to start a browser (its library is not running,
    // or not yet): nothing will come of it. The view waits for
    // restartWebView, which asks the backend again.
    std::function<void()> browserNotStarted;
};
// Also installs the host's shaping of commands as the browser's shaping of
// the page's calls of its bound function. Main thread, before the browser starts.
void SetWebViewHost(WebViewHost host);

// Where commands may come from and the main frame may go: the front end's
// HTTPS origin and the local scheme. Main thread.
void SetWebViewFrontEndRoot(const RootAddress& root);

class UIWebViewImplCEF final : public CefClient,
                               public CefLifeSpanHandler,
                               public CefLoadHandler,
                               public CefKeyboardHandler,
                               public CefFocusHandler,
                               public CefContextMenuHandler,
                               public CefRequestHandler,
                               public CefRenderHandler,
                               public std::enable_shared_from_this<UIWebViewImplCEF> {
public:
    static inline const std::string kStartAddress = LocalPageAddress("splash.html");
    // Messages kept for the page while the browser is coming or its
    // document loads; more are dropped with a line.
    static constexpr size_t kMaxPendingMessages = 256;
    static constexpr int kMaxViewHeight = 1200;
    // Starts of the view's own that may end before any page loads, in a row,
    // before it stops starting browsers: one that cannot even show the
    // offline page (a missing library, a sandbox or GPU failure) would
    // otherwise be started for ever.
    static constexpr int kMaxStartsWithoutAPage = 3;
    // The desktop's double-click time and area.
    static constexpr double kDoubleClickMs = 500;
    static constexpr int kDoubleClickWidth = 4, kDoubleClickHeight = 4;

    static UIWebViewImplCEF* Instance();
    // Closes the browser (waiting a bounded time for it to go), drops the
    // view and deletes the web cache's "Cache" folder when asked to.
    static void Shutdown();

    // The script that hands a message to the page: the text as a string
    // literal, so no text can become script.
    static std::u16string ScriptForMessage(const std::u16string& message);
    // True when the address may command the client / be the main frame.
    static bool IsTrustedAddress(const std::u16string& url);

    UIWebViewImplCEF();

    // CefClient
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return shared_from_this(); }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return shared_from_this(); }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return shared_from_this(); }
    CefRefPtr<CefFocusHandler> GetFocusHandler() override { return shared_from_this(); }
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return shared_from_this(); }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return shared_from_this(); }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return shared_from_this(); }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int code, const CefString& text,
                     const CefString& failedUrl) override;
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, bool* shortcut) override;
    void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) override;
    bool OnSetFocus(CefRefPtr<CefBrowser> browser, int source) override;
    void OnGotFocus(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefMenuModel* model) override;
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool userGesture, bool redirect) override;
    // The browser ended again and its backend gave up. The view starts a
    // browser of its own and reports the failure, which shows the offline
    // page; a browser that ends before any page loads kMaxStartsWithoutAPage
    // times in a row is not started again: the dead page's picture is taken
    // off and the host hears that the view gave up.
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;
    // The browser's renderer did not answer at a load's bound: the host
    // hears it, and the view keeps the way to end that browser for Restart.
    void OnRenderProcessUnresponsive(CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefUnresponsiveProcessCallback> callback) override;
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& info) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, CefPaintElementType type, const std::vector<CefRect>& dirty,
                 const void* buffer, int width, int height) override;
    void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorType type) override;
    // The window's standard cursor for the page's cursor.
    static int WindowCursorFor(CefCursorType type);

    // The API's work on this instance.
    // Asks the backend for this view's browser, sized to the window; a
    // refusal leaves the view waiting for Restart, and the host hears it.
    void StartBrowser(const std::string& startAddress);
    void Show();
    void Hide();
    void LoadURL(const std::u16string& url);
    // The client's "Try again" after the view gave up: a new browser at the
    // address, shown if the view was, and counted as a start of the view's
    // own. A browser whose renderer stopped answering is ended first, and a
    // new one started the same way; a view that still has a browser that
    // answers only loads the address.
    void Restart(const std::u16string& url);
    void messageToBrowser(const std::u16string& text);
    void RequestFocus();
    // Second-instance hand-over: the exact bytes it sent.
    void CopyData(const std::string& bytes);

    bool HasBrowser() const { return m_browser != nullptr; }
    // The view stopped starting browsers (or its backend refused one) and
    // waits for Restart.
    bool GaveUp() const { return m_gaveUp; }
    // The browser's renderer stopped answering and nothing of it came since.
    bool NotAnswering() const { return m_stuckBrowserEnd != nullptr; }
    bool InputEnabled() const { return m_inputEnabled; }
    bool Visible() const { return m_visible; }
    int ViewWidth() const { return m_viewWidth; }
    int ViewHeight() const { return m_viewHeight; }
    int TextureIndex() const { return m_textureIndex; }
    float PointerScaleX() const { return m_pointerScaleX; }
    float PointerScaleY() const { return m_pointerScaleY; }

    // Sizes the view for a frame of this size and registers the texture.
    void SizeView(int frameWidth, int frameHeight);
    // The main window's messages, each passed on to the browser as its input.
    void WindowHook(const engine2d::WindowMessage& message);
    // The browser's event flags for a key (virtual key, message lParam) and
    // for a mouse message's key-state word.
    static uint32_t KeyboardModifiers(int virtualKey, int64_t lParam, const engine2d::WindowKeyState& keys);
    static uint32_t MouseModifiers(uint64_t wParam, const engine2d::WindowKeyState& keys);
    int ClickCount() const { return m_clickCount; }

private:
    void GiveFocus();
    // Hands the queued messages to a finished document, in order.
    void DeliverPendingMessages();
    void ApplyVisibility();
    void Resize(int clientWidth, int clientHeight);
    void MouseMessage(const engine2d::WindowMessage& message);

    CefRefPtr<CefBrowser> m_browser;
    bool m_inputEnabled = true;
    bool m_visible = false;
    int m_textureIndex = 0;
    int m_textureWidth = 0, m_viewWidth = 0;
    int m_textureHeight = 0, m_viewHeight = 0;
    float m_deviceScaleFactor = 1.0f;
    float m_pointerScaleX = 1.0f, m_pointerScaleY = 1.0f;
    // What was asked before the browser came, applied when it does.
    bool m_pendingShow = false;
    std::u16string m_pendingUrl;
    std::deque<std::u16string> m_pendingMessages;
    // The main frame's document has finished loading and no navigation has
    // replaced it since: messages may be evaluated in it.
    bool m_documentReady = false;
    // Browsers the view started after its backend gave up that ended before
    // any page of theirs finished loading, in a row; a page that loads sets
    // it back to 0.
    int m_startsWithoutAPage = 0;
    bool m_gaveUp = false;
    // Ends the browser whose renderer stopped answering (null while it
    // answers): kept until Restart, a page of its, or its end.
    CefRefPtr<CefUnresponsiveProcessCallback> m_stuckBrowserEnd;
    // Times the view started a browser of its own, for the log.
    int m_startsAfterStop = 0;
    // The address the client last asked for, or the main frame's last
    // finished document since: what a stopped browser showed.
    std::u16string m_lastPageUrl;
    // Mouse state.
    bool m_mouseTracking = false;
    bool m_shiftDragging = false;
    int m_lastClickX = 0, m_lastClickY = 0;
    int m_lastClickButton = -1;
    int m_clickCount = 0;
    double m_lastClickTime = 0;
};

// The process-wide API (main thread; each pumps the browser loop itself).
bool ensureWebView(const std::string& startAddress);
void show();
void hide();
void loadURL(const std::u16string& url);
// A new browser at the address after the view gave up (see Restart).
void restartWebView(const std::u16string& url);
void messageToWebView(const std::u16string& message);
void requestFocus();
void ClearCacheOnExit();
// Deletes "<folder>/Cache" without following links; false when it stays.
bool DeleteWebCache(const std::string& folder);
