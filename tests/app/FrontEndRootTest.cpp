// The client's command line: its own options, and the front end's address,
// where only an HTTPS origin or a local page is taken.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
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
