// The client's command line: its own options, and the front end's address,
// where only an HTTPS origin or a local page is taken.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ClientOptions.h"
#include "app/ClientRun.h"
#include "app/FrontEndRoot.h"
#include "core/text/UrlText.h"

namespace {

constexpr const char* kDefault = "ms-appx-web:///testfront/index.html";

TEST(FrontEndRoot, AcceptsOnlyHttpsOriginsAndLocalPages)
{
    struct Case {
        std::string address;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"https://play.quorvella.com", true},
        {"https://play.quorvella.com/", true},
        {"https://staging-1.example.org:8443", true},
        {"ms-appx-web:///testfront/index.html", true},
        {"ms-appx-web:///testfront/index.html?sendall=1", true},
        {"ms-appx-web:///splash.html", true},
        {"http://play.quorvella.com", false},               // not encrypted
        {"https://play.quorvella.com/path", false},          // an origin has no path
        {"https://play.quorvella.com?x=1", false},
        {"https://user@play.quorvella.com", false},
        {"https://", false},
        {"https://:443", false},
        {"https://host:0", false},
        {"https://host:65536", false},
        {"https://host:", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ms-appx-web://host/index.html", false},            // a host part is not the local scheme
        {"ms-appx-web:///", false},
        {"ms-appx-web:///../secret.html", false},            // out of the executable's folder
        {"ms-appx-web:///testfront/../../x.html", false},
        {"ms-appx-web:////etc/passwd", false},
        {"ms-appx-web:///a//b.html", false},
        {"ms-appx-web:///a\\b.html", false},
        {"ms-appx-web:///a b.html", false},
        {"ms-appx-web:///a.html#x", false},
        // The scheme in any case (the browser reads it so).
        {"MS-APPX-WEB:///a.html", true},
        {"HTTPS://Example.COM", true},
        {"Https://example.com:443/", true},
        {"https:example.com", false},
        {"", false},
        {"ms-appx-web:///" + std::string(kMaxFrontEndRootLength, 'a'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAcceptableFrontEndRoot(c.address), c.accepted) << c.address;
}

TEST(FrontEndRoot, DotSegmentsAreRefusedAtEveryDepthOfEncoding)
{
    // A browser resolves "%2e%2e" as ".." (one level of encoding undone) and
    // a later reader may undo another level: a root, or an address held under
    // one, is read as every such reader reads it.
    struct Case {
        const char* address;
        bool acceptedAsRoot;   // IsAcceptableFrontEndRoot and a page for ParseRootAddress
        bool heldUnderTheDefault;   // ParseRootAddress(kDefault).Holds
    };
    const Case kCases[] = {
        {"ms-appx-web:///testfront/%2e%2e/secret.html", false, false},
        {"ms-appx-web:///testfront/%2E%2E/secret.html", false, false},
        {"ms-appx-web:///testfront/.%2e/secret.html", false, false},
        {"ms-appx-web:///testfront/%2e./secret.html", false, false},
        {"ms-appx-web:///testfront/%252e%252e/secret.html", false, false},
        {"ms-appx-web:///testfront/%25252E%25252e/secret.html", false, false},
        {"ms-appx-web:///testfront/..%2fsecret.html", false, false},
        {"ms-appx-web:///testfront/%2e%2e%2fsecret.html", false, false},
        {"ms-appx-web:///testfront/%2e%2e%5csecret.html", false, false},
        {"ms-appx-web:///testfront/..%5csecret.html", false, false},
        // Dots that are part of a name climb nowhere.
        {"ms-appx-web:///testfront/a%2e%2eb.html", true, true},
        {"ms-appx-web:///testfront/%2e%2e%2e/x.html", true, true},
        {"ms-appx-web:///testfront/v1.2/index.html", true, true},
    };
    const RootAddress defaultRoot = ParseRootAddress(kDefault);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsAcceptableFrontEndRoot(c.address), c.acceptedAsRoot);
        EXPECT_EQ(!ParseRootAddress(c.address).localPath.empty(), c.acceptedAsRoot);
        EXPECT_EQ(defaultRoot.Holds(std::string_view(c.address)), c.heldUnderTheDefault);
    }
    // An https root's path is read the same way.
    const RootAddress webRoot = ParseRootAddress("https://play.quorvella.com/app");
    EXPECT_TRUE(webRoot.Holds(std::string_view("https://play.quorvella.com/app/page")));
    EXPECT_FALSE(webRoot.Holds(std::string_view("https://play.quorvella.com/app/%2e%2e/evil")));
    EXPECT_FALSE(webRoot.Holds(std::string_view("https://play.quorvella.com/app/%252E./evil")));
}

TEST(ClientOptions, CommandLineTable)
{
    // The client's own options start with "--"; everything else is a start-up
    // parameter and left alone. A refused value or an unknown option is an
    // error (the program exits 2 with it).
    struct Case {
        std::vector<const char*> argv;
        std::string frontEnd;  // empty: the build's own
        std::string error;     // a part of the error, empty when accepted
        int logLevel;
        std::string logFile;
        bool help;
    };
    const std::vector<Case> cases = {
        // argv, front end, error, log level, log file, help
        {{"quorvella"}, "", "", 4, "", false},
        {{"quorvella", "-AUTH_PASSWORD=x", "-localServer=127.0.0.2:9", "quorvella://play?x=1"}, "", "", 4, "", false},
        {{"quorvella", "--front-end=https://play.quorvella.com"}, "https://play.quorvella.com", "", 4, "", false},
        {{"quorvella", "--front-end=http://evil.example"}, "", "--front-end= takes an https origin", 4, "", false},
        {{"quorvella", "--front-end="}, "", "--front-end= takes", 4, "", false},
        {{"quorvella", "--front-end=file:///tmp/x.html"}, "", "--front-end= takes", 4, "", false},
        // A refused address is named by its scheme alone: no part of it
        // (a host, a path, a query) may be echoed.
        {{"quorvella", "--front-end=https://x.example/?sas=SECRET"}, "", "(got a https: address)", 4, "", false},
        {{"quorvella", "--front-end=https://user:SECRET@x.example"}, "", "(got a https: address)", 4, "", false},
        {{"quorvella", "--front-end=ms-appx-web://SECRET/x.html"}, "",
         "or a local page (ms-appx-web:///path) (got a ms-appx-web: address)", 4, "", false},
        {{"quorvella", "--front-end=ms-appx-web://SECRET"}, "", "(got a ms-appx-web: address)", 4, "", false},
        {{"quorvella", "--front-end=MS-APPX-WEB://SECRET/x.html"}, "", "(got a ms-appx-web: address)", 4, "", false},
        {{"quorvella", "--front-end=ms-appx-web:////SECRET/x.html"}, "", "(got a ms-appx-web: address)", 4, "", false},
        {{"quorvella", "--front-end=ms-appx-web://host/SECRET.html?q=1"}, "", "(got a ms-appx-web: address)", 4, "",
         false},
        {{"quorvella", "--token=-AUTH_PASSWORD=SECRET"}, "", "unknown option (29 bytes)", 4, "",
         false},
        // Every form an address takes, with "//" or not, or percent-encoded;
        // a bare name=value of a secret.
        {{"quorvella", "--front-end=ms-appx-web:index.html?token=SECRET"}, "", "(got a ms-appx-web: address)", 4, "",
         false},
        {{"quorvella", "--front-end=quorvella:join;token=SECRET"}, "", "(got a quorvella: address)", 4, "", false},
        // A bare token pasted into the option is no address: no host shown.
        {{"quorvella", "--front-end=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJTRUNSRVQifQ.SECRETsig"}, "",
         "(got no address of a known scheme (53 bytes))", 4, "", false},
        {{"quorvella", "--front-end=https%3A%2F%2Fx.example%2F%3Fsig%3DSECRET"}, "",
         "(got no address of a known scheme (41 bytes))", 4, "", false},
        {{"quorvella", "--front-end=token=SECRET"}, "", "(got no address of a known scheme (12 bytes))", 4, "", false},
        {{"quorvella", "--front-end=SECRET:x"}, "", "(got no address of a known scheme (8 bytes))", 4, "", false},
        {{"quorvella", "--nosuch=QUORVELLA:join#token=SECRET"}, "", "unknown option (36 bytes)", 4,
         "", false},
        // The last one wins.
        {{"quorvella", "--front-end=https://a.example", "--front-end=ms-appx-web:///b.html"}, "ms-appx-web:///b.html", "", 4, "", false},
        {{"quorvella", "--front-end=https://a.example", "--front-end=ftp://b"}, "", "--front-end= takes", 4, "", false},
        // The value must be joined by "=".
        {{"quorvella", "--front-end", "https://a.example"}, "", "unknown option '--front-end'", 4, "", false},
        {{"quorvella", "--no-such-option"}, "", "unknown option (16 bytes)", 4, "", false},
        // An option glued to its value by what is no "=", or a token where
        // an option goes: named by its size alone.
        {{"quorvella", "--token\xC2\xA0SECRET"}, "", "unknown option (15 bytes)", 4, "", false},
        {{"quorvella", "--front-end\xEF\xBC\x9DSECRET"}, "", "unknown option (20 bytes)", 4, "", false},
        {{"quorvella", "--SECRET"}, "", "unknown option (8 bytes)", 4, "", false},
        {{"quorvella", "--helpme"}, "", "unknown option", 4, "", false},
        {{"quorvella", "--log-level=7"}, "", "", 7, "", false},
        {{"quorvella", "--log-level=1"}, "", "", 1, "", false},
        {{"quorvella", "--log-level=0"}, "", "--log-level takes a level from 1", 4, "", false},
        {{"quorvella", "--log-level=10"}, "", "--log-level takes", 4, "", false},
        {{"quorvella", "--log-level=x"}, "", "--log-level takes", 4, "", false},
        {{"quorvella", "--log-file=/tmp/a.log"}, "", "", 4, "/tmp/a.log", false},
        {{"quorvella", "--log-file="}, "", "--log-file= takes a file name", 4, "", false},
        {{"quorvella", "--browser=chromium"}, "", "", 4, "", false},
        {{"quorvella", "--browser=firefox"}, "", "--browser= takes webkit", 4, "", false},
        {{"quorvella", "--help"}, "", "", 4, "", true},
        {{"quorvella", "-h"}, "", "", 4, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        const ClientOptions options = ParseClientOptions(static_cast<int>(c.argv.size()), c.argv.data());
        if (c.error.empty()) {
            EXPECT_EQ(options.error, "");
            EXPECT_EQ(options.frontEnd.text, c.frontEnd);
            EXPECT_EQ(options.logLevel, c.logLevel);
            EXPECT_EQ(options.logFile, c.logFile);
            EXPECT_EQ(options.help, c.help);
        } else {
            EXPECT_NE(options.error.find(c.error), std::string::npos) << options.error;
            EXPECT_EQ(options.error.find("SECRET"), std::string::npos) << options.error;
        }
    }
    // The browser: WebKitGTK unless "--browser=chromium".
    const char* plain[] = {"quorvella"};
    EXPECT_EQ(ParseClientOptions(1, plain).browser, "webkit");
    const char* chromium[] = {"quorvella", "--browser=chromium"};
    EXPECT_EQ(ParseClientOptions(2, chromium).browser, "chromium");
}

// The front end's browser as the init message and the log report it: the one
// the command line chose, WebKitGTK by default.
TEST(ClientOptions, BrowserNamesTheWebviewTypeReported)
{
    struct Case {
        std::vector<const char*> argv;
        const char* webviewType;
    };
    const Case kCases[] = {
        {{"quorvella"}, "webkitgtk"},
        {{"quorvella", "--browser=webkit"}, "webkitgtk"},
        {{"quorvella", "--browser=chromium"}, "chromium-cdp"},
        {{"quorvella", "--browser=chromium", "--browser=webkit"}, "webkitgtk"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.argv.back());
        const ClientOptions options = ParseClientOptions(static_cast<int>(c.argv.size()), c.argv.data());
        ASSERT_EQ(options.error, "");
        EXPECT_EQ(BrowserWebviewType(options.browser), c.webviewType);
    }
}

TEST(ClientOptions, RefusalIsCutAndHasNoControlCharacters)
{
    struct Case {
        std::string option;
        const char* said;
    };
    const Case kCases[] = {
        {"--front-end=http://x\n" + std::string(500, 'b'), "(got a http: address)"},
        {"--log-level=7\n" + std::string(500, 'b'), "(got '--log-level=7?****')"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.said);
        const char* argv[] = {"quorvella", c.option.c_str()};
        const ClientOptions options = ParseClientOptions(2, argv);
        EXPECT_NE(options.error.find(c.said), std::string::npos) << options.error;
        EXPECT_EQ(options.error.find('\n'), std::string::npos);
        EXPECT_EQ(options.error.find(std::string(200, 'b')), std::string::npos);
    }
}

TEST(ClientOptions, MissingDisplayIsNamed)
{
    struct Case {
        const char* display;  // nullptr: unset
        const char* reason;   // a part of the reason, empty when none is given
    };
    const Case cases[] = {
        {nullptr, "DISPLAY is not set"},
        {"", "DISPLAY is not set"},
        // A display number nobody serves.
        {":65000", "nothing answers on DISPLAY :65000"},
        {"unix:65000", "nothing answers on DISPLAY unix:65000"},
        {"unix:65000.0", "nothing answers on DISPLAY unix:65000.0"},
        // Remote and malformed displays are left to the window system.
        {"remote.example:0", ""},
        {":x", ""},
        {"unix:x", ""},
        {"garbage", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "(unset)");
        const std::string reason = MissingDisplayReason(c.display);
        if (*c.reason)
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        else
            EXPECT_EQ(reason, "");
    }
}

// A local X display of a free number, served by the test: the abstract
// socket Xlib (and the client's probe) tries first for ":N".
class TestDisplaySocket {
public:
    TestDisplaySocket()
    {
        for (int number = 600; number < 700 && m_fd < 0; ++number) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return;
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0 &&
                listen(fd, 4) == 0) {
                m_fd = fd;
                m_display = ":" + std::to_string(number);
            } else {
                close(fd);
            }
        }
    }
    ~TestDisplaySocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    TestDisplaySocket(const TestDisplaySocket&) = delete;
    TestDisplaySocket& operator=(const TestDisplaySocket&) = delete;
    int fd() const { return m_fd; }
    const std::string& display() const { return m_display; }

private:
    int m_fd = -1;
    std::string m_display;
};

// What the test's server does with the probe's connection.
enum class Server { kReplies, kClosesWithoutReply, kNeverAccepts };

// Serves one connection as told: waits (bounded) for it, reads the setup's
// 12 bytes, and replies with a server's first byte (0: Failed, still an
// answer) or closes.
void ServeOne(int listener, Server how)
{
    pollfd waiting{listener, POLLIN, 0};
    if (how == Server::kNeverAccepts || poll(&waiting, 1, 10000) != 1)
        return;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    char setup[12];
    size_t got = 0;
    for (pollfd in{fd, POLLIN, 0}; got < sizeof setup && poll(&in, 1, 10000) == 1;) {
        const ssize_t n = read(fd, setup + got, sizeof setup - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (how == Server::kReplies && got == sizeof setup && setup[0] == 'l' && setup[2] == 11)
        (void)!write(fd, "\0", 1);
    close(fd);
}

// Only a local server that replies to the connection's setup within the
// bound answers; one that takes the connection and never replies (the
// display that held GTK's start), one that closes it, nothing listening and
// displays that are not probed do not.
TEST(ClientOptions, DisplayAnswersOnlyWhenItsServerRepliesWithinTheBound)
{
    struct Case {
        const char* name;
        Server server;
        bool answers;
    };
    const Case kCases[] = {
        {"a server that replies", Server::kReplies, true},
        {"a server that closes the connection", Server::kClosesWithoutReply, false},
        {"a server that never accepts", Server::kNeverAccepts, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TestDisplaySocket socket;
        ASSERT_GE(socket.fd(), 0) << "no free display number in 600-699";
        std::thread server([&] { ServeOne(socket.fd(), c.server); });
        // The bound only ends the waits that never get a reply.
        const auto bound = c.answers ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(300);
        EXPECT_EQ(DisplayAnswers(socket.display().c_str(), bound), c.answers);
        server.join();
    }
    for (const char* display : {static_cast<const char*>(nullptr), "", ":65000", "unix:65000.0", "remote.example:0",
                                "garbage"}) {
        SCOPED_TRACE(display ? display : "(unset)");
        EXPECT_FALSE(DisplayAnswers(display, std::chrono::milliseconds(300)));
    }
}

TEST(FrontEndRoot, TheTestFrontEndIsAnAcceptableLocalPageAndReadsTheCommandTable)
{
    EXPECT_TRUE(IsAcceptableFrontEndRoot(kDefault));
    std::ifstream page(std::string(QV_TESTFRONT_DIR) + "/index.html");
    ASSERT_TRUE(page.good());
    const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    // The page takes its buttons from the same table as the dispatcher's tests,
    // talks through the client's binding and answers through logMessage.
    for (const char* needle : {"commands.json", "cefMessageToNative", "messageFromNative", "quorvella://logMessage",
                               "send all", "id=\"status\""})
        EXPECT_NE(text.find(needle), std::string::npos) << needle;
}

}  // namespace
