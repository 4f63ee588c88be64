/*
 * Stands in for the client side of a browser: one object serves as the client and as its five
 * handlers, and each callback adds to public lists or counters that a test reads afterwards. The
 * getters return shared_from_this, so the object has to be owned by a shared_ptr before the
 * browser asks for a handler. Nothing here empties the lists, so a test that wants only new
 * entries clears them or remembers their size.
 */
#pragma once
// A browser client for tests: records what the browser tells it, on the main
// thread, and lets a test cancel navigations or swallow keys.
#include <memory>
#include <string>
#include <vector>

#include "core/text/StringUtils.h"
#include "platform/browser/CefHandlers.h"

class TestBrowserClient final : public CefClient,
                                public CefLifeSpanHandler,
                                public CefLoadHandler,
                                public CefRequestHandler,
                                public CefKeyboardHandler,
                                public CefRenderHandler,
                                public std::enable_shared_from_this<TestBrowserClient> {
public:
    struct Paint {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels;
    };

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return shared_from_this(); }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return shared_from_this(); }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return shared_from_this(); }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return shared_from_this(); }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return shared_from_this(); }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        messages.push_back(WideToUTF8(message->GetName()));
        return true;
    }
    void OnAfterCreated(CefRefPtr<CefBrowser> created) override
    {
        ++createdCount;
        // Held from creation until OnBeforeClose, so browser is null outside that span and a
        // closed browser is not kept alive from here.
        browser = created;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override
    {
        ++closedCount;
        browser.reset();
    }
    // The backend gave up on its browser.
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) override { ++terminatedCount; }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) override
    {
        loaded.push_back(WideToUTF8(frame->GetURL()));
    }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int code, const CefString& text,
                     const CefString& url) override
    {
        // Both lists grow together, so errors[i] and errorTexts[i] describe the same failure.
        errors.emplace_back(code, WideToUTF8(url));
        errorTexts.push_back(WideToUTF8(text));
    }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request, bool,
                        bool) override
    {
        const std::string url = WideToUTF8(request->GetURL());
        browsed.push_back(url);
        return url.rfind("quorvella://", 0) == 0;
    }
    // True marks the key as handled before the page sees it, so clearing inputEnabled swallows
    // keys.
    bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, bool*) override { return !inputEnabled; }
    // The browser asks for its size here, so a test changes viewWidth and viewHeight before making
    // it ask again.
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = CefRect{0, 0, viewWidth, viewHeight}; }
    void OnPaint(CefRefPtr<CefBrowser>, CefPaintElementType, const std::vector<CefRect>&, const void* buffer,
                 int width, int height) override
    {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        // The pixels are copied because the buffer belongs to the browser and need not outlast the
        // call. At four bytes a pixel, 400 x 300 takes 480000 bytes; the cast comes first so that
        // the product is not worked out in int.
        paints.push_back(Paint{width, height, std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(width) * height * 4)});
    }

    void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorType type) override { cursors.push_back(type); }

    // Matches a whole message name, not a part of one.
    bool HasMessage(const std::string& text) const
    {
        for (const std::string& message : messages)
            if (message == text)
                return true;
        return false;
    }

    CefRefPtr<CefBrowser> browser;
    std::vector<std::string> messages;
    std::vector<std::string> loaded;
    std::vector<std::pair<int, std::string>> errors;
    std::vector<std::string> errorTexts;   // the failure's text, beside errors
    std::vector<std::string> browsed;
    std::vector<Paint> paints;
    std::vector<CefCursorType> cursors;
    int createdCount = 0;
    int closedCount = 0;
    int terminatedCount = 0;
    bool inputEnabled = true;
    int viewWidth = 400;
    int viewHeight = 300;
};
