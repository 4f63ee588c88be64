#include "app/ClientOptions.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "app/FrontEndRoot.h"
#include "core/text/CommandRedaction.h"
#include "core/text/UrlText.h"

namespace {

struct OptionRow {
    const char* name;  // with its "=" when it takes a value
    // Takes the value; returns the refusal, or empty.
    std::function<std::string(ClientOptions&, const std::string&)> take;
    // The value is an address: a refusal names its scheme alone.
    bool address = false;
};

std::string TakeLogLevel(ClientOptions& options, const std::string& value)
{
    // The log's levels run 1 (trace) to 9; one digit, nothing else.
    if (value.size() != 1 || value[0] < '1' || value[0] > '9')
        return "--log-level takes a level from 1 (everything) to 9; 4 (the default) logs state changes and up";
    options.logLevel = value[0] - '0';
    return {};
}

const OptionRow kOptions[] = {
    {"--help", [](ClientOptions& o, const std::string&) { o.help = true; return std::string(); }},
    {"--log-file=",
     [](ClientOptions& o, const std::string& v) {
         if (v.empty())
             return std::string("--log-file= takes a file name");
         o.logFile = v;
         return std::string();
     }},
    {"--log-level=", TakeLogLevel},
    {"--browser=",
     [](ClientOptions& o, const std::string& v) {
         if (v != "webkit" && v != "chromium")
             return std::string("--browser= takes webkit (the default) or chromium");
         o.browser = v;
         return std::string();
     }},
    {"--front-end=",
     [](ClientOptions& o, const std::string& v) {
         if (!IsAcceptableFrontEndRoot(v))
             return "--front-end= takes an https origin (https://host[:port]) or a local page (" +
                    LocalPageAddress("path") + ")";
         o.frontEnd = ParseRootAddress(v);
         return std::string();
     },
     true},
};

// Outside text echoed in an error: in the log's form (an address's query or
// user information, a sign-in code, are secrets a terminal or a launcher's
// log would keep), cut short, control bytes shown as '?'.
std::string Shown(const std::string& text)
{
    std::string shown = MaskStartupParamsForLog(text).substr(0, 120);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

// A refused address as an error names it: its scheme when it is one this
// client or a browser knows, and nothing else of it (a host, a path, a
// query may each be the secret a launcher pasted; so may what stands where
// a scheme would).
std::string ShownAddress(const std::string& value)
{
    static constexpr std::string_view kSchemes[] = {"https", "http", "ms-appx-web", "quorvella", "file",
                                                    "ftp",   "data", "javascript",  "about",     "ws", "wss"};
    const size_t colon = value.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : value.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value.empty())
        return "nothing";
    if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) != std::end(kSchemes))
        return "a " + scheme + ": address";
    return "no address of a known scheme (" + std::to_string(value.size()) + " bytes)";
}

}  // namespace

ClientOptions ParseClientOptions(int argc, const char* const* argv)
{
    ClientOptions options;
    for (int i = 1; i < argc && options.error.empty(); ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg.compare(0, 2, "--") != 0)
            continue;  // a start-up parameter
        const OptionRow* row = nullptr;
        for (const OptionRow& candidate : kOptions) {
            const std::string name = candidate.name;
            const bool takesValue = name.back() == '=';
            if (takesValue ? arg.compare(0, name.size(), name) == 0 : arg == name) {
                row = &candidate;
                break;
            }
        }
        if (!row) {
            // Only a known option's name is echoed: any other word may be a
            // token pasted where an option goes, or glued to one by what is
            // no "=" (a no-break space).
            const std::string name = arg.substr(0, arg.find('='));
            const bool known = std::any_of(std::begin(kOptions), std::end(kOptions), [&](const OptionRow& candidate) {
                const std::string_view known = candidate.name;
                return known.substr(0, known.find('=')) == name;
            });
            options.error = known ? "unknown option '" + name + "'"
                                  : "unknown option (" + std::to_string(arg.size()) + " bytes)";
            continue;
        }
        const std::string name = row->name;
        const std::string value = name.back() == '=' ? arg.substr(name.size()) : std::string();
        const std::string problem = row->take(options, value);
        if (!problem.empty() && row->address)
            options.error = problem + " (got " + ShownAddress(value) + ")";
        else if (!problem.empty())
            options.error = problem + " (got '" + Shown(arg) + "')";
    }
    return options;
}

std::string ClientUsage(const char* program)
{
    return std::string("usage: ") + program +
           " [options] [start-up parameters...]\n"
           "The client's window: the service's front end, and the games it starts.\n"
           "\n"
           "options:\n"
           "  --help              this text\n"
           "  --front-end=ROOT    the front end to load: an https origin (https://host[:port])\n"
           "                      or a local page (" +
           LocalPageAddress("testfront/index.html") + ")\n"
           "  --log-file=FILE     also append the client's log lines to FILE\n"
           "  --log-level=N       the lowest level the log file keeps, 1 (everything) to 9\n"
           "                      (default 4: state changes, warnings and errors)\n"
           "  --browser=NAME      the front end's browser: webkit (WebKitGTK, the default)\n"
           "                      or chromium (Chromium's headless shell)\n"
           "\n"
           "start-up parameters (anything not starting with \"--\") go to the front end as\n"
           "given, e.g. -localServer=HOST:PORT (a test streaming server the page can play).\n"
           "\n"
           "The window needs a display (DISPLAY); without one, use the headless player\n"
           "(qv_player) or scripts/run --headless.\n"
           "\n"
           "One client runs per user: a second start hands its start-up parameters (not\n"
           "these options) to the running client and ends, 0 when it took them, 1 when\n"
           "it did not (saying why).\n";
}

namespace {

// How a local X display's socket ("[unix]:N[.S]") takes a connection.
enum class LocalDisplay { kNotLocal, kNothingListens, kBusy, kConnected };

// Connects to a local display's socket without waiting: the abstract one
// first (all a container may share), then the one in the file system. *fd
// is the connection when kConnected (the caller closes it). A server whose
// backlog is full (it accepts nobody) is kBusy.
LocalDisplay ConnectLocalDisplay(const char* display, int* fd)
{
    *fd = -1;
    // ":N", ":N.S" and "unix:N[.S]" are a local server listening on its
    // socket in /tmp/.X11-unix.
    const char* colon = display;
    if (std::strncmp(display, "unix:", 5) == 0)
        colon = display + 4;
    if (colon[0] != ':')
        return LocalDisplay::kNotLocal;
    char* end = nullptr;
    const long number = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || (*end != '\0' && *end != '.') || number < 0 || number > 65535)
        return LocalDisplay::kNotLocal;
    char path[64];
    std::snprintf(path, sizeof(path), "/tmp/.X11-unix/X%ld", number);
    LocalDisplay found = LocalDisplay::kNothingListens;
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path, std::strlen(path));
        const socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + std::strlen(path) + (abstract ? 0 : 1));
        const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socketFd < 0)
            return LocalDisplay::kNotLocal;
        if (connect(socketFd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            *fd = socketFd;
            return LocalDisplay::kConnected;
        }
        if (errno == EAGAIN)
            found = LocalDisplay::kBusy;
        close(socketFd);
    }
    return found;
}

}  // namespace

std::string MissingDisplayReason(const char* display)
{
    if (!display || !*display)
        return "No display (DISPLAY is not set): the client's window cannot open here.";
    int fd = -1;
    const LocalDisplay found = ConnectLocalDisplay(display, &fd);
    if (fd >= 0)
        close(fd);
    if (found != LocalDisplay::kNothingListens)
        return {};
    return std::string("No display: nothing answers on DISPLAY ") + display +
           ", so the client's window cannot open here.";
}

bool DisplayAnswers(const char* display, std::chrono::milliseconds bound)
{
    if (!display || !*display)
        return false;
    int fd = -1;
    if (ConnectLocalDisplay(display, &fd) != LocalDisplay::kConnected)
        return false;
    // The X protocol's connection setup, little-endian, version 11.0, no
    // authorization: any server answers it at once (Success, Failed or
    // Authenticate), and its first byte is all this needs.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool answered = false;
    if (send(fd, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0)
                break;
            pollfd waiting{fd, POLLIN, 0};
            const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            unsigned char first = 0;
            answered = recv(fd, &first, 1, 0) == 1;
            break;
        }
    }
    close(fd);
    return answered;
}
