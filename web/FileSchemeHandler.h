#pragma once
// The local pages' scheme: "ms-appx-web:///<path>" serves <path> from the
// executable's folder. Factory and handlers run on the browser's IO thread;
// a handler serves one request and shares nothing.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/browser/CefHandlers.h"

// Where an address points, before the file system is asked.
struct LocalAddress {
    enum Result { kPath, kMalformed, kUnsafe };
    Result result = kMalformed;
    std::string path;   // relative, UTF-8, when kPath
};
// Maps an address to its relative path: the scheme prefix (and
// "Assets/Resources/" after it) is removed and the rest is cut at the first
// '?'. Paths that could leave the folder or that the page could disguise
// ("..", absolute, backslashes, NUL, %-escapes, empty) are unsafe.
LocalAddress MapLocalAddress(const CefString& url);

// The MIME type the browser is told, by the path's extension.
const char16_t* LocalMimeType(const std::string& path);

class FileSchemeHandler final : public CefResourceHandler {
public:
    // A shipped page or asset above this is refused rather than read.
    static constexpr int64_t kMaxFileBytes = 32 * 1024 * 1024;

    explicit FileSchemeHandler(std::string root) : m_root(std::move(root)) {}
    ~FileSchemeHandler() override;

    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& responseLength,
                            CefString& redirectUrl) override;
    bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, CefRefPtr<CefCallback> callback) override;
    void Cancel() override;

private:
    void Close();

    const std::string m_root;
    FILE* m_file = nullptr;
    int64_t m_size = 0;
    int64_t m_delivered = 0;
    bool m_complete = false;
    int m_error = 0;   // a net error the response carries instead of the file
    std::u16string m_mimeType;
};

class FileSchemeHandlerFactory final : public CefSchemeHandlerFactory {
public:
    // Files come from root (the executable's folder unless given).
    explicit FileSchemeHandlerFactory(std::string root = ExecutableFolder()) : m_root(std::move(root)) {}
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& schemeName, CefRefPtr<CefRequest> request) override;
    static std::string ExecutableFolder();

private:
    const std::string m_root;
};
