#include "core/text/PlatformCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/text/CommandRedaction.h"
#include "support/CapturingLogDestination.h"
#include "support/FakeSystemMetrics.h"

namespace {

class PlatformCacheTest : public testing::Test {
protected:
    std::unique_ptr<PlatformCache> Make(bool mouse, bool digitizer)
    {
        return std::make_unique<PlatformCache>(std::make_unique<FakeSystemMetrics>(mouse, digitizer, &m_foreground));
    }

    void* m_foreground = nullptr;
    int m_window = 0;
    int m_otherWindow = 0;
};

}   // namespace

TEST_F(PlatformCacheTest, FixedNames)
{
    auto cache = Make(true, false);
    EXPECT_EQ(cache->GetHardwareID(), "unknown");
    EXPECT_EQ(cache->GetWebviewType(), "webkitgtk");   // the default browser's, until one is named
    EXPECT_EQ(cache->GetAppPlatform(), "linux-x86_64");
    EXPECT_EQ(cache->GetDeviceOS(), "linux");
    EXPECT_FALSE(cache->GetDeviceModel().empty());
    EXPECT_EQ(cache->GetDeviceABI(), "x86_64");
    EXPECT_FALSE(cache->GetDeviceKernelVersion().empty());
    EXPECT_EQ(cache->GetStartupParams(), "");
}

TEST_F(PlatformCacheTest, WebviewTypeIsTheOneSet)
{
    auto cache = Make(true, false);
    for (const char* type : {"chromium-cdp", "webkitgtk"}) {
        cache->SetWebviewType(type);
        EXPECT_EQ(cache->GetWebviewType(), type);
    }
}

TEST_F(PlatformCacheTest, DeviceFlagsComeFromTheMetrics)
{
    struct Case {
        bool mouse, digitizer;
    };
    const Case kCases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "mouse " << c.mouse << " digitizer " << c.digitizer);
        auto cache = Make(c.mouse, c.digitizer);
        EXPECT_EQ(cache->HasMouse(), c.mouse);
        EXPECT_EQ(cache->HasTouch(), c.digitizer);
    }
    PlatformCache withoutMetrics(nullptr);
    EXPECT_FALSE(withoutMetrics.HasMouse());
    EXPECT_FALSE(withoutMetrics.HasTouch());
    EXPECT_FALSE(withoutMetrics.IsAppFocused());
}

TEST_F(PlatformCacheTest, FocusNeedsTheMainWindowInFront)
{
    auto cache = Make(true, false);
    m_foreground = &m_window;
    EXPECT_FALSE(cache->IsAppFocused());   // no main window yet: the keyboard is never read

    cache->SetMainWindow(&m_window);
    EXPECT_TRUE(cache->IsAppFocused());

    m_foreground = &m_otherWindow;
    EXPECT_FALSE(cache->IsAppFocused());
    m_foreground = nullptr;
    EXPECT_FALSE(cache->IsAppFocused());
}

TEST_F(PlatformCacheTest, NeoLegendsStickFlag)
{
    auto cache = Make(true, false);
    EXPECT_FALSE(cache->HasNeoLegendsStick());
    cache->SetNeoLegendsStick(true);
    EXPECT_TRUE(cache->HasNeoLegendsStick());
    cache->SetNeoLegendsStick(false);
    EXPECT_FALSE(cache->HasNeoLegendsStick());
}

TEST_F(PlatformCacheTest, StartupParamsKeepOnlyTheLastTextAndAreLogged)
{
    CapturingLogDestination log;
    auto cache = Make(true, false);
    cache->SetStartupParams("-first");
    cache->SetStartupParams("-second \"x y\"");
    EXPECT_EQ(cache->GetStartupParams(), "-second \"x y\"");
    EXPECT_TRUE(log.Contains("Startup params set: '-first'"));
    EXPECT_TRUE(log.Contains("Startup params set: '-second \"x y\"'"));
    for (const CGLogLineRecord& record : log.Records()) {
        if (record.text.find("Startup params set") != std::string::npos) {
            EXPECT_EQ(record.level, CGLOG_V_IMPORTANT);
        }
    }
}

// The sign-in code must not reach the log, which is posted off the machine;
// the stored parameters keep it for the front end.
TEST_F(PlatformCacheTest, StartupParamsLogLineMasksTheSignInCode)
{
    CapturingLogDestination log;
    auto cache = Make(true, false);
    const std::string params = "-epicportal -AUTH_PASSWORD=a1b2c3d4 -AUTH_TYPE=exchangecode";
    cache->SetStartupParams(params);
    EXPECT_EQ(cache->GetStartupParams(), params);
    EXPECT_TRUE(log.Contains("Startup params set: '-epicportal -AUTH_PASSWORD=**** -AUTH_TYPE=exchangecode'"));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("a1b2c3d4"), std::string::npos) << line;
}

// The sign-in code up to the argument's end, and every address as URLForLog
// shows it: the forms a front end's address or a deep link carries a secret in.
TEST(MaskStartupParamsForLogTest, MasksSignInCodesAndAddressSecrets)
{
    struct Case {
        std::string params;
        std::string logged;
    };
    const Case kCases[] = {
        {"", ""},
        {"-x -y=1", "-x -y=1"},
        {"-AUTH_PASSWORD=secret", "-AUTH_PASSWORD=****"},
        {"a -AUTH_PASSWORD=secret\tb", "a -AUTH_PASSWORD=****\tb"},
        {"-AUTH_PASSWORD=secret\r\n-y", "-AUTH_PASSWORD=****\r\n-y"},
        {"-AUTH_PASSWORD=s1 -AUTH_PASSWORD=s2", "-AUTH_PASSWORD=**** -AUTH_PASSWORD=****"},
        {"-AUTH_PASSWORD= -x", "-AUTH_PASSWORD= -x"},
        {"-AUTH_PASSWORD=", "-AUTH_PASSWORD="},
        {"-auth_password=kept", "-auth_password=kept"},
        // The code runs to its argument's end, quoted blanks and all.
        {"\"-AUTH_PASSWORD=se cret\" -y", "\"-AUTH_PASSWORD=****\" -y"},
        {"-AUTH_PASSWORD=\"\" -y", "-AUTH_PASSWORD=\"\" -y"},
        // The quote that closes the address's argument is no code.
        {"l\"a://h-AUTH_PASSWORD=", "l\"a://h-AUTH_PASSWORD?...\""},
        {"--front-end=ms-appx-web:///testfront/index.html?token=SECRET --log-file=l.txt",
         "--front-end=ms-appx-web:///testfront/index.html?... --log-file=l.txt"},
        {"--front-end=ms-appx-web:///testfront/index.html;token=SECRET",
         "--front-end=ms-appx-web:///testfront/index.html?..."},
        {"--front-end=ms-appx-web:///testfront/index.html%3Ftoken=SECRET",
         "--front-end=ms-appx-web:///testfront/index.html?..."},
        {"--front-end=https://front.example/?sas=SECRET", "--front-end=https://front.example/?..."},
        {"--front-end=https://front.example/a&sig=SECRET", "--front-end=https://front.example/a?..."},
        {"--front-end=https://user:SECRET@front.example", "--front-end=https://front.example"},
        {"quorvella://play?server=h&token=SECRET -EpicPortal", "quorvella://play?... -EpicPortal"},
        // Quoted, blanks and all: nothing after the address's "?" is shown.
        {"\"--front-end=ms-appx-web:///a b/index.html?token=SECRET x\" -y", "\"--front-end=ms-appx-web:///a?...\" -y"},
        {"\"https://h/?token=SECRET x", "\"https://h/?...\""},
        {"\"https://user:SECRET\"@h/ -y", "\"https://?...\" -y"},
        {"https://user:SEC\"RET@h/", "https://?..."},
        // An address inside an address, with user information of its own.
        {"x://yhttps://user:SECRET@h/", "x://yhttps?..."},
        {"a\tb://c/?SECRET\r\nd", "a\tb://c/?...\r\nd"},
        {"ms-appx-web:///testfront/index.html", "ms-appx-web:///testfront/index.html"},
        // Anything that starts as an address does ("letter (letter|digit|+|-|.)* :")
        // is one, with or without "//", in any case.
        {"quorvella:join?token=SECRET", "quorvella:join?..."},
        {"quorvella:join;token=SECRET -x", "quorvella:join?... -x"},
        {"QuorVella:Join#token=SECRET", "QuorVella:Join?..."},
        {"quorvella:join%3Btoken%3DSECRET", "quorvella:join?..."},
        {"quorvella:join%253Ftoken%253DSECRET", "quorvella:join?..."},
        {"mailto:user:SECRET@x.example", "mailto:?..."},
        {"--front-end=ms-appx-web:index.html?token=SECRET", "--front-end=ms-appx-web:index.html?..."},
        {"\"--front-end=quorvella:join;token=SECRET x\" -y", "\"--front-end=quorvella:?...\" -y"},
        {"\"quorvella:a:SECRET\"@h -y", "\"quorvella:?...\" -y"},
        // An address found once its percent-encoding is undone, at any depth.
        {"https%3A%2F%2Fx.example%2F%3Fsig%3DSECRET", "https://x.example/?..."},
        {"HTTPS%3a%2f%2fx.example%2fa%3bsig%3dSECRET", "HTTPS://x.example/a?..."},
        {"https%253A%252F%252Fx.example%252F%253Fsig%253DSECRET", "https://x.example/?..."},
        {"--front-end=https%3A%2F%2Fuser%3ASECRET%40x.example%2F", "--front-end=https://x.example/"},
        {"https%3A%2F%2Fx.example%2F%0A%3Fsig%3DSECRET", "https://x.example/?..."},
        {"https%3A%2F%2Fx.example%2Fa%01b%3Fsig%3DSECRET", "https://x.example/a?..."},
        {"a%01b%20https%3A%2F%2Fx.example%2F%3Fsig%3DSECRET", "a b https://x.example/?..."},
        {"\"a%22b https%3A%2F%2Fx.example%2F%3Fsig%3DSECRET\" -y", " a b https://x.example/?... -y"},
        {"a:%22https%3A%2F%2Fx.example%2F%3Fsig%3DSECRET", "a:%22https?..."},
        {"appear=%00-ln%01h%3AUT%00SECRET", "appear= -ln h:?..."},
        // What comes before an address is read as an argument of its own.
        {"https%253A%252F%252Fx.example%252Fa%253Bsig%253DSECRET-AUTH_P:ASST", "https://x.example/a?..."},
        {"sig%3DSECRET,x:y", "sig=****"},
        {"<l3\"-AUTH_PASSWORD https%253A%252F%252Fx.example%252Fa%253Bsig%253DSECRET=_a:/g/S",
         "<l3 -AUTH_PASSWORD https://x.example/a?..."},
        // A bare name=value is masked unless its name is one whose values
        // hold nothing secret; a switch keeps its name, its value is a text.
        {"token=SECRET", "token=****"},
        {"TOKEN=SECRET -x", "TOKEN=**** -x"},
        {"\"sig=SEC RET\" -x", "\"sig=****\" -x"},
        {"token%3DSECRET", "token=****"},
        {"sas%253DSECRET", "sas=****"},
        {"a&sig=SECRET", "a&sig=****"},
        {"redirect=https://x.example/?sig=SECRET", "redirect=****"},
        {"level=3 region=eu", "level=3 region=eu"},
        {"level=3&token=SECRET", "level=***"},
        {"\"level=3 TOKEN%3DSECRET\"", "\"level=****\""},
        {"appear==A:\x11x AT_a://\x01SECRET", "appear=*** AT_a://?..."},
        {"--front-end=token=SECRET", "--front-end=token=****"},
        {"-AUTH_PASSWORD=a=SECRET", "-AUTH_PASSWORD=****"},
        {"\"-x y token=SECRET/-z=1", "\"-x y token=****\""},
        {"\"-x TOKEN%3DSECRET", "\"-x TOKEN=****\""},
        {"\"-x=a\tb=SECRET\" -y", "\"-x=a\tb=****\" -y"},
        // Words are not addresses: nothing after the ":", or nothing to cut.
        {"Host: x", "Host: x"},
        {"note:kept 12:30 C:\\dir -localServer=127.0.0.2:9", "note:kept 12:30 C:\\dir -localServer=127.0.0.2:9"},
        {"https%3A", "https%3A"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(MaskStartupParamsForLog(c.params), c.logged);
        EXPECT_EQ(MaskStartupParamsForLog(c.logged), c.logged) << "a second pass has nothing left to hide";
    }
}

TEST(PlatformCacheInstanceTest, OneInstanceForTheProcess)
{
    EXPECT_EQ(&PlatformCache::GetInstance(), &PlatformCache::GetInstance());
    EXPECT_EQ(PlatformCache::GetInstance().GetHardwareID(), "unknown");
}
