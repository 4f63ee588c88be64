#include "platform/browser/webkit/WebKitBrowser.h"

#include <X11/Xlib.h>
#include <stdlib.h>
#include <unistd.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/log/CGLog.h"
#include "core/sync/SayingWait.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/webkit/WebKitKeys.h"

namespace {

// The isolated script world that alone can post to the client; the page's
// own script runs in the main world and reaches it only through DOM events.
constexpr const char* kWorld = "quorvella";
constexpr const char* kHandler = "quorvella";
constexpr const char* kCallEvent = "__quorvella_call";
std::once_flag g_xInit;

std::string Utf8(const CefString& text) { return WideToUTF8(text); }

// A GLib message's level in the client's log. An error is always fatal, and
// a fatal message of any level ends the process once written.
int LogLevelOfGLib(GLogLevelFlags flags)
{
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL))
        return CGLOG_CRITICAL;
    if (flags & G_LOG_LEVEL_CRITICAL)
        return CGLOG_ERROR;
    if (flags & G_LOG_LEVEL_WARNING)
        return CGLOG_WARNING;
    if (flags & G_LOG_LEVEL_MESSAGE)
        return CGLOG_IMPORTANT;
    if (flags & G_LOG_LEVEL_INFO)
        return CGLOG_INFO;
    return CGLOG_TRACE;
}

// A field's text: GLib gives a length, or -1 for a NUL-terminated string.
std::string_view FieldText(const GLogField& field)
{
    if (!field.value)
        return {};
    const char* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(field.length));
}

GLogWriterOutput WriteGLibMessage(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer data)
{
    const int level = LogLevelOfGLib(flags);
    if (CGLogIsLevelEnabled(level)) {
        std::string_view domain = "default";
        std::string_view message;
        for (gsize i = 0; i < count; ++i) {
            if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
                domain = FieldText(fields[i]);
            else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
                message = FieldText(fields[i]);
        }
        // A library's message is outside text of any length: its start is
        // enough to say what happened.
        constexpr size_t kMaxMessageBytes = 2000;
        CGLog(level, "GLib %.*s: %.*s%s", static_cast<int>(std::min<size_t>(domain.size(), 100)), domain.data(),
              static_cast<int>(std::min(message.size(), kMaxMessageBytes)), message.data(),
              message.size() > kMaxMessageBytes ? " [cut]" : "");
        // GLib ends the process once a fatal message is written, and nothing
        // can go on after it (an error's caller spins even if the writer
        // returns): the log's last line tells the user what happened. A web
        // process that dies before it sends WebKit its process id ends here.
        if (flags & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) {
            if (message.find("readPIDFromPeer") != std::string_view::npos)
                CGLog(CGLOG_CRITICAL, "The browser failed to start (its web process ended as it was being started) "
                                      "and the client ends with it: start the client again");
            else
                CGLog(CGLOG_CRITICAL, "The browser hit an error it cannot go on from and the client ends with it: "
                                      "start the client again");
        }
    }
    return g_log_writer_default(flags, fields, count, data);
}

// What the view may load as a document: the web's addresses and the local
// pages, whose scheme WebKit serves through the client.
bool IsLoadableScheme(const std::string& url) { return IsLoadableWebAddress(url) || IsLocalAddress(url); }

// The origin an address is trusted under, as the other backend and the web
// layer compare it. A local page has no host, so its scheme stands for the
// one origin all local pages share.
std::string TrustedOriginOf(const std::string& url)
{
    if (IsLocalAddress(url))
        return std::string(kLocalScheme) + "://";
    return NormalizedOrigin(url);
}

// The CSS cursor names the window has a shape for; the rest is an arrow.
CefCursorType CursorOfCss(const std::string& css)
{
    struct Row {
        const char* css;
        CefCursorType type;
    };
    static const Row kRows[] = {
        {"crosshair", CT_CROSS},           {"pointer", CT_HAND},
        {"text", CT_IBEAM},                {"vertical-text", CT_IBEAM},
        {"ns-resize", CT_NORTHSOUTHRESIZE}, {"row-resize", CT_NORTHSOUTHRESIZE},
        {"n-resize", CT_NORTHSOUTHRESIZE}, {"s-resize", CT_NORTHSOUTHRESIZE},
        {"ew-resize", CT_EASTWESTRESIZE},  {"col-resize", CT_EASTWESTRESIZE},
        {"e-resize", CT_EASTWESTRESIZE},   {"w-resize", CT_EASTWESTRESIZE},
    };
    for (const Row& row : kRows)
        if (css == row.css)
            return row.type;
    return CT_POINTER;
}

// WebKit's load errors as the browser library's network error numbers.
int NetErrorOf(const GError* error)
{
    if (!error)
        return -2;
    struct Row {
        GQuark domain;
        int code;
        int net;
    };
    const Row kRows[] = {
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, -3},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, -6},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, -302},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, -2},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, -3},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, -312},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, -302},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, -105},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, -105},
        {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, -6},
        {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kLocalPageUnreadable},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, -102},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, -7},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, -109},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, -109},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, -3},
    };
    for (const Row& row : kRows)
        if (error->domain == row.domain && error->code == row.code)
            return row.net;
    if (error->domain == G_TLS_ERROR)
        return -200;
    return -2;
}

// True when the address names a port other than its scheme's default
// ("https://host:9/"): the shared origin form keeps only such a port.
bool HasExplicitPort(const std::string& url)
{
    const std::optional<ParsedAddress> address = ParseAddress(url);
    if (!address || !address->hasPort)
        return false;
    std::string_view port = address->port;
    while (port.size() > 1 && port.front() == '0')
        port.remove_prefix(1);
    const std::string origin = NormalizedOrigin(url);
    const std::string suffix = ":" + std::string(port);
    return !port.empty() && origin.size() > suffix.size() &&
           origin.compare(origin.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A refused certificate as Chromium names it.
int CertificateErrorOf(GTlsCertificateFlags flags)
{
    if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA)
        return -202;
    if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY)
        return -200;
    if (flags & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED))
        return -201;
    return -207;
}

guint ModifierState(uint32_t flags)
{
    guint state = 0;
    if (flags & EVENTFLAG_SHIFT_DOWN)
        state |= GDK_SHIFT_MASK;
    if (flags & EVENTFLAG_CONTROL_DOWN)
        state |= GDK_CONTROL_MASK;
    if (flags & EVENTFLAG_ALT_DOWN)
        state |= GDK_MOD1_MASK;
    if (flags & EVENTFLAG_CAPS_LOCK_ON)
        state |= GDK_LOCK_MASK;
    if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON)
        state |= GDK_BUTTON1_MASK;
    if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON)
        state |= GDK_BUTTON2_MASK;
    if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON)
        state |= GDK_BUTTON3_MASK;
    return state;
}

uint32_t EventTime() { return static_cast<uint32_t>(g_get_monotonic_time() / 1000); }

// The two user scripts: the page's bound functions in the main world, which
// hand their one text to the isolated world in a DOM event, and the isolated
// world's half, which posts it (and the cursor under the mouse) to the
// client, saying whether it runs in the top frame.
std::string MainWorldScript(const std::vector<std::string>& functions)
{
    std::string script = WindowAsScreenScript(0, 0);
    for (const std::string& name : functions)
        script += "(function(){var n='" + name + "';globalThis[n]=function(t){document.dispatchEvent("
                  "new CustomEvent('" + std::string(kCallEvent) + "',{detail:n+':'+(arguments.length>0&&"
                  "typeof t==='string'?t:'')}));};})();";
    return script;
}

// A page's calls in flight, posted but not yet taken by the client, in
// characters: as many as the bytes the page-call bound lets wait for the
// main thread. Every post is answered once the client has its bytes; past
// the bound a call is dropped where the page made it and counted in a 'd'
// message, so a flood cannot queue in WebKit's messages inside the client's
// process while the thread that takes them is busy. Only the top document
// posts calls, so the bound is the page's, however many frames it has: a
// sub-frame's calls are never the client's, and the sub-frame only counts
// them, reported in an 'r' message at most once a second.
constexpr size_t kMaxCharactersInFlight = PageCallBound::kMaxBytes;

std::string IsolatedWorldScript()
{
    return std::string("(function(){var h=window.webkit.messageHandlers.") + kHandler +
           ";var top=window===window.top?'1':'0',out=0,lost=0,refused=0,due=0;"
           "function tell(){if(lost>0){var k=lost;lost=0;h.postMessage('d'+k);}}"
           "function flush(){if(refused>0){var k=refused;refused=0;h.postMessage('r'+k);setTimeout(flush,1000);}"
           "else due=0;}"
           "function post(m){var n=m.length;if(out+n>" + std::to_string(kMaxCharactersInFlight) +
           "){lost++;return;}out+=n;tell();var r=h.postMessage(m),f=function(){out-=n;tell();};"
           "if(r&&typeof r.then==='function')r.then(f,f);else out-=n;}"
           "document.addEventListener('" + kCallEvent + "',function(e){var d=e.detail;"
           "if(typeof d!=='string')return;if(top==='1')post('c1'+d);else{refused++;if(!due){due=1;flush();}}},true);"
           "if(top!=='1')return;var last='';"
           "addEventListener('mousemove',function(e){var t=e.target,c=t&&t.nodeType===1?getComputedStyle(t).cursor:'auto';"
           // WebKit leaves a link's cursor "auto" and shows the hand itself.
           "if(c==='auto'&&t&&t.closest&&t.closest('a[href],area[href]'))c='pointer';"
           "if(c!==last){last=c;h.postMessage('k'+c);}},true);})();";
}

}  // namespace

// What lives on the GTK thread: the widgets, the web context and the
// requests of the local scheme still being served.
struct WebKitBrowser::Gtk {
    WebKitBrowser* owner = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    cairo_surface_t* copy = nullptr;
    int width = 0, height = 0;
    bool loadFailed = false;
    std::string startedUri;     // the main frame's load in progress, as the client asked it
    std::string requestedUri;   // the last address the client asked for
    // The client's asks WebKit has not started yet, newest last (a few at
    // most: each start takes its own and drops the ones it replaced), and
    // the load WebKit works on now: its number (0: one the page began) and
    // whether it has ended (committed, or failed but for a cancel).
    struct Ask {
        uint64_t load = 0;
        std::string url;
    };
    static constexpr size_t kMaxAsks = 16;
    std::deque<Ask> asks;
    // Loads replaced before they ended, newest last: a late failure names
    // its own address, and so its own load.
    std::deque<Ask> replaced;
    uint64_t startedLoad = 0;
    bool startedEnded = true;
    // A main-frame load begins (`seen`: WebKit's address for it): the
    // newest ask's, else the load going on, started again after a cancel,
    // else one the page began.
    void BeginLoad(const std::string& seen);
    // The load a failure of `uri` belongs to: the started one, or one it
    // replaced whose address it names.
    uint64_t LoadOfFailure(const std::string& uri) const;
    guint snooper = 0;
    uint64_t nextRequest = 1;
    std::map<uint64_t, WebKitURISchemeRequest*> requests;

    void CreateView(int viewWidth, int viewHeight, bool transparent, const std::vector<std::string>& functions);
    void DestroyView();
    void Resize(int viewWidth, int viewHeight);
    // True when the main thread has a new frame to take.
    bool OnDamage(const GdkRectangle& area);
    void FinishRequest(uint64_t id, const ResourceResult& result);
    void FailAllRequests();
    GdkWindow* EventWindow() const { return view ? gtk_widget_get_window(view) : nullptr; }
    void Dispatch(GdkEvent* event, bool keyboard);
    void Focus(bool in);
};

void WebKitBrowser::FrameLoadURL(const Frame&, const CefString& url) { Navigate(Utf8(url)); }

void WebKitBrowser::Gtk::BeginLoad(const std::string& seen)
{
    // WebKit starts only the last of the asks it has been given (the ones
    // before were replaced before they began), and its address at the start
    // may still be the page before: the load is told by the ask, not by the
    // address.
    auto replace = [this](Ask ask) {
        if (replaced.size() >= kMaxAsks)
            replaced.pop_front();
        replaced.push_back(std::move(ask));
    };
    if (!asks.empty()) {
        if (!startedEnded && startedLoad != 0)
            replace(Ask{startedLoad, startedUri});
        for (size_t i = 0; i + 1 < asks.size(); ++i)
            replace(asks[i]);
        startedLoad = asks.back().load;
        startedUri = asks.back().url;
        asks.clear();
    } else if (startedEnded) {
        startedLoad = 0;
        startedUri = seen;
    }
    startedEnded = false;
}

uint64_t WebKitBrowser::Gtk::LoadOfFailure(const std::string& uri) const
{
    if (uri.empty() || SameLoadAddress(uri, startedUri))
        return startedLoad;
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
        if (SameLoadAddress(it->url, uri))
            return it->load;
    return startedLoad;
}

void WebKitBrowser::FrameExecute(const Frame&, const CefString& code)
{
    PostToGtk([gtk = m_gtk.get(), script = Utf8(code)] {
        if (gtk->view)
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(gtk->view), script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    });
}

CefString WebKitBrowser::FrameGetURL(const Frame& frame) { return frame.StoredURL(); }

void WebKitBrowser::FrameSend(CefRefPtr<CefFrame> frame, CefRefPtr<CefProcessMessage> message)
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

void WebKitBrowser::HostClose(CefRefPtr<Browser> browser)
{
    if (m_closing)
        return;
    m_closing = true;
    auto self = shared_from_this();
    const bool posted = PostToGtk([self, browser] {
        self->m_gtk->DestroyView();
        self->PostToMain([self, browser] { self->OnClosed(browser); });
    });
    if (!posted)
        OnClosed(browser);
}

void WebKitBrowser::HostSetFocus(bool focus)
{
    if (focus)
        PostToGtk([gtk = m_gtk.get()] { gtk->Focus(true); });
}

void WebKitBrowser::HostWasResized() { ApplyViewSize(); }

void WebKitBrowser::HostWasHidden(bool hidden)
{
    if (m_hidden.exchange(hidden) == hidden || hidden)
        return;
    // Shown again: the whole view, as it is now.
    HostInvalidate(PET_VIEW);
}

void WebKitBrowser::HostInvalidate(CefPaintElementType)
{
    PostToGtk([gtk = m_gtk.get()] {
        if (gtk->view)
            gtk_widget_queue_draw(gtk->view);
    });
}

void WebKitBrowser::HostKey(const CefKeyEvent& event) { SendKey(event); }

void WebKitBrowser::HostClick(const CefMouseEvent& event, CefMouseButtonType type, bool mouseUp, int clickCount)
{
    static const guint kButtons[] = {1, 2, 3};
    const guint button = type >= MBT_LEFT && type <= MBT_RIGHT ? kButtons[type] : 1;
    PostToGtk([gtk = m_gtk.get(), event, button, mouseUp, clickCount] {
        GdkWindow* window = gtk->EventWindow();
        if (!window)
            return;
        GdkEvent* e = gdk_event_new(mouseUp ? GDK_BUTTON_RELEASE : GDK_BUTTON_PRESS);
        e->button.window = GDK_WINDOW(g_object_ref(window));
        e->button.send_event = TRUE;
        e->button.time = EventTime();
        e->button.x = e->button.x_root = event.x;
        e->button.y = e->button.y_root = event.y;
        e->button.state = ModifierState(event.modifiers);
        e->button.button = button;
        gtk->Dispatch(e, false);
        // GTK follows the second press of a double click with its own
        // event; the page counts clicks from both.
        if (!mouseUp && clickCount == 2) {
            GdkEvent* twice = gdk_event_copy(e);
            twice->type = GDK_2BUTTON_PRESS;
            gtk->Dispatch(twice, false);
            gdk_event_free(twice);
        }
        gdk_event_free(e);
    });
}

void WebKitBrowser::HostMove(const CefMouseEvent& event, bool mouseLeave)
{
    PostToGtk([gtk = m_gtk.get(), event, mouseLeave] {
        GdkWindow* window = gtk->EventWindow();
        if (!window)
            return;
        GdkEvent* e = nullptr;
        if (mouseLeave) {
            e = gdk_event_new(GDK_LEAVE_NOTIFY);
            e->crossing.window = GDK_WINDOW(g_object_ref(window));
            e->crossing.send_event = TRUE;
            e->crossing.time = EventTime();
            // WebKit hit-tests a leave at its position: one inside the
            // view (where the window last saw the mouse) would read as a
            // move, so the page would never see the mouse leave.
            e->crossing.x = e->crossing.x_root = -1;
            e->crossing.y = e->crossing.y_root = -1;
            e->crossing.mode = GDK_CROSSING_NORMAL;
            e->crossing.detail = GDK_NOTIFY_NONLINEAR;
            e->crossing.state = ModifierState(event.modifiers);
        } else {
            e = gdk_event_new(GDK_MOTION_NOTIFY);
            e->motion.window = GDK_WINDOW(g_object_ref(window));
            e->motion.send_event = TRUE;
            e->motion.time = EventTime();
            e->motion.x = e->motion.x_root = event.x;
            e->motion.y = e->motion.y_root = event.y;
            e->motion.state = ModifierState(event.modifiers);
        }
        gtk->Dispatch(e, false);
        gdk_event_free(e);
    });
}

void WebKitBrowser::HostWheel(const CefMouseEvent& event, int deltaX, int deltaY)
{
    if (deltaX == 0 && deltaY == 0)
        return;
    PostToGtk([gtk = m_gtk.get(), event, deltaX, deltaY] {
        GdkWindow* window = gtk->EventWindow();
        if (!window)
            return;
        GdkEvent* e = gdk_event_new(GDK_SCROLL);
        e->scroll.window = GDK_WINDOW(g_object_ref(window));
        e->scroll.send_event = TRUE;
        e->scroll.time = EventTime();
        e->scroll.x = e->scroll.x_root = event.x;
        e->scroll.y = e->scroll.y_root = event.y;
        e->scroll.state = ModifierState(event.modifiers);
        // The window counts a notch as 120, up (away from the user) as
        // positive; GTK counts notches as 1.0, down as positive. Whole
        // notches on one axis go as the wheel's own steps.
        const bool discrete = (deltaX == 0) != (deltaY == 0) && (deltaX + deltaY) % 120 == 0;
        if (discrete && deltaY != 0)
            e->scroll.direction = deltaY > 0 ? GDK_SCROLL_UP : GDK_SCROLL_DOWN;
        else if (discrete)
            e->scroll.direction = deltaX > 0 ? GDK_SCROLL_LEFT : GDK_SCROLL_RIGHT;
        else {
            e->scroll.direction = GDK_SCROLL_SMOOTH;
            e->scroll.delta_x = -deltaX / 120.0;
            e->scroll.delta_y = -deltaY / 120.0;
        }
        const int steps = discrete ? std::abs(deltaX + deltaY) / 120 : 1;
        for (int i = 0; i < steps && i < 16; ++i)
            gtk->Dispatch(e, false);
        gdk_event_free(e);
    });
}

void WebKitBrowser::HostFocusEvent(bool focus)
{
    PostToGtk([gtk = m_gtk.get(), focus] { gtk->Focus(focus); });
}

namespace {

using Gtk = WebKitBrowser::Gtk;

gboolean OnDamageEvent(GtkWidget*, GdkEventExpose* event, gpointer data)
{
    // Told after the frame lock is let go.
    if (static_cast<Gtk*>(data)->OnDamage(event->area))
        CefWakeMainThread();
    return FALSE;
}

// The off-screen window's pixels in our memory rather than in a pixmap on
// the X server: the page's frames are then drawn into it without a trip
// through the server, and read from it without another.
cairo_surface_t* OnCreateSurface(GdkWindow*, gint width, gint height, gpointer)
{
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width), std::max(1, height));
}

}  // namespace

// The callbacks below run on the GTK thread; each reaches the client only
// through the main thread's queue.
struct WebKitSignals {
    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        auto* gtk = static_cast<Gtk*>(data);
        WebKitBrowser* owner = gtk->owner;
        if (event == WEBKIT_LOAD_STARTED) {
            gtk->loadFailed = false;
            // A refused first load has no address of its own yet.
            const char* uri = webkit_web_view_get_uri(view);
            gtk->BeginLoad(uri && *uri ? uri : gtk->requestedUri);
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            const char* uri = webkit_web_view_get_uri(view);
            std::string url = uri ? uri : "";
            // A commit with no start of its own is the newest ask's, and so
            // is the empty page WebKit commits for an ask it refuses.
            if (!gtk->asks.empty() && (gtk->startedEnded || url == "about:blank"))
                gtk->BeginLoad(url);
            gtk->startedEnded = true;
            const uint64_t load = gtk->startedLoad;
            // A load WebKit refuses outright (a restricted port) commits an
            // empty page and reports no failure: it is one, as on Chromium,
            // under the address the client asked.
            if (url == "about:blank" && !gtk->startedUri.empty() && gtk->startedUri != url) {
                gtk->loadFailed = true;
                const int code = HasExplicitPort(gtk->startedUri) ? -312 : -2;
                ReportLoadFailure(owner, load, code, gtk->startedUri);
                return;
            }
            // The replaced document's calls that came before it run first,
            // in that document's context.
            owner->PostLoadStep([owner, load, url = std::move(url)] { owner->OnDocumentCommitted(load, url); }, true);
        } else if (event == WEBKIT_LOAD_FINISHED && !gtk->loadFailed) {
            // After the commit, whatever holds it.
            owner->PostOrderedStep([owner] {
                if (!owner->m_browser || !owner->m_client || !owner->m_client->GetLoadHandler())
                    return;
                if (owner->m_mainFrame->GetURL().empty())
                    return;
                owner->m_client->GetLoadHandler()->OnLoadEnd(owner->m_browser, owner->m_mainFrame, 200);
            });
        }
    }

    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data)
    {
        auto* gtk = static_cast<Gtk*>(data);
        WebKitBrowser* owner = gtk->owner;
        gtk->loadFailed = true;
        const int code = NetErrorOf(error);
        // WebKit's own text is for the log: the page and the client get the
        // failure's name, the same on both backends.
        if (error && code != -3)
            CGLog(CGLOG_INFO, "WebKitGTK load failure: %s %d", g_quark_to_string(error->domain), error->code);
        // A cancelled load may start again (WebKit cancels the one it
        // replaces as the next starts): only another end ends it.
        const uint64_t load = gtk->LoadOfFailure(uri ? uri : "");
        if (code != -3 && load == gtk->startedLoad)
            gtk->startedEnded = true;
        ReportLoadFailure(owner, load, code, uri ? uri : "");
        return TRUE;   // handled: no error page of WebKit's own
    }

    // On the same road as the load's commit and end, in arrival order.
    static void ReportLoadFailure(WebKitBrowser* owner, uint64_t load, int code, std::string url)
    {
        owner->PostLoadStep([owner, load, code, url = std::move(url)] {
            // A replaced load's end is no news to the client, which asked
            // for the next, nor an answer to the next one.
            if (owner->m_loadWatch.Of(load, "failure") == LoadBound::Whose::kEarlier)
                return;
            // A cancelled load is no answer: the client takes it for one
            // another navigation replaced, and WebKit cancels a load that
            // has hung at the network (a server that never answers) the same
            // way, leaving nothing on the view.
            if (code != -3)
                owner->m_loadWatch.Answer(load);
            if (owner->m_browser && owner->m_client && owner->m_client->GetLoadHandler())
                owner->m_client->GetLoadHandler()->OnLoadError(owner->m_browser, owner->m_mainFrame, code,
                                                               UTF8ToWide(NetErrorName(code)), UTF8ToWide(url));
        }, true);
    }

    static gboolean OnLoadFailedTls(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                                    gpointer data)
    {
        auto* gtk = static_cast<Gtk*>(data);
        gtk->loadFailed = true;
        gtk->startedEnded = true;
        ReportLoadFailure(gtk->owner, gtk->startedLoad, CertificateErrorOf(flags), uri ? uri : "");
        return TRUE;   // the load stays failed: no exception is ever made
    }

    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data)
    {
        auto* gtk = static_cast<Gtk*>(data);
        WebKitBrowser* owner = gtk->owner;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // The client shows one page; a new window would have no view.
            webkit_policy_decision_ignore(decision);
            owner->m_popupsClosed++;
            CGLog(CGLOG_IMPORTANT, "Browser popup closed");
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string url = uri ? uri : "";
            if (IsLoadableScheme(url))
                return FALSE;   // the main frame's answer comes with its response, below
            // Never loaded: the system could be asked to open it. The client
            // still hears of the attempt, as commands are links too.
            webkit_policy_decision_ignore(decision);
            const bool gesture = webkit_navigation_action_is_user_gesture(action);
            owner->PostToMain([owner, url, gesture] {
                CefRefPtr<CefRequestHandler> requests =
                    owner->m_client ? owner->m_client->GetRequestHandler() : nullptr;
                if (requests && owner->m_browser)
                    requests->OnBeforeBrowse(owner->m_browser, owner->m_mainFrame,
                                             std::make_shared<CefRequest>(UTF8ToWide(url)), gesture, false);
            });
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
                return FALSE;
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            // The client decides where the main frame may go before the
            // document commits: held here, answered on the GTK thread.
            g_object_ref(decision);
            // WebKit waits for this answer as long as the main thread takes
            // to give it: a load step, whose wait is the client's time.
            owner->PostLoadStep([owner, decision, url = std::string(uri ? uri : "")] {
                bool cancel = false;
                CefRefPtr<CefRequestHandler> requests =
                    owner->m_client ? owner->m_client->GetRequestHandler() : nullptr;
                if (requests && owner->m_browser)
                    cancel = requests->OnBeforeBrowse(owner->m_browser, owner->m_mainFrame,
                                                      std::make_shared<CefRequest>(UTF8ToWide(url)), false, false);
                const bool posted = owner->PostToGtk([decision, cancel] {
                    if (cancel)
                        webkit_policy_decision_ignore(decision);
                    else
                        webkit_policy_decision_use(decision);
                    g_object_unref(decision);
                });
                if (!posted)
                    g_object_unref(decision);
            }, false);
            return TRUE;
        }
        return FALSE;
    }

    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer data)
    {
        // A window opened without a navigation decision (script): none either.
        static_cast<Gtk*>(data)->owner->m_popupsClosed++;
        CGLog(CGLOG_IMPORTANT, "Browser popup closed");
        return nullptr;
    }

    // The load probe's script came back (its value or an error): the web
    // process answered. The backend may have gone while it was asked.
    static void OnProbeAnswered(GObject* view, GAsyncResult* result, gpointer data)
    {
        auto* asked = static_cast<std::pair<std::weak_ptr<WebKitBrowser>, uint64_t>*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
            g_object_unref(value);
        if (std::shared_ptr<WebKitBrowser> owner = asked->first.lock())
            owner->PostToMain([owner, probe = asked->second] { owner->m_loadProbe.Answered(probe); });
        delete asked;
    }

    static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        WebKitBrowser* owner = static_cast<Gtk*>(data)->owner;
        owner->PostToMain([owner] { owner->HandleTermination(); });
    }

    // Every post is answered, whatever it held: the page counts a call as
    // in flight until its answer comes.
    static gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data)
    {
        TakeScriptMessage(static_cast<Gtk*>(data), value);
        JSCValue* answer = jsc_value_new_undefined(jsc_value_get_context(value));
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        return TRUE;
    }

    static void TakeScriptMessage(Gtk* gtk, JSCValue* value)
    {
        WebKitBrowser* owner = gtk->owner;
        if (!jsc_value_is_string(value))
            return;
        // The page's text, in the browser's own bytes: read and shaped on the
        // IO thread, so this (WebKit's UI) thread does no more per call than
        // judge it and take its place, and keeps up with a page that floods it.
        std::shared_ptr<GBytes> bytes(jsc_value_to_string_as_bytes(value), [](GBytes* b) {
            if (b)
                g_bytes_unref(b);
        });
        gsize size = 0;
        const char* text = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
        uint64_t count = 0;
        if (text && WebKitBrowser::ReadLostCalls(std::string_view(text, size), &count)) {
            owner->m_pageCalls.CountDroppedBeforeArrival(
                count, "where the page made them: the calls before them were not yet taken");
            return;
        }
        if (text && WebKitBrowser::ReadRefusedCalls(std::string_view(text, size), &count)) {
            owner->m_pageCalls.CountRefusedBeforeArrival(
                count, "where a sub-frame made them (only the front end's top document calls the client)");
            return;
        }
        // The address the top frame shows as the call arrives: the call is
        // judged by it here, before anything is read, and again by its
        // document's context on the main thread.
        const char* uri = gtk->view ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(gtk->view)) : nullptr;
        std::string top(uri ? uri : "");
        if (text && size >= 2 && text[0] == 'c') {
            if (const PageCallRefusal why = owner->JudgeArrival(text[1] == '1', top); why != PageCallRefusal::kNone) {
                owner->m_pageCalls.CountRefused(why);
                return;
            }
        }
        if (!text)
            return;
        if (const size_t payload = WebKitBrowser::PayloadBytes(text, size); !BindingPayloadFits(payload)) {
            owner->m_pageCalls.CountTooLarge(payload, kMaxBindingPayload);
            return;
        }
        // Until it is read, the call holds the whole text: counted in the
        // page's bound at that, and dropped past it. Its place in the page
        // queue is taken now, so what WebKit brings after it (the next
        // document's commit) waits for it however long the read takes.
        const size_t whole = size + top.capacity();
        std::shared_ptr<WebKitBrowser::PageSlot> slot = owner->ReservePageSlot(whole);
        if (!slot)
            return;
        auto self = owner->shared_from_this();
        // Not posted (the IO thread stopped), the task and its place go at once.
        owner->m_io.Post(std::make_shared<CefFunctionTask>([self, slot, bytes, text, size, top] {
            WebKitBrowser::ScriptMessage message;
            if (!WebKitBrowser::ReadScriptMessage(text, size, message)) {
                slot->Cancel();
                // A page can send the client's event with any text: counted,
                // never a line each.
                self->m_pageCalls.CountMalformed("Script message of " + std::to_string(size) +
                                                 " bytes is not a call of ours; dropped");
                return;
            }
            const size_t held = WebKitBrowser::HeldBytes(message, top);
            slot->Fill([owner = self.get(), message = std::move(message), top] { owner->OnScriptMessage(message, top); },
                       held);
        }));
    }

    static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* gtk = static_cast<Gtk*>(data);
        WebKitBrowser* owner = gtk->owner;
        const uint64_t id = gtk->nextRequest++;
        gtk->requests[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        CefRefPtr<CefSchemeHandlerFactory> factory = owner->m_schemes.Find(UTF8ToWide(kLocalScheme));
        auto self = owner->shared_from_this();
        const bool posted = owner->m_io.Post(std::make_shared<CefFunctionTask>(
            [self, factory, id, url = std::string(uri ? uri : "")] {
                ResourceResult result = ServeResource(factory, nullptr, nullptr, UTF8ToWide(kLocalScheme),
                                                      UTF8ToWide(url));
                auto shared = std::make_shared<ResourceResult>(std::move(result));
                self->PostToGtk([self, id, shared] { self->m_gtk->FinishRequest(id, *shared); });
            }));
        if (!posted)
            gtk->FinishRequest(id, ResourceResult{});
    }
};

void WebKitBrowser::Gtk::FinishRequest(uint64_t id, const ResourceResult& result)
{
    auto it = requests.find(id);
    if (it == requests.end())
        return;
    WebKitURISchemeRequest* request = it->second;
    requests.erase(it);
    if (!result.served) {
        // At once: the page's fetch fails now, not after a time-out. The
        // failure is the one the other backend reports for a local page.
        const bool unreadable = result.error == kLocalPageUnreadable;
        GError* error = g_error_new_literal(G_IO_ERROR, unreadable ? G_IO_ERROR_PERMISSION_DENIED : G_IO_ERROR_NOT_FOUND,
                                            NetErrorName(unreadable ? kLocalPageUnreadable : kLocalPageNotFound).c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    } else {
        GBytes* body = g_bytes_new(result.body.data(), result.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(result.body.size()));
        webkit_uri_scheme_response_set_status(response, result.status > 0 ? result.status : 200, nullptr);
        const std::string mime = result.mimeType.empty() ? "text/html" : Utf8(result.mimeType);
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(body);
    }
    g_object_unref(request);
}

void WebKitBrowser::Gtk::FailAllRequests()
{
    while (!requests.empty())
        FinishRequest(requests.begin()->first, ResourceResult{});
}

void WebKitBrowser::Gtk::CreateView(int viewWidth, int viewHeight, bool transparent,
                                    const std::vector<std::string>& functions)
{
    if (view)
        return;
    if (!context) {
        if (owner->m_settings.cache_path.empty()) {
            context = webkit_web_context_new_ephemeral();
        } else {
            const std::string cache = Utf8(owner->m_settings.cache_path);
            const std::string cacheDir = cache + "/Cache";
            const std::string dataDir = cache + "/data";
            WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
                "base-cache-directory", cacheDir.c_str(), "base-data-directory", dataDir.c_str(), nullptr);
            context = webkit_web_context_new_with_website_data_manager(data);
            g_object_unref(data);
        }
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(context),
                                                          WEBKIT_TLS_ERRORS_POLICY_FAIL);
        const std::string scheme(kLocalScheme);
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), WebKitSignals::OnSchemeRequest, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                     G_CALLBACK(WebKitSignals::OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kWorld);
    WebKitUserScript* mainWorld =
        webkit_user_script_new(MainWorldScript(functions).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* isolated = webkit_user_script_new_for_world(
        IsolatedWorldScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, mainWorld);
    webkit_user_content_manager_add_script(content, isolated);
    webkit_user_script_unref(mainWorld);
    webkit_user_script_unref(isolated);

    WebKitSettings* settings = webkit_settings_new();
    // Software drawing into the off-screen window: the composited path is
    // several times slower without a GPU.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", owner->m_autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                   "user-content-manager", content, "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_object_ref_sink(view);
    if (transparent) {
        const GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(WebKitSignals::OnLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(WebKitSignals::OnLoadFailed), this);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(WebKitSignals::OnLoadFailedTls), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(WebKitSignals::OnDecidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(WebKitSignals::OnCreate), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(WebKitSignals::OnTerminated), this);
    // No context menu, as the client wants (it clears every menu): WebKit's
    // own would be a GTK popup of its own on the display, parented to the
    // off-screen window (GDK warns of an invalid cast making it).
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);

    window = gtk_offscreen_window_new();
    // Premultiplied alpha all the way: an ARGB visual, and no theme
    // background under a transparent page.
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_widget_realize(window);
    g_signal_connect(gtk_widget_get_window(window), "create-surface", G_CALLBACK(OnCreateSurface), nullptr);
    g_signal_connect(window, "damage-event", G_CALLBACK(OnDamageEvent), this);
    gtk_container_add(GTK_CONTAINER(window), view);
    // WebKit hands a key the page did not use back to GTK (gtk_main_do_event)
    // and lets the view pass on the next key it sees; GTK cannot route an
    // off-screen window's key to the view, so that next key would be the
    // page's following one, lost. The hand-back is caught here and given to
    // the view itself. (Only hand-backs pass here: our own keys go straight
    // to the view.)
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    snooper = gtk_key_snooper_install(
        [](GtkWidget*, GdkEventKey* key, gpointer data) -> gint {
            auto* self = static_cast<Gtk*>(data);
            if (!self->view || key->window != gtk_widget_get_window(self->view))
                return FALSE;
            gtk_widget_event(self->view, reinterpret_cast<GdkEvent*>(key));
            return TRUE;
        },
        this);
    G_GNUC_END_IGNORE_DEPRECATIONS
    Resize(viewWidth, viewHeight);
    gtk_widget_show_all(window);
    // The view starts focused, as a page in the client's window is: GTK's
    // input method types a key's character only into a focused view.
    Focus(true);
}

void WebKitBrowser::Gtk::DestroyView()
{
    FailAllRequests();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (snooper)
        gtk_key_snooper_remove(snooper);
    G_GNUC_END_IGNORE_DEPRECATIONS
    snooper = 0;
    if (window)
        gtk_widget_destroy(window);
    window = nullptr;
    if (view)
        g_object_unref(view);
    view = nullptr;
    if (content)
        g_object_unref(content);
    content = nullptr;
    if (copy)
        cairo_surface_destroy(copy);
    copy = nullptr;
    width = height = 0;
}

void WebKitBrowser::Gtk::Resize(int viewWidth, int viewHeight)
{
    if (!view || viewWidth <= 0 || viewHeight <= 0 || (viewWidth == width && viewHeight == height))
        return;
    width = viewWidth;
    height = viewHeight;
    if (copy)
        cairo_surface_destroy(copy);
    copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    gtk_widget_set_size_request(view, width, height);
    gtk_window_resize(GTK_WINDOW(window), width, height);
}

bool WebKitBrowser::Gtk::OnDamage(const GdkRectangle& area)
{
    if (!window || !copy)
        return false;
    cairo_surface_t* surface = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(window));
    if (!surface)
        return false;
    // The damaged part of the window, clipped to the view.
    const int x0 = std::max(0, area.x), y0 = std::max(0, area.y);
    const int x1 = std::min(width, area.x + area.width), y1 = std::min(height, area.y + area.height);
    if (x1 <= x0 || y1 <= y0)
        return false;
    // The window's own surface is read in place when it is one of ours, in
    // memory and of the view's size; any other goes through the copy.
    cairo_surface_t* source = copy;
    if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
        cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 &&
        cairo_image_surface_get_width(surface) >= width && cairo_image_surface_get_height(surface) >= height) {
        source = surface;
        cairo_surface_flush(surface);
    } else {
        cairo_t* cr = cairo_create(copy);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(copy);
    }
    // Cairo's ARGB32 is premultiplied BGRA in memory on this (little-endian) machine.
    const uint8_t* data = cairo_image_surface_get_data(source);
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(source));
    if (owner->m_hidden)
        return false;   // shown again, the whole view is drawn afresh
    std::lock_guard<std::mutex> guard(owner->m_frameMutex);
    std::vector<CefRect>& damage = owner->m_sharedDamage;
    if (owner->m_sharedWidth != width || owner->m_sharedHeight != height) {
        owner->m_sharedWidth = width;
        owner->m_sharedHeight = height;
        owner->m_sharedPixels.assign(static_cast<size_t>(width) * height * 4, 0);
        damage.assign(1, CefRect{0, 0, width, height});
        for (int y = 0; y < height; ++y)
            memcpy(owner->m_sharedPixels.data() + static_cast<size_t>(y) * width * 4, data + y * stride,
                   static_cast<size_t>(width) * 4);
        return true;
    }
    for (int y = y0; y < y1; ++y)
        memcpy(owner->m_sharedPixels.data() + (static_cast<size_t>(y) * width + x0) * 4, data + y * stride + x0 * 4,
               static_cast<size_t>(x1 - x0) * 4);
    damage.push_back(CefRect{x0, y0, x1 - x0, y1 - y0});
    if (damage.size() > WebKitBrowser::kMaxDamageRects) {
        int bx0 = width, by0 = height, bx1 = 0, by1 = 0;
        for (const CefRect& r : damage) {
            bx0 = std::min(bx0, r.x);
            by0 = std::min(by0, r.y);
            bx1 = std::max(bx1, r.x + r.width);
            by1 = std::max(by1, r.y + r.height);
        }
        damage.assign(1, CefRect{bx0, by0, bx1 - bx0, by1 - by0});
    }
    return true;
}

void WebKitBrowser::Gtk::Dispatch(GdkEvent* event, bool keyboard)
{
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
    GdkDevice* device = seat ? (keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat)) : nullptr;
    if (device)
        gdk_event_set_device(event, device);
    (void)keyboard;
    gtk_widget_event(view, event);
}

void WebKitBrowser::Gtk::Focus(bool in)
{
    GdkWindow* target = EventWindow();
    if (!target)
        return;
    // Only ever the view: a focus change sent to the off-screen window asks
    // X to focus a window that is not mapped, and GDK ends the process on
    // that X error.
    if (in)
        gtk_widget_grab_focus(view);
    GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
    e->focus_change.window = GDK_WINDOW(g_object_ref(target));
    e->focus_change.send_event = TRUE;
    e->focus_change.in = in ? TRUE : FALSE;
    gtk_widget_send_focus_change(view, e);
    gdk_event_free(e);
}

WebKitBrowser::WebKitBrowser() : m_gtk(std::make_unique<Gtk>())
{
    m_gtk->owner = this;
    // GTK's thread and the window's share Xlib: it must be told before its
    // first call anywhere in the process.
    std::call_once(g_xInit, [] {
        XInitThreads();
        // No assistive technology can reach an off-screen view: GTK's bridge
        // stays out, and an empty bus address keeps the web process from
        // looking for a bus it cannot reach from its sandbox (it warned
        // "Can't connect to a11y bus" at each start).
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
    });
}

WebKitBrowser::~WebKitBrowser()
{
    m_io.Stop();
    StopGtk();
}

int WebKitBrowser::ExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>)
{
    // WebKit starts its own web and network processes; none runs this executable.
    return -1;
}

bool WebKitBrowser::Initialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> application)
{
    m_settings = settings;
    m_app = std::move(application);
    auto commandLine = std::make_shared<CefCommandLine>();
    if (m_app)
        m_app->OnBeforeCommandLineProcessing(CefString(), commandLine);
    for (const auto& entry : commandLine->Switches())
        if (entry.first == u"autoplay-policy" && entry.second == u"no-user-gesture-required")
            m_autoplay = true;
    m_io.Start();
    return StartGtk();
}

namespace {

// GTK's start opens the X display (gtk_init_check): a second or two on a
// loaded machine. Past 20 s the start is given up: the client does not wait
// on it (its window, if the display answers at all, says the browser did not
// start in time), and a start that finishes later is kept for the next try.
constexpr std::chrono::seconds kGtkStartSlow(5);
constexpr std::chrono::seconds kGtkStartBound(20);
// A wait at the exit that has taken this long says what it waits for.
constexpr std::chrono::milliseconds kStopSlow(2000);
// How long the process's end waits for the GTK thread: WebKit's own work
// that never returns must not keep the process alive.
constexpr std::chrono::seconds kGtkExitBound(10);

// The process's one GTK thread ("BrowserGtk"), running the GLib main loop.
// WebKit binds itself to the first thread that uses it and aborts when
// another one does, and GTK opens its display once, so every backend of the
// process shares this thread; it starts with the first backend and is
// stopped and joined when the process ends (Stop, from this object's
// destructor, after every backend has gone).
class GtkLoop {
public:
    static GtkLoop& Instance()
    {
        static GtkLoop loop;
        return loop;
    }
    ~GtkLoop()
    {
        // A start given up leaves its thread waiting on a display that does
        // not answer, and WebKit's own work may hold it: the process ends
        // around it, saying so (the client ends with _Exit before this
        // runs; a test program may get here).
        if (!Stop(kGtkExitBound)) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_thread.detach();
        }
    }

    // False when GTK could not start (no display); tried again next time.
    bool Start(const std::string& display)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_state == State::kRunning)
            return true;
        // A thread still in GTK's start holds GTK's one display: no other
        // start can succeed in this process (and joining it would wait on
        // that display).
        if (m_thread.joinable() && !m_ended)
            return false;
        if (m_thread.joinable()) {   // an earlier try failed
            lock.unlock();
            m_thread.join();
            lock.lock();
        }
        m_state = State::kStarting;
        m_ended = false;
        m_endAfterStart = false;
        m_givenUp.clear();
        m_thread = std::thread([this, display] {
            Run(display);
            std::lock_guard<std::mutex> guard(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        });
        // GTK opens the display in gtk_init_check and waits on the X server's
        // answer without a bound of its own: a display that takes the
        // connection and never answers would hold the start for ever.
        const char* inherited = getenv("DISPLAY");
        const std::string shown = !display.empty() ? display : inherited ? inherited : "";
        const std::string what = "WebKitGTK's GTK thread to start (gtk_init_check on display " + shown + ")";
        if (!WaitSaying(lock, m_changed, [this] { return m_state != State::kStarting; },
                        {what.c_str(), kGtkStartSlow, kGtkStartBound, "the browser is not started"})) {
            // The thread stays in GTK's start. Should that start finish, its
            // loop runs as any other (Started); until then only the process's
            // end settles it.
            m_state = State::kGivenUp;
            m_givenUp = "the display " + shown + " did not answer WebKitGTK's start within " +
                        std::to_string(kGtkStartBound.count()) + " s";
            return false;
        }
        return m_state == State::kRunning;
    }

    // Why the last start was given up at its bound; empty when it was not.
    // It stays said once that start has finished after all.
    std::string GivenUp()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_givenUp;
    }

    // Whether GTK's loop runs, a start given up that finished since
    // included. Starts nothing and waits for nothing: it is asked from the
    // frame loop.
    bool Started()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_state == State::kRunning;
    }

    // Whether the thread is still in a start that was given up.
    bool StillInGivenUpStart()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_state == State::kGivenUp && !m_ended;
    }

    // Any thread; runs work in order on the GTK thread. False once stopped.
    bool Post(std::function<void()> work)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_state != State::kRunning)
            return false;
        m_work.push_back(std::move(work));
        if (m_wakePending)
            return true;
        // GLib only wakes the loop; the work itself passes through our own
        // queue and lock, which the thread checkers see.
        m_wakePending = true;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                static_cast<GtkLoop*>(data)->RunWork();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
        return true;
    }

    // Ends the thread and joins it; false (and still running) when it did
    // not end within the bound, which only the process's end can settle.
    bool Stop(std::chrono::milliseconds bound = std::chrono::milliseconds::max())
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Still in GTK's start, waiting on the display: nothing ends it,
            // and should it return, the thread ends instead of running GTK.
            if (m_state == State::kGivenUp && !m_ended) {
                m_endAfterStart = true;
                return false;
            }
            if (m_state == State::kRunning && m_loop)
                g_main_loop_quit(m_loop);   // thread-safe in GLib
            m_state = State::kStopped;
            if (!m_thread.joinable())
                return true;
            if (bound != std::chrono::milliseconds::max() &&
                !WaitSaying(lock, m_changed, [this] { return m_ended; },
                            {"the GTK thread to end (WebKit's own work holds it)", std::min(kStopSlow, bound), bound,
                             "the process ends without it"}))
                return false;
        }
        m_thread.join();
        return true;
    }

private:
    enum class State { kStopped, kStarting, kRunning, kFailed, kGivenUp };

    void Run(const std::string& display)
    {
        CGLogSetThreadName("BrowserGtk");
        WebKitBrowser::RouteGLibMessagesToLog();
        GMainContext* context = g_main_context_default();
        bool ok = g_main_context_acquire(context);
        if (ok) {
            // The client's number formatting stays the C locale's.
            gtk_disable_setlocale();
            gdk_set_allowed_backends("x11");
            std::string option = "--display=" + display;
            char name[] = "quorvella";
            char* arguments[] = {name, option.data(), nullptr};
            int count = display.empty() ? 1 : 2;
            char** argv = arguments;
            ok = gtk_init_check(&count, &argv);
        }
        // Given up at its bound, the start is still wanted (the next try
        // of the browser takes it); once the process ends, it is not.
        bool late = false, wanted = true;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            late = m_state == State::kGivenUp;
            wanted = (m_state == State::kStarting || late) && !m_endAfterStart;
        }
        if (!ok || !wanted) {
            if (!wanted)
                CGLog(CGLOG_WARNING, "WebKitGTK's GTK start returned as the process ends; the thread ends");
            else if (late)
                CGLog(CGLOG_ERROR, "Browser not started: WebKitGTK's GTK start returned after it was given up, "
                                   "without an X display");
            else
                CGLog(CGLOG_ERROR, "Browser not started: WebKitGTK has no X display");
            if (g_main_context_is_owner(context))
                g_main_context_release(context);
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_state == State::kStarting || m_state == State::kGivenUp)
                m_state = State::kFailed;
            m_changed.notify_all();
            return;
        }
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            late = m_state == State::kGivenUp;
            if ((m_state != State::kStarting && !late) || m_endAfterStart) {   // stopped while GTK started
                g_main_loop_unref(loop);
                g_main_context_release(context);
                return;
            }
            m_loop = loop;
            m_state = State::kRunning;
        }
        if (late)
            CGLog(CGLOG_WARNING, "WebKitGTK's GTK start finished after it was given up; the browser can start now");
        m_changed.notify_all();
        g_main_loop_run(loop);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_loop = nullptr;
            m_work.clear();
        }
        g_main_loop_unref(loop);
        g_main_context_release(context);
    }

    void RunWork()
    {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            work.swap(m_work);
            m_wakePending = false;
        }
        for (auto& item : work)
            item();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::kStopped;
    std::deque<std::function<void()>> m_work;
    bool m_wakePending = false;
    GMainLoop* m_loop = nullptr;
    bool m_ended = false;   // guarded by m_mutex: the thread's function returned
    bool m_endAfterStart = false;   // guarded by m_mutex: the process ends; a given-up start that returns ends too
    std::string m_givenUp;  // guarded by m_mutex: why the last start was given up
    std::thread m_thread;
};

// How long a stopping backend waits for the GTK thread to take its view down.
constexpr std::chrono::seconds kStopBound(10);

}  // namespace

bool WebKitBrowser::StartGtk()
{
    std::lock_guard<std::mutex> guard(m_gtkMutex);
    if (m_gtkActive)
        return true;
    m_gtkActive = GtkLoop::Instance().Start(m_displayName);
    return m_gtkActive;
}

void WebKitBrowser::StopGtk()
{
    // The last work of this backend: its view and context go on their own
    // thread, and nothing of it is left there when this returns.
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    {
        std::lock_guard<std::mutex> guard(m_gtkMutex);
        if (!m_gtkActive)
            return;
        m_gtkActive = false;
        // Still under the lock: every earlier post of ours is ahead of it.
        const bool posted = GtkLoop::Instance().Post([gtk = m_gtk.get(), done, finished] {
            gtk->DestroyView();
            if (gtk->context)
                g_object_unref(gtk->context);
            gtk->context = nullptr;
            std::lock_guard<std::mutex> lock(done->first);
            *finished = true;
            done->second.notify_all();
        });
        if (!posted)
            return;
    }
    std::unique_lock<std::mutex> lock(done->first);
    WaitSaying(lock, done->second, [&] { return *finished; },
               {"the GTK thread to take the browser's view down", kStopSlow, kStopBound,
                "the backend stops without it (the process's end waits for the thread once more)"});
}

std::string WebKitBrowser::GtkStartGivenUp() { return GtkLoop::Instance().GivenUp(); }

bool WebKitBrowser::GtkStillInGivenUpStart() { return GtkLoop::Instance().StillInGivenUpStart(); }

bool WebKitBrowser::PostToGtk(std::function<void()> work)
{
    std::lock_guard<std::mutex> guard(m_gtkMutex);
    return m_gtkActive && GtkLoop::Instance().Post(std::move(work));
}

bool WebKitBrowser::CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient> client, const CefString& url,
                                  const CefBrowserSettings& settings)
{
    if (m_shutDown || !client)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_gtkMutex);
        // A start given up at its bound may have finished since: this
        // browser uses it. Nothing here starts GTK or waits for it (the
        // frame loop asks for browsers).
        if (!m_gtkActive)
            m_gtkActive = GtkLoop::Instance().Started();
        if (!m_gtkActive) {
            if (GtkLoop::Instance().StillInGivenUpStart())
                CGLog(CGLOG_ERROR, "Browser not started: WebKitGTK's GTK thread is still in its start");
            else
                CGLog(CGLOG_ERROR, "Browser not started: WebKitGTK is not running");
            return false;
        }
    }
    m_client = std::move(client);
    m_lastUrl = Utf8(url);
    m_closing = false;
    // The client may size its view only after asking for the browser: the
    // view takes its size again as the browser arrives, below.
    CefRect view{0, 0, 1280, 720};
    if (CefRefPtr<CefRenderHandler> render = m_client->GetRenderHandler())
        render->GetViewRect(nullptr, view);
    if (view.width <= 0 || view.height <= 0)
        view = CefRect{0, 0, 1280, 720};
    const bool transparent = (settings.background_color >> 24) == 0;
    m_mainFrame = Frame::Create(weak_from_this(), std::string(), true);
    // Which functions the application binds into every page: each gets a
    // main-world wrapper that passes exactly one text.
    std::vector<std::string> functions;
    CefRefPtr<CefRenderProcessHandler> render = m_app ? m_app->GetRenderProcessHandler() : nullptr;
    if (render) {
        auto probe = std::make_shared<CefV8Context>();
        render->OnContextCreated(nullptr, m_mainFrame, probe);
        for (const auto& property : probe->GetGlobal()->Properties()) {
            const std::string name = Utf8(property.first);
            // Only plain names: a name is pasted into the script.
            if (property.second && property.second->IsFunction() && !name.empty() &&
                name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                    std::string::npos)
                functions.push_back(name);
        }
    }
    PostToGtk([gtk = m_gtk.get(), view, transparent, functions] {
        gtk->CreateView(view.width, view.height, transparent, functions);
    });
    static std::atomic<int> s_browserIds{0};
    auto browser = Browser::Create(weak_from_this(), ++s_browserIds, m_mainFrame);
    // Asynchronous, as the library promises: the client hears of it inside
    // a later DoMessageLoopWork, then the first address loads.
    PostToMain([this, browser] {
        if (m_shutDown)
            return;
        m_browser = browser;
        ApplyViewSize();
        if (m_client && m_client->GetLifeSpanHandler())
            m_client->GetLifeSpanHandler()->OnAfterCreated(m_browser);
        Navigate(m_lastUrl);
    });
    return true;
}

void WebKitBrowser::Navigate(const std::string& url)
{
    if (!m_browser)
        return;
    if (!IsLoadableScheme(url)) {
        // Never handed to WebKit, which could pass it to the system.
        CefRefPtr<CefRequestHandler> requests = m_client ? m_client->GetRequestHandler() : nullptr;
        if (requests &&
            requests->OnBeforeBrowse(m_browser, m_mainFrame, std::make_shared<CefRequest>(UTF8ToWide(url)), false,
                                     false))
            return;
        CGLog(CGLOG_ERROR, "Browser refused to load an address of an unknown scheme");
        if (m_client && m_client->GetLoadHandler())
            m_client->GetLoadHandler()->OnLoadError(m_browser, m_mainFrame, -302, u"net::ERR_UNKNOWN_URL_SCHEME",
                                                    UTF8ToWide(url));
        return;
    }
    m_lastUrl = url;
    const std::string origin = TrustedOriginOf(url);
    if (!origin.empty()) {
        m_trustedOrigins.insert(origin);
        // Before WebKit is asked: the document's calls are judged against it
        // where they arrive.
        std::lock_guard<std::mutex> guard(m_arrivalMutex);
        m_arrivalTrusted.insert(origin);
    }
    const uint64_t load = m_loadWatch.Start("WebKit", url);
    m_loadProbe.Cancel();
    PostToGtk([gtk = m_gtk.get(), url, load] {
        if (!gtk->view)
            return;
        gtk->requestedUri = url;
        if (gtk->asks.size() >= Gtk::kMaxAsks)
            gtk->asks.pop_front();
        gtk->asks.push_back(Gtk::Ask{load, url});
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(gtk->view), url.c_str());
    });
}

void WebKitBrowser::CheckLoadWatch()
{
    if (m_loadProbe.Report(m_loadWatch.Now(), m_client, m_browser, m_mainFrame, m_loadWatch.Url(), "web process",
                           [weak = weak_from_this(), browser = std::weak_ptr<Browser>(m_browser)] {
                               if (auto self = weak.lock())
                                   self->EndStuckBrowser(browser.lock());
                           }))
        return;
    // A step WebKit took waited in the main thread's queue (held by the
    // frame's share or a long frame): that time the load waited for the client.
    if (!m_loadWatch.Expired(LoadHold()) || !m_browser)
        return;
    // Whether the web process answers decides what the client hears.
    CGLog(CGLOG_INFO, "Browser asks the page's web process whether it answers (its load passed its bound)");
    const uint64_t probe = m_loadProbe.Ask(m_loadWatch.Now());
    PostToGtk([gtk = m_gtk.get(), asked = std::make_pair(weak_from_this(), probe)] {
        if (gtk->view)
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(gtk->view), "0", -1, nullptr, nullptr, nullptr,
                                                WebKitSignals::OnProbeAnswered,
                                                new std::pair<std::weak_ptr<WebKitBrowser>, uint64_t>(asked));
    });
}

void WebKitBrowser::EndStuckBrowser(const CefRefPtr<Browser>& browser)
{
    if (!browser || browser != m_browser)
        return;
    CGLog(CGLOG_IMPORTANT, "Browser that stopped answering is ended at the client's request");
    CefRefPtr<Browser> stuck = std::move(m_browser);
    m_context.reset();
    m_loadWatch.Stop();
    m_loadProbe.Cancel();
    // Its end is the client's, not a crash: no restart follows it.
    PostToGtk([gtk = m_gtk.get()] {
        if (!gtk->view)
            return;
        g_signal_handlers_disconnect_by_func(gtk->view, reinterpret_cast<gpointer>(WebKitSignals::OnTerminated), gtk);
        webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(gtk->view));
        gtk->DestroyView();
    });
    if (m_client && m_client->GetLifeSpanHandler())
        m_client->GetLifeSpanHandler()->OnBeforeClose(stuck);
}

void WebKitBrowser::OnDocumentCommitted(uint64_t load, const std::string& url)
{
    if (!m_browser)
        return;
    // A replaced load's commit is the page now, but answers nothing of the
    // load asked after it.
    if (m_loadWatch.Of(load, "commit") != LoadBound::Whose::kEarlier && m_loadWatch.Answer(load))
        m_loadProbe.Cancel();
    m_mainFrame->SetStoredURL(UTF8ToWide(url));
    // A new document: a new script context for the application's bindings.
    m_context = std::make_shared<CefV8Context>();
    CefRefPtr<CefRenderProcessHandler> render = m_app ? m_app->GetRenderProcessHandler() : nullptr;
    if (render)
        render->OnContextCreated(m_browser, m_mainFrame, m_context);
    // Before any call of the document's: those wait behind this step.
    if (m_client && m_client->GetLoadHandler())
        m_client->GetLoadHandler()->OnLoadStart(m_browser, m_mainFrame);
}

bool WebKitBrowser::ParseScriptMessage(std::string_view text, ScriptMessage& message)
{
    message = ScriptMessage{};
    if (text.empty() || text.size() > kMaxBindingPayload + kMaxCallHeader)
        return false;
    message.kind = text[0];
    if (message.kind == 'k') {
        message.payload = std::string(text.substr(1));
        return true;
    }
    if (message.kind != 'c' || text.size() < 2 || (text[1] != '0' && text[1] != '1'))
        return false;
    message.top = text[1] == '1';
    const size_t colon = text.find(':', 2);
    // A bound function's name is short; a longer one is no call of ours.
    if (colon == std::string_view::npos || colon == 2 || colon - 2 > kMaxFunctionName)
        return false;
    message.function = std::string(text.substr(2, colon - 2));
    message.payload = std::string(text.substr(colon + 1));
    return message.payload.size() <= kMaxBindingPayload;
}

namespace {

// A report of the page's side: its letter and a count it kept in a
// JavaScript number (exact to 16 digits).
bool ReadCountReport(std::string_view text, char kind, uint64_t* calls)
{
    if (text.size() < 2 || text.size() > 17 || text[0] != kind)
        return false;
    uint64_t count = 0;
    for (char c : text.substr(1)) {
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + static_cast<uint64_t>(c - '0');
    }
    *calls = count;
    return true;
}

}  // namespace

bool WebKitBrowser::ReadLostCalls(std::string_view text, uint64_t* calls) { return ReadCountReport(text, 'd', calls); }

bool WebKitBrowser::ReadRefusedCalls(std::string_view text, uint64_t* calls)
{
    return ReadCountReport(text, 'r', calls);
}

PageCallRefusal WebKitBrowser::JudgeArrival(bool top, const std::string& topUrl) const
{
    if (!top)
        return PageCallRefusal::kNotTopDocument;
    std::lock_guard<std::mutex> guard(m_arrivalMutex);
    return m_arrivalTrusted.count(TrustedOriginOf(topUrl)) ? PageCallRefusal::kNone
                                                             : PageCallRefusal::kUntrustedOrigin;
}

size_t WebKitBrowser::PayloadBytes(const char* text, size_t size)
{
    if (size > 0 && text[0] == 'c') {
        // The page's own text follows the call's short header.
        const void* colon = memchr(text, ':', std::min(size, kMaxCallHeader));
        if (colon)
            return size - (static_cast<const char*>(colon) - text) - 1;
    }
    return size > 0 ? size - 1 : 0;
}

bool WebKitBrowser::ReadScriptMessage(const char* text, size_t size, ScriptMessage& message)
{
    if (!ParseScriptMessage(std::string_view(text, size), message))
        return false;
    if (message.kind == 'c')
        CefShapePageCall(message.function, message.payload);
    // The cut text keeps no room for the whole one.
    message.payload.shrink_to_fit();
    return true;
}

size_t WebKitBrowser::HeldBytes(const ScriptMessage& message, const std::string& topUrl)
{
    return sizeof(ScriptMessage) + message.function.capacity() + message.payload.capacity() + topUrl.capacity();
}

void WebKitBrowser::OnScriptMessage(const ScriptMessage& message, const std::string& topUrl)
{
    if (!m_browser)
        return;
    if (message.kind == 'k') {
        if (!m_trustedOrigins.count(TrustedOriginOf(topUrl)))
            return;
        CefRefPtr<CefRenderHandler> render = m_client ? m_client->GetRenderHandler() : nullptr;
        if (render)
            render->OnCursorChange(m_browser, CursorOfCss(message.payload));
        return;
    }
    const std::string& function = message.function;
    // Commands come only from the page the client itself opened: its top
    // frame, on the front end's origin or the local scheme. Judged where it
    // arrived already, and run before the next document's commit: a
    // refusal here is counted all the same.
    if (!message.top) {
        m_pageCalls.CountRefused(PageCallRefusal::kNotTopDocument);
        return;
    }
    if (!m_context) {
        m_pageCalls.CountRefused(PageCallRefusal::kDocumentGone);
        return;
    }
    if (!m_trustedOrigins.count(TrustedOriginOf(topUrl))) {
        m_pageCalls.CountRefused(PageCallRefusal::kUntrustedOrigin);
        return;
    }
    CefRefPtr<CefV8Value> value = m_context->GetGlobal()->GetValue(UTF8ToWide(function));
    if (!value || !value->IsFunction() || !value->GetFunctionHandler())
        return;
    CefV8ValueList arguments;
    if (!message.payload.empty())
        arguments.push_back(CefV8Value::CreateString(UTF8ToWide(message.payload)));
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    value->GetFunctionHandler()->Execute(value->GetFunctionName(), m_context->GetGlobal(), arguments, retval,
                                         exception);
}

void WebKitBrowser::OnClosed(const CefRefPtr<Browser>& browser)
{
    if (m_browser != browser || !m_browser)
        return;
    CefRefPtr<Browser> closed = std::move(m_browser);
    m_context.reset();
    if (m_client && m_client->GetLifeSpanHandler())
        m_client->GetLifeSpanHandler()->OnBeforeClose(closed);
}

void WebKitBrowser::HandleTermination()
{
    CefRefPtr<Browser> dead = std::move(m_browser);
    m_context.reset();
    m_loadProbe.Cancel();
    if (dead && m_client && m_client->GetLifeSpanHandler())
        m_client->GetLifeSpanHandler()->OnBeforeClose(dead);
    if (m_closing || m_shutDown || !dead)
        return;
    if (m_restarts > 0) {
        CGLog(CGLOG_CRITICAL, "Browser ended unexpectedly again; not restarting it");
        // The client may start a browser of its own: on a new view.
        PostToGtk([gtk = m_gtk.get()] { gtk->DestroyView(); });
        if (CefRefPtr<CefRequestHandler> requests = m_client ? m_client->GetRequestHandler() : nullptr)
            requests->OnRenderProcessTerminated(dead, TS_PROCESS_CRASHED);
        return;
    }
    ++m_restarts;
    // The address's query may carry a token: the line shows the rest.
    CGLog(CGLOG_CRITICAL, "Browser ended unexpectedly; restarting it on %s", URLForLog(m_lastUrl).c_str());
    // A new view, as a new browser would have: the old one's process is gone.
    PostToGtk([gtk = m_gtk.get()] { gtk->DestroyView(); });
    CreateBrowser(CefWindowInfo{}, m_client, UTF8ToWide(m_lastUrl), CefBrowserSettings{});
}

bool WebKitBrowser::EndProcessGtkThread(std::chrono::milliseconds bound)
{
    if (!GtkLoop::Instance().Stop(bound))
        return false;
    RemoveSandboxFolders(g_get_user_runtime_dir(), static_cast<int>(getpid()));
    return true;
}

void WebKitBrowser::RouteGLibMessagesToLog()
{
    // GLib takes one writer per process, set once.
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(WriteGLibMessage, nullptr, nullptr); });
}

void WebKitBrowser::RemoveSandboxFolders(const std::string& runtimeDir, int pid)
{
    const std::string base = runtimeDir + "/.flatpak";
    const std::string prefix = "webkit-" + std::to_string(pid) + "-";
    GDir* dir = g_dir_open(base.c_str(), 0, nullptr);
    if (!dir)
        return;
    std::vector<std::string> ours;
    while (const char* name = g_dir_read_name(dir)) {
        const std::string entry = name;
        if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
            entry.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
            ours.push_back(base + "/" + entry);
    }
    g_dir_close(dir);
    for (const std::string& folder : ours) {
        // Only plain files inside, and never through a link.
        if (g_file_test(folder.c_str(), G_FILE_TEST_IS_SYMLINK))
            continue;
        if (GDir* inner = g_dir_open(folder.c_str(), 0, nullptr)) {
            while (const char* name = g_dir_read_name(inner)) {
                const std::string file = folder + "/" + name;
                if (g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR) && !g_file_test(file.c_str(), G_FILE_TEST_IS_SYMLINK))
                    unlink(file.c_str());
            }
            g_dir_close(inner);
        }
        rmdir(folder.c_str());
    }
}

void WebKitBrowser::KillBrowserProcess()
{
    PostToGtk([gtk = m_gtk.get()] {
        if (gtk->view)
            webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(gtk->view));
    });
}

void WebKitBrowser::ApplyViewSize()
{
    CefRect view{0, 0, 0, 0};
    CefRefPtr<CefRenderHandler> render = m_client ? m_client->GetRenderHandler() : nullptr;
    if (render)
        render->GetViewRect(m_browser, view);
    if (view.width <= 0 || view.height <= 0)
        return;
    PostToGtk([gtk = m_gtk.get(), view] { gtk->Resize(view.width, view.height); });
}

void WebKitBrowser::SendKey(const CefKeyEvent& event)
{
    if (!m_browser)
        return;
    CefRefPtr<CefKeyboardHandler> keyboard = m_client ? m_client->GetKeyboardHandler() : nullptr;
    bool shortcut = false;
    if (keyboard && keyboard->OnPreKeyEvent(m_browser, event, &shortcut))
        return;
    guint keyval = 0;
    bool press = event.type != KEYEVENT_KEYUP;
    bool andRelease = false;
    if (event.type == KEYEVENT_CHAR) {
        const char16_t character = static_cast<char16_t>(event.windows_key_code);
        // GTK typed it already from the key's press.
        if (character == m_pressedCharacter && character != 0) {
            m_pressedCharacter = 0;
            return;
        }
        keyval = gdk_unicode_to_keyval(character);
        andRelease = true;
    } else {
        keyval = KeyvalForVirtualKey(event.windows_key_code, event.modifiers);
        if (event.type != KEYEVENT_KEYUP)
            m_pressedCharacter = static_cast<char16_t>(gdk_keyval_to_unicode(keyval));
    }
    if (keyval == 0 || keyval == GDK_KEY_VoidSymbol)
        return;
    const guint state = ModifierState(event.modifiers);
    PostToGtk([gtk = m_gtk.get(), keyval, state, press, andRelease] {
        GdkWindow* window = gtk->EventWindow();
        if (!window)
            return;
        guint16 code = 0;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(gtk->view)), keyval,
                                              &keys, &count) &&
            count > 0)
            code = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
        for (int phase = 0; phase < (andRelease ? 2 : 1); ++phase) {
            GdkEvent* e = gdk_event_new(press && phase == 0 ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
            e->key.window = GDK_WINDOW(g_object_ref(window));
            e->key.send_event = TRUE;
            e->key.time = EventTime();
            e->key.state = state;
            e->key.keyval = keyval;
            e->key.hardware_keycode = code;
            e->key.is_modifier = IsModifierKeyval(keyval);
            gtk->Dispatch(e, true);
            gdk_event_free(e);
        }
    });
}

void WebKitBrowser::TakeFrame()
{
    std::vector<CefRect> damage;
    {
        std::lock_guard<std::mutex> guard(m_frameMutex);
        if (m_sharedDamage.empty())
            return;
        damage.swap(m_sharedDamage);
        if (m_mainWidth != m_sharedWidth || m_mainHeight != m_sharedHeight) {
            m_mainWidth = m_sharedWidth;
            m_mainHeight = m_sharedHeight;
            m_mainPixels = m_sharedPixels;
            damage.assign(1, CefRect{0, 0, m_mainWidth, m_mainHeight});
        } else {
            for (const CefRect& r : damage)
                for (int y = r.y; y < r.y + r.height; ++y) {
                    const size_t at = (static_cast<size_t>(y) * m_mainWidth + r.x) * 4;
                    memcpy(m_mainPixels.data() + at, m_sharedPixels.data() + at, static_cast<size_t>(r.width) * 4);
                }
        }
    }
    // A frame made before the page was hidden is not shown after.
    if (!m_browser || m_hidden || !m_client)
        return;
    CefRefPtr<CefRenderHandler> render = m_client->GetRenderHandler();
    if (!render)
        return;
    CefRect view;
    render->GetViewRect(m_browser, view);
    // A resize still in flight: the next frame has the view's size.
    if (m_mainWidth > view.width || m_mainHeight > view.height)
        return;
    render->OnPaint(m_browser, PET_VIEW, damage, m_mainPixels.data(), m_mainWidth, m_mainHeight);
}

void WebKitBrowser::DoMessageLoopWork()
{
    RunMainWork();
    TakeFrame();
    CheckLoadWatch();
}

void WebKitBrowser::Shutdown()
{
    m_shutDown = true;
    // Requests in flight on the IO thread must not outlive the view.
    m_io.Stop();
    StopGtk();
    DropMainWork();
    m_browser.reset();
    m_mainFrame.reset();
    m_context.reset();
    m_client.reset();
    m_app.reset();
}
