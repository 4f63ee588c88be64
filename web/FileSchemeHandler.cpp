/*
 * Turns a browser request for a local page into a file read from one root folder. The address is
 * first mapped to a relative path by text rules alone; ProcessRequest then resolves that path on
 * disk, checks it is still under the root, opens it and records size and MIME type.
 * GetResponseHeaders reports those, and ReadResponse hands the bytes out in chunks until the
 * recorded size is reached. The three steps share the handler's members, so they must run in that
 * order. A refused request ends in ProcessRequest by cancelling its callback, except a permission
 * error, which travels on to the headers as an error code.
 */
#include "web/FileSchemeHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "platform/browser/BrowserBackend.h"

namespace {

// The number, as the log has always carried it, and its reason in words.
void LogOpenFailure(int error)
{
    // This is the GNU strerror_r, which returns the message and may leave the buffer unused, so
    // the returned pointer is what gets logged.
    char text[128] = "";
    const char* reason = strerror_r(error, text, sizeof text);
    CGLog(CGLOG_ERROR, "File request handler: Couldn't open file because %d (%s)", error, reason);
}


// The offline page is asked for under the folder the packaged client kept it
// in; here it lies beside the executable, as every other page does.
constexpr std::string_view kResourcesFolder = "Assets/Resources/";

// Judges the text only, without touching the disk. Whole segments are compared, so "a/../b" is
// refused while "a..b/c" passes.
bool IsUnsafePath(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return true;
    for (char c : path)
        if (c == '\\' || c == '\0' || c == '%')
            return true;
    size_t start = 0;
    // The bound includes size() so that the segment after a trailing slash, which is empty, is
    // still looked at; compare accepts a start equal to the size.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Gives the absolute path with links, "." and ".." resolved, or an empty string when that fails,
// for instance because the file does not exist. The caller reads errno for the reason.
std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return std::string();
    return resolved;
}

}  // namespace

LocalAddress MapLocalAddress(const CefString& url)
{
    LocalAddress address;
    // The scheme in any case, as the browser and every other layer read it.
    const std::string text = WideToUTF8(std::u16string_view(url));
    const std::optional<std::string_view> page = LocalPagePath(text);
    if (!page)
        return address;
    // With no '?', find gives npos and substr keeps the whole text. A remainder of
    // "Assets/Resources/a.html?v=2" ends up as "a.html".
    std::string_view rest = page->substr(0, page->find('?'));
    if (rest.find('\0') != std::string_view::npos) {
        address.result = LocalAddress::kUnsafe;
        return address;
    }
    if (rest.substr(0, kResourcesFolder.size()) == kResourcesFolder)
        rest.remove_prefix(kResourcesFolder.size());
    // The check runs after the folder prefix is gone, so "Assets/Resources//etc/x" is judged as
    // "/etc/x" and refused as absolute.
    address.path = std::string(rest);
    address.result = IsUnsafePath(address.path) ? LocalAddress::kUnsafe : LocalAddress::kPath;
    if (address.result != LocalAddress::kPath)
        address.path.clear();
    return address;
}

const char16_t* LocalMimeType(const std::string& path)
{
    struct Type {
        const char* extension;
        const char16_t* mime;
    };
    static const Type kTypes[] = {
        {"html", u"text/html"},         {"htm", u"text/html"},           {"css", u"text/css"},
        {"js", u"text/javascript"},     {"mjs", u"text/javascript"},     {"json", u"application/json"},
        {"png", u"image/png"},          {"jpg", u"image/jpeg"},          {"jpeg", u"image/jpeg"},
        {"gif", u"image/gif"},          {"svg", u"image/svg+xml"},       {"webp", u"image/webp"},
        {"ico", u"image/x-icon"},       {"woff", u"font/woff"},          {"woff2", u"font/woff2"},
        {"ttf", u"font/ttf"},           {"otf", u"font/otf"},            {"mp3", u"audio/mpeg"},
        {"ogg", u"audio/ogg"},          {"wav", u"audio/wav"},           {"mp4", u"video/mp4"},
        {"webm", u"video/webm"},        {"wasm", u"application/wasm"},   {"txt", u"text/plain"},
        {"xml", u"application/xml"},
    };
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension and gets the
    // generic type.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return u"application/octet-stream";
    const std::string extension = ToLower(std::string_view(path).substr(dot + 1));
    for (const Type& type : kTypes)
        if (extension == type.extension)
            return type.mime;
    return u"application/octet-stream";
}

FileSchemeHandler::~FileSchemeHandler() { Close(); }

// May be called repeatedly: the pointer is cleared after fclose, so the read path, Cancel and the
// destructor can each call it without closing twice.
void FileSchemeHandler::Close()
{
    if (m_file) {
        fclose(m_file);
        m_file = nullptr;
    }
}

// Returns true on every path, and the outcome goes through the callback: Continue leads on to the
// headers, Cancel ends the request. Members describing the file are set only once all checks have
// passed.
bool FileSchemeHandler::ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback)
{
    const LocalAddress address = MapLocalAddress(request ? request->GetURL() : CefString());
    if (address.result == LocalAddress::kMalformed) {
        callback->Cancel();
        CGLog(CGLOG_ERROR, "File request handler passed malformed request");
        return true;
    }
    if (address.result == LocalAddress::kUnsafe) {
        callback->Cancel();
        CGLog(CGLOG_ERROR, "File request handler refused a path outside the client's folder");
        return true;
    }
    // The resolved file must stay inside the folder: a link inside it may
    // point anywhere.
    const std::string root = RealPath(m_root);
    // Both sides are resolved so that like is compared with like; the root may itself be relative,
    // such as ".", or reached through a link.
    const std::string resolved = RealPath(m_root + "/" + address.path);
    if (root.empty() || resolved.empty()) {
        const int error = errno ? errno : ENOENT;
        LogOpenFailure(error);
        callback->Cancel();
        return true;
    }
    // A shared prefix is not enough: with root "/opt/app", the file "/opt/app2/x" matches the
    // first eight characters but has '2' where a slash must follow. Root "/" already ends in its
    // slash and is exempt from that last test. The root itself is refused too.
    if (resolved.compare(0, root.size(), root) != 0 || resolved.size() <= root.size() ||
        (root != "/" && resolved[root.size()] != '/')) {
        callback->Cancel();
        CGLog(CGLOG_ERROR, "File request handler refused a path outside the client's folder");
        return true;
    }
    // Non-blocking: a FIFO or device put in the folder must not hold this
    // thread (and so the client's exit) in open or read. No link may be
    // swapped in after the check above, and no child inherits the descriptor.
    const int fd = open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since logging may change errno before the permission test below.
        const int error = errno;
        LogOpenFailure(error);
        if (error == EACCES || error == EPERM) {
            // There but unreadable: the browser is told so, not that it is missing.
            Close();
            m_error = kLocalPageUnreadable;
            callback->Continue();
            return true;
        }
        callback->Cancel();
        return true;
    }
    // Decided on what was opened, not on the name, which may change meanwhile.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        LogOpenFailure(EISDIR);
        callback->Cancel();
        return true;
    }
    // On success the stream owns the descriptor, and fclose releases both; on failure the
    // descriptor is still ours and must be closed by hand.
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        close(fd);
        LogOpenFailure(error);
        callback->Cancel();
        return true;
    }
    if (info.st_size > kMaxFileBytes) {
        fclose(file);
        CGLog(CGLOG_ERROR, "File request handler: file of %lld bytes is larger than %lld", 
              static_cast<long long>(info.st_size), static_cast<long long>(kMaxFileBytes));
        callback->Cancel();
        return true;
    }
    Close();
    m_error = 0;
    m_file = file;
    // The size is fixed here and bounds the whole reply: bytes appended to the file later are not
    // sent.
    m_size = info.st_size;
    m_delivered = 0;
    m_complete = false;
    m_mimeType = LocalMimeType(address.path);
    callback->Continue();
    return true;
}

void FileSchemeHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& responseLength, CefString&)
{
    // Tested first because a permission error leaves no file open, and the check below would treat
    // that as a missing request.
    if (m_error != 0) {
        response->SetError(m_error);
        responseLength = 0;
        return;
    }
    if (!m_file && !m_complete) {
        CGLog(CGLOG_ERROR, "Cannot get file headers as we've not been set a file");
        return;
    }
    response->SetMimeType(m_mimeType);
    response->SetStatus(200);
    responseLength = m_size;
}

bool FileSchemeHandler::ReadResponse(void* dataOut, int bytesToRead, int& bytesRead, CefRefPtr<CefCallback> callback)
{
    bytesRead = 0;
    if (!m_file) {
        // The file closes after its last byte, so the library's next read
        // finds none: that is the end of a complete file, not a fault.
        if (!m_complete)
            CGLog(CGLOG_WARNING, "Received browser file response without logging a request");
        return false;
    }
    // Reached with an open file only when the file is empty, as the last chunk of any other file
    // closes it below. Marking it complete makes an empty page a normal end.
    if (m_delivered >= m_size) {
        Close();
        m_complete = true;
        return false;
    }
    // Never asks for more than the recorded size has left. A 100000-byte file read through a
    // 65536-byte buffer goes out as 65536 and then 34464 bytes.
    const int64_t left = m_size - m_delivered;
    const size_t want = static_cast<size_t>(bytesToRead > 0 ? std::min<int64_t>(bytesToRead, left) : 0);
    errno = 0;
    const size_t got = want ? fread(dataOut, 1, want, m_file) : 0;
    // Nothing read although bytes were still due: a read error, a file that has shrunk, or a
    // buffer size of zero or less. The reply ends here without being marked complete.
    if (got == 0) {
        CGLog(CGLOG_ERROR, "Read operation failed: %d", errno);
        Close();
        return false;
    }
    m_delivered += static_cast<int64_t>(got);
    bytesRead = static_cast<int>(got);
    if (m_delivered >= m_size) {
        Close();
        m_complete = true;
    }
    if (callback)
        callback->Continue();
    return true;
}

void FileSchemeHandler::Cancel() { Close(); }

CefRefPtr<CefResourceHandler> FileSchemeHandlerFactory::Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                               const CefString&, CefRefPtr<CefRequest>)
{
    return std::make_shared<FileSchemeHandler>(m_root);
}

std::string FileSchemeHandlerFactory::ExecutableFolder()
{
    char path[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for the one written below.
    // "/opt/app/client" gives "/opt/app", "/client" gives "/", and a failed lookup falls back to
    // the working folder.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return ".";
    path[length] = '\0';
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
}
