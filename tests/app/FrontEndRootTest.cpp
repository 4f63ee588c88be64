// The front end's address: only an HTTPS origin or a local page is taken from
// the command line; anything else is refused with a line and the default stays.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/FrontEndRoot.h"
#include "support/CapturingLogDestination.h"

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
        {"MS-APPX-WEB:///a.html", false},
        {"", false},
        {"ms-appx-web:///" + std::string(kMaxFrontEndRootLength, 'a'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAcceptableFrontEndRoot(c.address), c.accepted) << c.address;
}

TEST(FrontEndRoot, CommandLineOptionReplacesTheDefaultOnlyWhenAcceptable)
{
    struct Case {
        std::vector<const char*> argv;
        std::string chosen;
        bool refusedLine;
    };
    const std::vector<Case> cases = {
        {{"quorvella"}, kDefault, false},
        {{"quorvella", "-AUTH_PASSWORD=x"}, kDefault, false},
        {{"quorvella", "--front-end=https://play.quorvella.com"}, "https://play.quorvella.com", false},
        {{"quorvella", "--front-end=http://evil.example"}, kDefault, true},
        {{"quorvella", "--front-end="}, kDefault, true},
        {{"quorvella", "--front-end=file:///tmp/x.html"}, kDefault, true},
        // The last acceptable one wins; a refused one changes nothing.
        {{"quorvella", "--front-end=https://a.example", "--front-end=ms-appx-web:///b.html"}, "ms-appx-web:///b.html",
         false},
        {{"quorvella", "--front-end=https://a.example", "--front-end=ftp://b"}, "https://a.example", true},
        {{"quorvella", "--front-end", "https://a.example"}, kDefault, false},   // the value must be joined by "="
    };
    for (const Case& c : cases) {
        CapturingLogDestination log;
        EXPECT_EQ(ChooseFrontEndRoot(static_cast<int>(c.argv.size()), c.argv.data(), kDefault), c.chosen);
        EXPECT_EQ(log.Contains("Front end refused: "), c.refusedLine) << c.argv.back();
    }
}

TEST(FrontEndRoot, RefusedLineIsCutAndHasNoControlCharacters)
{
    CapturingLogDestination log;
    const std::string address = "http://x\n" + std::string(500, 'b');
    const std::string option = "--front-end=" + address;
    const char* argv[] = {"quorvella", option.c_str()};
    EXPECT_EQ(ChooseFrontEndRoot(2, argv, kDefault), kDefault);
    ASSERT_TRUE(log.Contains("Front end refused: 'http://x?bbb"));
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("x\nb"), std::string::npos);
        EXPECT_EQ(line.find(std::string(200, 'b')), std::string::npos);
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
