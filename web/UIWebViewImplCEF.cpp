#include "web/UIWebViewImplCEF.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/log/CGLog.h"
#include "core/net/NetworkAPI.h"
#include "core/text/CommandRedaction.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/window/Application.h"
#include "engine/window/GLFWViewImpl.h"
#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefProcess.h"
#include "web/BrowserStartup.h"
#include "web/QuorvellaCefApp.h"

namespace {

// The pointer's reference; the library holds the other as the client.
std::shared_ptr<UIWebViewImplCEF> g_webView;
bool g_clearCacheOnExit = false;
WebViewHost g_host;
std::u16string g_frontEndOrigin = u"https://play.quorvella.com";
// How long shut-down waits for the browser to report itself closed.
constexpr auto kCloseWait = std::chrono::seconds(2);

const std::u16string kCommandScheme = u"quorvella://";

engine2d::GLView* View()
{
    engine2d::Director* director = engine2d::Director::getInstance();
    return director ? director->getOpenGLView() : nullptr;
}

}  // namespace

void SetWebViewHost(WebViewHost host)
{
    PageCallShaper shaper;
    if (host.shapeProtocolCommand) {
        // The shaper keeps its own copy: the host's is the main thread's.
        shaper = [shape = host.shapeProtocolCommand, function = WideToUTF8(QuorvellaCefApp::kFunctionName)](
                     const std::string& called, std::string& payload) {
            if (called == function)
                shape(payload);
        };
    }
    CefSetPageCallShaper(std::move(shaper));
    g_host = std::move(host);
}

// Both sides of every comparison are normalised: the browser reports its
// addresses in the normal form, the command line may give any other (the
// root's origin was normalised once, where it was read).
void SetWebViewFrontEndRoot(const RootAddress& root) { g_frontEndOrigin = UTF8ToWide(root.origin); }

bool UIWebViewImplCEF::IsTrustedAddress(const std::u16string& url)
{
    if (IsLocalAddress(url))
        return true;
    const std::u16string origin = NormalizedOrigin(url);
    return !origin.empty() && !g_frontEndOrigin.empty() && origin == g_frontEndOrigin;
}

UIWebViewImplCEF* UIWebViewImplCEF::Instance() { return g_webView.get(); }

UIWebViewImplCEF::UIWebViewImplCEF() = default;

std::u16string UIWebViewImplCEF::ScriptForMessage(const std::u16string& message)
{
    std::u16string script = u"messageFromNative('";
    for (char16_t c : message) {
        switch (c) {
        case u'\'': script += u"\\'"; break;
        case u'\\': script += u"\\\\"; break;
        case u'\n': script += u"\\n"; break;
        case u'\r': script += u"\\r"; break;
        default:
            // Control characters, line separators and "<" (no "</script>"
            // can end an enclosing block) travel as escapes.
            if (c < 0x20 || c == 0x2028 || c == 0x2029 || c == u'<') {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                script += UTF8ToWide(buffer);
            } else {
                script += c;
            }
        }
    }
    script += u"');";
    return script;
}

void UIWebViewImplCEF::StartBrowser(const std::string& startAddress)
{
    engine2d::GLView* glView = View();
    int width = 1280, height = 720;
    uintptr_t window = 0;
    if (glView) {
        width = static_cast<int>(glView->getFrameSize().width);
        height = static_cast<int>(glView->getFrameSize().height);
        window = reinterpret_cast<uintptr_t>(glView->getWin32Window());
        PlatformCache::GetInstance().SetMainWindow(glView->getWin32Window());
    }
    CefWindowInfo info;
    info.SetAsWindowless(window);
    CefBrowserSettings settings;
    settings.windowless_frame_rate = 60;
    settings.background_color = 0x00112645;
    const bool asked = CefBrowserHost::CreateBrowser(info, shared_from_this(), UTF8ToWide(startAddress), settings);
    SizeView(width, height);
    if (asked)
        return;
    // No browser will come (the backend said why): the view waits for the
    // client's Restart, and the client shows why nothing is drawn.
    CGLog(CGLOG_CRITICAL, "Browser not started: the client waits for Try again");
    m_gaveUp = true;
    if (g_host.browserNotStarted && engine2d::Application::getInstance())
        g_host.browserNotStarted();
}

bool ensureWebView(const std::string& startAddress)
{
    if (g_webView)
        return true;
    auto view = std::make_shared<UIWebViewImplCEF>();
    // Set before the browser is asked for: callbacks during creation find it.
    g_webView = view;
    view->StartBrowser(startAddress);
    // The window's input reaches the page through the view while it exists.
    engine2d::SetWindowHook([](const engine2d::WindowMessage& message) {
        if (UIWebViewImplCEF* instance = UIWebViewImplCEF::Instance())
            instance->WindowHook(message);
    });
    CefDoMessageLoopWork();
    return true;
}

void UIWebViewImplCEF::SizeView(int frameWidth, int frameHeight)
{
    int w = frameWidth > 0 ? frameWidth : 1;
    int h = frameHeight > 0 ? frameHeight : 1;
    m_viewWidth = w;
    m_viewHeight = h;
    if (h > kMaxViewHeight) {
        m_viewHeight = kMaxViewHeight;
        m_viewWidth = static_cast<int>(static_cast<double>(w) / h * kMaxViewHeight);
    }
    m_pointerScaleX = static_cast<float>(w) / static_cast<float>(m_viewWidth);
    m_pointerScaleY = static_cast<float>(h) / static_cast<float>(m_viewHeight);
    m_deviceScaleFactor = 1.0f;
    int tw = m_viewWidth, th = m_viewHeight;
    engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance();
    m_textureIndex = renderer->registerTexture(nullptr, 1, engine2d::DXRenderer::kPixelRGBA8888, &tw, &th, true);
    m_textureWidth = tw;
    m_textureHeight = th;
    renderer->overlayTexture = m_textureIndex;
    renderer->overlayU = renderer->overlayV = 1.0f;
}

void UIWebViewImplCEF::ApplyVisibility()
{
    engine2d::DXRenderer::getInstance()->overlayVisible = m_visible;
    if (m_browser)
        m_browser->GetHost()->WasHidden(!m_visible);
}

void UIWebViewImplCEF::GiveFocus()
{
    if (!m_browser)
        return;
    m_browser->GetHost()->SetFocus(true);
    m_inputEnabled = true;
    CefDoMessageLoopWork();
}

void UIWebViewImplCEF::Show()
{
    if (!m_browser) {
        m_pendingShow = true;
        m_visible = true;
        return;
    }
    m_visible = true;
    ApplyVisibility();
    if (engine2d::Director* director = engine2d::Director::getInstance())
        director->setDrawCountdown(-1);
    m_inputEnabled = true;
    GiveFocus();
}

void UIWebViewImplCEF::Hide()
{
    if (!m_browser) {
        // Between a browser's end and its restart the overlay still holds the
        // last page: hidden now, not when the next browser comes.
        m_pendingShow = false;
        m_visible = false;
        if (engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance())
            renderer->overlayVisible = false;
        return;
    }
    m_visible = false;
    ApplyVisibility();
    GiveFocus();
    m_inputEnabled = false;
}

void UIWebViewImplCEF::LoadURL(const std::u16string& url)
{
    // Until its load ends, a browser that stops is showing this address:
    // its page may run (and talk) before then.
    m_lastPageUrl = url;
    if (!m_browser) {
        m_pendingUrl = url;
        return;
    }
    m_browser->GetMainFrame()->LoadURL(url);
}

void UIWebViewImplCEF::Restart(const std::u16string& url)
{
    if (CefRefPtr<CefUnresponsiveProcessCallback> end = std::move(m_stuckBrowserEnd)) {
        // Loaded into the stuck renderer, the address would wait there for
        // ever: the browser goes (its close comes within Terminate) and a new
        // one starts, as after a give-up.
        CGLog(CGLOG_IMPORTANT, "Ending the browser that stopped answering");
        end->Terminate();
        m_browser.reset();
        m_documentReady = false;
        m_gaveUp = true;
    }
    if (m_browser || !m_gaveUp) {
        LoadURL(url);
        return;
    }
    m_gaveUp = false;
    // This start is the view's own: if it too ends before a page, the view
    // gives up again after the same number of ends in a row.
    m_startsWithoutAPage = 1;
    ++m_startsAfterStop;
    m_lastPageUrl = url;
    m_pendingUrl.clear();
    // The new browser is shown where the dead one was.
    m_pendingShow = m_visible;
    CGLog(CGLOG_IMPORTANT, "Browser started anew at the client's request");
    StartBrowser(WideToUTF8(url));
}

void UIWebViewImplCEF::messageToBrowser(const std::u16string& text)
{
    // Messages carry sign-in tokens and purchase references: the trace gives
    // only the size (the sender has already logged the message's type).
    CGLog(CGLOG_NONE, "messageToBrowser %08X", static_cast<unsigned>(text.size()));
    // A message goes straight in only to a finished document with nothing
    // queued before it: one sent while a document loads or is being replaced
    // would meet a page without its handler, or one that is going away.
    if (m_browser && m_documentReady && m_pendingMessages.empty()) {
        m_browser->GetMainFrame()->ExecuteJavaScript(ScriptForMessage(text), u"quorvella", 0);
    } else if (m_pendingMessages.size() < kMaxPendingMessages) {
        m_pendingMessages.push_back(text);
    } else {
        CGLog(CGLOG_WARNING, "Message to the page dropped: %zu already wait for the page", m_pendingMessages.size());
    }
    CefDoMessageLoopWork();
}

void UIWebViewImplCEF::DeliverPendingMessages()
{
    while (m_browser && m_documentReady && !m_pendingMessages.empty()) {
        const std::u16string text = std::move(m_pendingMessages.front());
        m_pendingMessages.pop_front();
        m_browser->GetMainFrame()->ExecuteJavaScript(ScriptForMessage(text), u"quorvella", 0);
    }
}

void UIWebViewImplCEF::RequestFocus()
{
    if (m_browser) {
        m_browser->GetHost()->SetFocus(true);
        m_inputEnabled = true;
        CefDoMessageLoopWork();
    }
    CefDoMessageLoopWork();
}

void UIWebViewImplCEF::CopyData(const std::string& bytes)
{
    CGLog(CGLOG_IMPORTANT, "Received WM_COPYDATA message. Length %d", static_cast<int>(bytes.size()));
    const size_t nul = bytes.find('\0');
    if (nul != std::string::npos) {
        CGLog(CGLOG_ERROR, "WM_COPYDATA message length does not match the provided length. Ignoring.");
        return;
    }
    PlatformCache::GetInstance().SetStartupParams(bytes);
    if (g_host.deeplinkFromCommandLine)
        g_host.deeplinkFromCommandLine();
}

void show()
{
    ensureWebView(UIWebViewImplCEF::kStartAddress);
    CGLog(CGLOG_NONE, "show");
    g_webView->Show();
    CefDoMessageLoopWork();
}

void hide()
{
    ensureWebView(UIWebViewImplCEF::kStartAddress);
    CGLog(CGLOG_NONE, "hide");
    g_webView->Hide();
    CefDoMessageLoopWork();
}

void loadURL(const std::u16string& url)
{
    const bool starting = !g_webView;
    ensureWebView(WideToUTF8(url));
    CGLog(CGLOG_NONE, "loadURL %s", URLForLog(WideToUTF8(url)).c_str());
    // A browser asked for just now starts at this address: loading it again
    // would cancel and repeat that first load.
    if (!starting)
        g_webView->LoadURL(url);
    CefDoMessageLoopWork();
    CefDoMessageLoopWork();
}

void restartWebView(const std::u16string& url)
{
    if (!g_webView) {
        loadURL(url);
        return;
    }
    CGLog(CGLOG_NONE, "restartWebView %s", URLForLog(WideToUTF8(url)).c_str());
    g_webView->Restart(url);
    CefDoMessageLoopWork();
}

void messageToWebView(const std::u16string& message)
{
    ensureWebView(UIWebViewImplCEF::kStartAddress);
    g_webView->messageToBrowser(message);
    CefDoMessageLoopWork();
}

void requestFocus()
{
    CGLog(CGLOG_NONE, "requestFocus");
    if (g_webView)
        g_webView->RequestFocus();
    else
        CefDoMessageLoopWork();
}

void ClearCacheOnExit() { g_clearCacheOnExit = true; }

bool DeleteWebCache(const std::string& folder)
{
    if (folder.empty()) {
        CGLog(CGLOG_IMPORTANT, "Clearing web cache: Already clear");
        return true;
    }
    const std::filesystem::path cache = std::filesystem::path(folder) / "Cache";
    std::error_code error;
    // remove_all never follows a link: a link named Cache goes, its target stays.
    std::filesystem::remove_all(cache, error);
    if (error) {
        CGLog(CGLOG_WARNING,
              "Clearing web cache: Unsuccessful because %d / %d. Should not be fatal, but cache is still in place.",
              error.value(), 0);
        return false;
    }
    CGLog(CGLOG_IMPORTANT, "Clearing web cache: Cleared");
    return true;
}

void UIWebViewImplCEF::Shutdown()
{
    if (std::shared_ptr<UIWebViewImplCEF> view = g_webView) {
        if (view->m_browser) {
            view->m_browser->GetHost()->CloseBrowser(true);
            // The cache is only safe to delete once the browser let go of it.
            const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
            while (view->m_browser && std::chrono::steady_clock::now() < deadline) {
                CefDoMessageLoopWork();
                if (view->m_browser)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            view->m_browser.reset();
        }
        engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance();
        renderer->overlayVisible = false;
        renderer->setBrowserRef(nullptr);
        engine2d::SetWindowHook(nullptr);
        g_webView.reset();
    }
    if (g_clearCacheOnExit)
        DeleteWebCache(WebCacheFolder());
    g_clearCacheOnExit = false;
}

bool UIWebViewImplCEF::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefProcessId,
                                                CefRefPtr<CefProcessMessage> message)
{
    if (!message)
        return false;
    const std::string name = WideToUTF8(message->GetName());
    // A command's query may hold a token: the trace names the command only.
    CGLog(CGLOG_NONE, "OnProcessMessageReceived %.*s", static_cast<int>(std::min(name.find_first_of("?&="), name.size())),
          name.c_str());
    if (!StartsWith(name, "quorvella://"))
        return false;
    // Only the front end's own page commands the client.
    if (!frame || !frame->IsMain() || !IsTrustedAddress(frame->GetURL())) {
        CGLog(CGLOG_ERROR, "Command from an untrusted frame dropped: '%s'",
              WideToUTF8(frame ? NormalizedOrigin(frame->GetURL()) : std::u16string()).c_str());
        return true;
    }
    if (g_host.handleProtocolCommand)
        g_host.handleProtocolCommand(name);
    return true;
}

void UIWebViewImplCEF::OnAfterCreated(CefRefPtr<CefBrowser> browser)
{
    if (m_browser || !browser)
        return;
    m_browser = browser;
    // What was asked while the browser was coming.
    if (!m_pendingUrl.empty()) {
        m_browser->GetMainFrame()->LoadURL(m_pendingUrl);
        m_pendingUrl.clear();
    }
    ApplyVisibility();
    if (m_pendingShow) {
        m_pendingShow = false;
        if (engine2d::Director* director = engine2d::Director::getInstance())
            director->setDrawCountdown(-1);
        m_browser->GetHost()->SetFocus(true);
        m_inputEnabled = true;
    }
    // Queued messages wait for the first document's load to end.
}

void UIWebViewImplCEF::OnBeforeClose(CefRefPtr<CefBrowser>)
{
    m_browser.reset();
    m_stuckBrowserEnd.reset();
    // A restarted browser loads its document afresh.
    m_documentReady = false;
}

void UIWebViewImplCEF::OnRenderProcessUnresponsive(CefRefPtr<CefBrowser>,
                                                   CefRefPtr<CefUnresponsiveProcessCallback> callback)
{
    if (!callback)
        return;
    m_stuckBrowserEnd = std::move(callback);
    CGLog(CGLOG_CRITICAL, "Browser stopped answering: %s cannot load in it, nor can the offline page",
          URLForLog(WideToUTF8(m_lastPageUrl)).c_str());
    if (g_host.browserNotAnswering && engine2d::Application::getInstance())
        g_host.browserNotAnswering();
}

void UIWebViewImplCEF::OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t)
{
    m_browser.reset();
    m_stuckBrowserEnd.reset();
    m_documentReady = false;
    // However often the browser ends, the user is left with the offline page
    // and its way back; only a browser that cannot show even that page,
    // ending before it loads this many times in a row, is not started again:
    // the client says so in its own drawing, with its own way back.
    if (m_startsWithoutAPage >= kMaxStartsWithoutAPage) {
        CGLog(CGLOG_CRITICAL,
              "Browser stopped again: it ended %d times in a row before showing a page; not starting it again",
              m_startsWithoutAPage);
        m_gaveUp = true;
        // Nothing will replace the dead page's picture: it goes.
        m_pendingShow = false;
        if (engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance())
            renderer->overlayVisible = false;
        if (g_host.browserGaveUp && engine2d::Application::getInstance())
            g_host.browserGaveUp(m_startsWithoutAPage);
        return;
    }
    ++m_startsWithoutAPage;
    if (++m_startsAfterStop == 1)
        CGLog(CGLOG_CRITICAL, "Browser stopped: starting it on the offline page");
    else
        CGLog(CGLOG_CRITICAL, "Browser stopped again (%d times): starting it on the offline page",
              m_startsAfterStop);
    // A browser of the view's own, which the failure below sends to the
    // offline page; until it paints, the window keeps the last picture.
    StartBrowser(kStartAddress);
    const std::u16string shown = m_lastPageUrl.empty() ? UTF8ToWide(kStartAddress) : m_lastPageUrl;
    if (g_host.navigationFailed && engine2d::Application::getInstance())
        g_host.navigationFailed(shown, -2, kBrowserStoppedFailure);
}

void UIWebViewImplCEF::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame)
{
    if (!frame || !frame->IsMain())
        return;
    // A renderer that commits a document answers again.
    m_stuckBrowserEnd.reset();
    const std::u16string url = frame->GetURL();
    if (!url.empty() && g_host.documentCommitted && engine2d::Application::getInstance())
        g_host.documentCommitted(url);
}

void UIWebViewImplCEF::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int)
{
    if (frame && frame->IsMain()) {
        m_documentReady = true;
        m_stuckBrowserEnd.reset();
        m_startsWithoutAPage = 0;
        DeliverPendingMessages();
    }
    // A frame inside the page tells nothing about the front end.
    if (!frame || !frame->IsMain() || !engine2d::Application::getInstance())
        return;
    const std::u16string url = frame->GetURL();
    m_lastPageUrl = url;
    if (!url.empty() && g_host.navigationComplete)
        g_host.navigationComplete(url);
}

void UIWebViewImplCEF::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int code, const CefString& text,
                                   const CefString& failedUrl)
{
    if (!engine2d::Application::getInstance() || StartsWithWide(failedUrl, kCommandScheme))
        return;
    if (code == 0 || code == -1 || code == -3) {
        CGLog(CGLOG_IMPORTANT, "Non-error reported by webview: %d/'%s' for %s", code, WideToUTF8(text).c_str(),
              URLForLog(WideToUTF8(failedUrl)).c_str());
        return;
    }
    // A failing frame inside the page must not take the front end offline.
    if (frame && !frame->IsMain())
        return;
    // The code goes on as the browser numbers it (Chromium's net errors,
    // negative, which every backend reports), as the report of the
    // browser's own end (-2) does: one convention from the browser to the
    // offline page.
    if (g_host.navigationFailed)
        g_host.navigationFailed(failedUrl, code, text);
}

bool UIWebViewImplCEF::OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, bool*) { return !m_inputEnabled; }

void UIWebViewImplCEF::OnTakeFocus(CefRefPtr<CefBrowser>, bool) { CGLog(CGLOG_NONE, "TakeFocus"); }

bool UIWebViewImplCEF::OnSetFocus(CefRefPtr<CefBrowser>, int)
{
    CGLog(CGLOG_NONE, "SetFocus");
    return false;
}

void UIWebViewImplCEF::OnGotFocus(CefRefPtr<CefBrowser>) { CGLog(CGLOG_NONE, "GotFocus"); }

void UIWebViewImplCEF::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefMenuModel* model)
{
    if (model)
        model->Clear();
}

bool UIWebViewImplCEF::OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                                      bool, bool)
{
    const std::u16string url = request ? request->GetURL() : std::u16string();
    if (StartsWithWide(url, kCommandScheme)) {
        // A command carries its tokens and values: its text is shown redacted.
        CGLog(CGLOG_ERROR, "Attempt to use quorvella:// protocol : '%s'", RedactCommandForLog(WideToUTF8(url)).c_str());
        return true;
    }
    // The main frame shows the front end or the local pages, nothing else.
    if (frame && frame->IsMain() && !IsTrustedAddress(url)) {
        CGLog(CGLOG_ERROR, "Main frame navigation away from the front end cancelled: '%s'",
              WideToUTF8(NormalizedOrigin(url)).c_str());
        return true;
    }
    // The document is being replaced: messages wait for the new one's load.
    if (frame && frame->IsMain())
        m_documentReady = false;
    return false;
}

void UIWebViewImplCEF::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect)
{
    rect = CefRect{0, 0, m_viewWidth, m_viewHeight};
}

bool UIWebViewImplCEF::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& info)
{
    CefRect rect;
    GetViewRect(browser, rect);
    info.device_scale_factor = 1.0f;
    info.depth = 1;
    info.depth_per_component = 1;
    info.is_monochrome = false;
    info.rect = rect;
    info.available_rect = rect;
    return true;
}

void UIWebViewImplCEF::OnPaint(CefRefPtr<CefBrowser>, CefPaintElementType, const std::vector<CefRect>& dirty,
                               const void* buffer, int width, int height)
{
    if (!buffer || width <= 0 || height <= 0 || width > m_textureWidth || height > m_textureHeight)
        return;
    auto* renderer = engine2d::DXRenderer::getInstance();
    const auto* pixels = static_cast<const uint8_t*>(buffer);
    const size_t stride = static_cast<size_t>(width) * 4;
    // Only what changed goes to the texture: a caret's blink is a few
    // hundred bytes, not the whole view. No rectangles means the whole buffer.
    if (dirty.empty()) {
        renderer->updateTexture(m_textureIndex, pixels, 0, 0, width, height, false, stride);
        return;
    }
    for (const CefRect& rect : dirty) {
        // Clipped to the buffer: the rectangles come from the browser.
        const int64_t x0 = std::max<int64_t>(0, rect.x), y0 = std::max<int64_t>(0, rect.y);
        const int64_t x1 = std::min<int64_t>(width, int64_t{rect.x} + rect.width);
        const int64_t y1 = std::min<int64_t>(height, int64_t{rect.y} + rect.height);
        if (x1 > x0 && y1 > y0)
            renderer->updateTexture(m_textureIndex, pixels, static_cast<int>(x0), static_cast<int>(y0),
                                    static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), false, stride);
    }
}

uint32_t UIWebViewImplCEF::KeyboardModifiers(int virtualKey, int64_t lParam, const engine2d::WindowKeyState& keys)
{
    namespace vk = engine2d::vk;
    uint32_t flags = 0;
    if (keys.capsLock)
        flags |= EVENTFLAG_CAPS_LOCK_ON;
    if (keys.isDown(vk::kShift))
        flags |= EVENTFLAG_SHIFT_DOWN;
    if (keys.isDown(vk::kControl))
        flags |= EVENTFLAG_CONTROL_DOWN;
    if (keys.isDown(vk::kMenu))
        flags |= EVENTFLAG_ALT_DOWN;
    if (keys.numLock)
        flags |= EVENTFLAG_NUM_LOCK_ON;
    const bool extended = (lParam & engine2d::wm::kExtendedKeyBit) != 0;
    auto sided = [&keys](int left, int right) -> uint32_t {
        if (keys.isDown(left))
            return static_cast<uint32_t>(EVENTFLAG_IS_LEFT);
        return keys.isDown(right) ? static_cast<uint32_t>(EVENTFLAG_IS_RIGHT) : 0u;
    };
    switch (virtualKey) {
    case vk::kClear: case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0x68: case 0x69: case vk::kMultiply: case vk::kAdd: case vk::kSubtract: case vk::kDecimal:
    case vk::kDivide: case vk::kNumLock:
        flags |= EVENTFLAG_IS_KEY_PAD;
        break;
    case vk::kReturn:
        if (extended)
            flags |= EVENTFLAG_IS_KEY_PAD;
        break;
    case vk::kPrior: case vk::kNext: case vk::kEnd: case vk::kHome: case vk::kLeft: case vk::kUp: case vk::kRight:
    case vk::kDown: case vk::kInsert: case vk::kDelete:
        if (!extended)
            flags |= EVENTFLAG_IS_KEY_PAD;
        break;
    case vk::kShift: flags |= sided(vk::kLShift, vk::kRShift); break;
    case vk::kControl: flags |= sided(vk::kLControl, vk::kRControl); break;
    case vk::kMenu: flags |= sided(vk::kLMenu, vk::kRMenu); break;
    case vk::kLWin: flags |= EVENTFLAG_IS_LEFT; break;
    case vk::kRWin: flags |= EVENTFLAG_IS_RIGHT; break;
    default: break;
    }
    return flags;
}

uint32_t UIWebViewImplCEF::MouseModifiers(uint64_t wParam, const engine2d::WindowKeyState& keys)
{
    namespace wm = engine2d::wm;
    uint32_t flags = 0;
    if (keys.capsLock)
        flags |= EVENTFLAG_CAPS_LOCK_ON;
    if (wParam & wm::kMkShift)
        flags |= EVENTFLAG_SHIFT_DOWN;
    if (wParam & wm::kMkControl)
        flags |= EVENTFLAG_CONTROL_DOWN;
    if (keys.isDown(engine2d::vk::kMenu))
        flags |= EVENTFLAG_ALT_DOWN;
    if (wParam & wm::kMkLButton)
        flags |= EVENTFLAG_LEFT_MOUSE_BUTTON;
    if (wParam & wm::kMkMButton)
        flags |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    if (wParam & wm::kMkRButton)
        flags |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
    if (keys.numLock)
        flags |= EVENTFLAG_NUM_LOCK_ON;
    return flags;
}

void UIWebViewImplCEF::Resize(int w, int h)
{
    if (w <= 0 || h <= 0 || m_textureWidth <= 0 || m_textureHeight <= 0)
        return;
    const float ex = static_cast<float>(w) / static_cast<float>(m_textureWidth);
    const float ey = static_cast<float>(h) / static_cast<float>(m_textureHeight);
    float extentX = 1.0f, extentY = 1.0f;
    if (ex <= 1.0f && ey <= 1.0f) {
        m_viewWidth = w;
        m_viewHeight = h;
        extentX = ex;
        extentY = ey;
    } else if (ex >= ey) {
        // Wider than the texture: its full width, the window's aspect ratio.
        m_viewWidth = m_textureWidth;
        m_viewHeight = std::max(1, static_cast<int>(static_cast<float>(m_textureHeight) * (ey / ex)));
        extentY = static_cast<float>(m_viewHeight) / static_cast<float>(m_textureHeight);
    } else {
        m_viewHeight = m_textureHeight;
        m_viewWidth = std::max(1, static_cast<int>(static_cast<float>(m_textureWidth) * (ex / ey)));
        extentX = static_cast<float>(m_viewWidth) / static_cast<float>(m_textureWidth);
    }
    m_pointerScaleX = static_cast<float>(w) / static_cast<float>(m_viewWidth);
    m_pointerScaleY = static_cast<float>(h) / static_cast<float>(m_viewHeight);
    engine2d::DXRenderer* renderer = engine2d::DXRenderer::getInstance();
    renderer->overlayU = extentX;
    renderer->overlayV = extentY;
}

void UIWebViewImplCEF::WindowHook(const engine2d::WindowMessage& m)
{
    namespace wm = engine2d::wm;
    switch (m.message) {
    case wm::kSize:
        if (!m_browser)
            return;
        Resize(static_cast<int>(m.lParam & 0xFFFF), static_cast<int>((m.lParam >> 16) & 0xFFFF));
        m_browser->GetHost()->WasResized();
        m_browser->GetHost()->Invalidate(PET_VIEW);
        return;
    case wm::kSetFocus:
    case wm::kKillFocus:
        if (m_browser)
            m_browser->GetHost()->SendFocusEvent(m.message == wm::kSetFocus);
        return;
    case wm::kKeyDown: case wm::kKeyUp: case wm::kChar: case wm::kSysKeyDown: case wm::kSysKeyUp: case wm::kSysChar: {
        if (!m_browser)
            return;
        CefKeyEvent event;
        if (m.message == wm::kKeyDown || m.message == wm::kSysKeyDown)
            event.type = KEYEVENT_RAWKEYDOWN;
        else if (m.message == wm::kKeyUp || m.message == wm::kSysKeyUp)
            event.type = KEYEVENT_KEYUP;
        else
            event.type = KEYEVENT_CHAR;
        event.windows_key_code = static_cast<int>(m.wParam & 0xFFFF);
        event.native_key_code = static_cast<int>(static_cast<uint32_t>(m.lParam));
        event.is_system_key = m.message >= wm::kSysKeyDown ? 1 : 0;
        event.modifiers = KeyboardModifiers(event.windows_key_code, m.lParam, m.keys);
        m_browser->GetHost()->SendKeyEvent(event);
        return;
    }
    case wm::kMouseMove: case wm::kLButtonDown: case wm::kLButtonUp: case wm::kRButtonDown: case wm::kRButtonUp:
    case wm::kMButtonDown: case wm::kMButtonUp: case wm::kMouseWheel: case wm::kMouseLeave:
        if (m_browser)
            MouseMessage(m);
        return;
    default:
        return;
    }
}

void UIWebViewImplCEF::MouseMessage(const engine2d::WindowMessage& m)
{
    namespace wm = engine2d::wm;
    const int x = engine2d::PointX(m.lParam);
    const int y = engine2d::PointY(m.lParam);
    const bool move = m.message == wm::kMouseMove;
    const bool leave = m.message == wm::kMouseLeave;
    const bool down = m.message == wm::kLButtonDown || m.message == wm::kRButtonDown || m.message == wm::kMButtonDown;
    const bool up = m.message == wm::kLButtonUp || m.message == wm::kRButtonUp || m.message == wm::kMButtonUp;

    bool cancelPrevious = false;
    if (move || down || leave) {
        cancelPrevious = std::abs(x - m_lastClickX) > kDoubleClickWidth / 2 ||
                         std::abs(y - m_lastClickY) > kDoubleClickHeight / 2 ||
                         m.time - m_lastClickTime > kDoubleClickMs;
        if (cancelPrevious && (move || leave)) {
            m_clickCount = 0;
            m_lastClickX = m_lastClickY = 0;
            m_lastClickTime = 0;
        }
    }
    CefMouseEvent event;
    event.x = static_cast<int>(std::floor(x / m_deviceScaleFactor / m_pointerScaleX));
    event.y = static_cast<int>(std::floor(y / m_deviceScaleFactor / m_pointerScaleY));
    event.modifiers = MouseModifiers(m.wParam, m.keys);
    CefRefPtr<CefBrowserHost> host = m_browser->GetHost();
    auto buttonOf = [](uint32_t message) {
        if (message == wm::kLButtonDown || message == wm::kLButtonUp)
            return MBT_LEFT;
        return message == wm::kRButtonDown || message == wm::kRButtonUp ? MBT_RIGHT : MBT_MIDDLE;
    };
    if (move) {
        if (m_shiftDragging)
            return;
        m_mouseTracking = true;
        host->SendMouseMoveEvent(event, false);
    } else if (down) {
        if (!m_inputEnabled)
            return;
        // A click in the page gives the window the keyboard focus, so the
        // keys typed next reach the page.
        if (engine2d::GLView* glView = View())
            glView->focusWindow();
        if (m.wParam & wm::kMkShift) {
            m_shiftDragging = true;
            return;
        }
        const CefMouseButtonType button = buttonOf(m.message);
        if (cancelPrevious || button != m_lastClickButton) {
            m_clickCount = 1;
            m_lastClickX = x;
            m_lastClickY = y;
        } else {
            ++m_clickCount;
        }
        m_lastClickButton = button;
        m_lastClickTime = m.time;
        host->SendMouseClickEvent(event, button, false, m_clickCount);
    } else if (up) {
        if (!m_inputEnabled)
            return;
        if (m_shiftDragging) {
            m_shiftDragging = false;
            return;
        }
        host->SendMouseClickEvent(event, buttonOf(m.message), true, m_clickCount);
    } else if (m.message == wm::kMouseWheel) {
        const int delta = static_cast<int16_t>((m.wParam >> 16) & 0xFFFF);
        if (m.keys.isDown(engine2d::vk::kShift))
            host->SendMouseWheelEvent(event, delta, 0);
        else
            host->SendMouseWheelEvent(event, 0, delta);
    } else if (leave) {
        m_mouseTracking = false;
        host->SendMouseMoveEvent(event, true);
    }
}

int UIWebViewImplCEF::WindowCursorFor(CefCursorType type)
{
    namespace window = engine2d::window;
    switch (type) {
    case CT_CROSS: return window::kCrosshairCursor;
    case CT_HAND: return window::kHandCursor;
    case CT_IBEAM: return window::kIBeamCursor;
    case CT_NORTHSOUTHRESIZE: return window::kVResizeCursor;
    case CT_EASTWESTRESIZE: return window::kHResizeCursor;
    default: return window::kArrowCursor;
    }
}

void UIWebViewImplCEF::OnCursorChange(CefRefPtr<CefBrowser>, CefCursorType type)
{
    auto* view = dynamic_cast<engine2d::GLFWViewImpl*>(View());
    if (view && view->windowSystem())
        view->windowSystem()->setStandardCursor(WindowCursorFor(type));
}
