#include "core/text/PlatformCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/log/CGLogMaskedValues.h"
#include "core/text/CommandRedaction.h"
#include "support/CapturingLogDestination.h"
#include "support/FakeSystemMetrics.h"
#include "support/SecretText.h"

namespace {

class PlatformCacheTest : public testing::Test {
protected:
    // The start-up lines' masked values would mask later tests' lines.
    void TearDown() override { CGLogForgetMaskedValues(); }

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
    cache->SetStartupParams("-EpicPortal");
    cache->SetStartupParams("-epicapp \"x y\"");
    EXPECT_EQ(cache->GetStartupParams(), "-epicapp \"x y\"");
    EXPECT_TRUE(log.Contains("Startup params set: '-EpicPortal'"));
    EXPECT_TRUE(log.Contains("Startup params set: '-epicapp \"****\"'"));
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

// A 5 KB sign-in code comes with each second start's hand-over. What the
// page was never handed (the code, which a deep link leaves out) is
// replaced by the next text's and never fills the registry of masked
// values, however many come; the latest is masked at once. What the page
// was handed is kept for the run, and enough of it still fills the registry.
TEST_F(PlatformCacheTest, HandOversThePageNeverSawDoNotFillTheRegistry)
{
    const auto code = [](size_t n) {
        std::string text = "Code" + std::to_string(n) + "+Xy/";
        while (text.size() < 5 * 1024)
            text += "q7Lm9Zt";
        return text;
    };
    const auto params = [&](size_t n) {
        return "-EpicPortal -AUTH_PASSWORD=" + code(n) + " -AUTH_TYPE=exchangecode -seat Seat" + std::to_string(n);
    };
    struct Case {
        const char* name;
        bool handed;
        bool withCode;  // what the page was handed holds the code
        bool fills;
    };
    const Case kCases[] = {
        {"never handed", false, false, false},
        {"handed without the code", true, false, false},
        {"handed whole", true, true, true},
    };
    constexpr size_t kHandOvers = 8;  // the latest's values: "Code7", "Seat7"
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CGLogForgetMaskedValues();
        auto cache = Make(true, false);
        for (size_t n = 0; n < kHandOvers; ++n) {
            cache->SetStartupParams(params(n));
            if (c.handed)
                cache->StartupTextHandedToPage(c.withCode ? params(n)
                                                          : "-EpicPortal -AUTH_TYPE=exchangecode -seat Seat" +
                                                                std::to_string(n));
        }
        EXPECT_EQ(CGLogMaskedValuesFull(), c.fills);
        if (c.fills)
            continue;
        const std::string latest = code(kHandOvers - 1);
        for (const std::string& echo : {"got " + latest, "{\"code\":\"" + latest + "\"}"}) {
            const std::string line = MaskPageTextForLog(echo);
            EXPECT_FALSE(ShowsSecret(line, "Code7") || ShowsSecret(line, "q7Lm9")) << line.substr(0, 80);
        }
        EXPECT_EQ(MaskPageTextForLog("seat Seat7"), "seat ****") << "the latest, held";
        if (c.handed) {
            EXPECT_EQ(MaskPageTextForLog("seat Seat0"), "seat ****") << "handed, then replaced";
        }
        EXPECT_EQ(MaskPageTextForLog("the page says: init done, level TRACE"),
                  "the page says: init done, level TRACE");
    }
}

// Start-up text is shown by its shape: option and parameter names, an
// address as URLForLog shows it, and a value only where its name is one whose
// values hold nothing secret. The secret column is text no reader may find in
// the line, checked for itself and decoded at any depth; the rows where a
// secret once reached the log come first, then forms of the same kinds, then
// what a person must still read.
TEST(MaskStartupParamsForLogTest, ShowsEachArgumentByItsShape)
{
    struct Case {
        const char* params;
        const char* secret;  // null: nothing in it is secret
        const char* logged;
    };
    const Case kCases[] = {
        // User information under some reading of the address.
        {"--front-end=https://user:PASSWORD\\@play.quorvella.com/", "PASSWORD", "--front-end=https://****?..."},
        {"https:\\\\user:PASSWORD@play.quorvella.com/", "PASSWORD", "https:\\\\****@play.quorvella.com/"},
        {"https:user:PASSWORD@play.quorvella.com", "PASSWORD", "****@play.quorvella.com"},
        {"-localServer=user:PASSWORD@127.0.0.2:5000", "PASSWORD", "-localServer=****@127.0.0.2:5000"},
        // A secret in an address's path.
        {"quorvella://play/SECRET/x", "SECRET", "quorvella://play?..."},
        {"--front-end=https://front.example/reset/SECRET", "SECRET", "--front-end=https://front.example/?..."},
        {"quorvella://play/SECRET?server=192.0.2.10&port=7000&token=T0KEN",
         "SECRET", "quorvella://play/...?server=192.0.2.10&port=7000&token=****"},
        // A "name:value" word that looks like a scheme.
        {"token:SECRET", "SECRET", "****"},
        {"SECRET:x -y", "SECRET", "**** ****"},
        {"Cookie:session=SECRET", "SECRET", "****"},
        {"C:\\SECRET -x", "SECRET", "**** ****"},
        // A secret that is a word of its own.
        {"Authorization: Bearer SECRET", "SECRET", "**** **** ****"},
        {"-password SECRET", "SECRET", "**** ****"},
        {"-AUTH_PASSWORD SECRET", "SECRET", "-AUTH_PASSWORD ****"},
        {"--token=\"a b SECRET\" -x", "SECRET", "\"****\" ****"},
        {"{\"sas\":\"SECRET\"}", "SECRET", "****"},
        {"{\"sas\": \"SECRET\"} -x", "SECRET", "**** \"****\" ****"},
        {"'SECRET'", "SECRET", "****"},
        // Percent-encoded, once or more.
        {"token%3DSECRET", "SECRET", "****"},
        {"sig%253DSECRET", "SECRET", "****"},
        {"https%3A%2F%2Fu%3ASECRET%40x.example%2F", "SECRET", "****"},
        {"--front-end=https://x.example/%53ECRET", "SECRET", "--front-end=https://x.example/?..."},
        // The sign-in code and every value whose name is not listed.
        {"-AUTH_PASSWORD=SECRET", "SECRET", "-AUTH_PASSWORD=****"},
        {"a -AUTH_PASSWORD=SECRET\tb", "SECRET", "**** -AUTH_PASSWORD=****\t****"},
        {"-AUTH_PASSWORD=SECRET\r\n-y", "SECRET", "-AUTH_PASSWORD=****\r\n****"},
        {"\"-AUTH_PASSWORD=SEC RET\" -y", "SEC RET", "\"-AUTH_PASSWORD=****\" ****"},
        {"-epicusername=SECRET -x=SECRET --unknown=SECRET", "SECRET", "-epicusername=**** **** ****"},
        {"token=SECRET", "SECRET", "****"},
        {"-password dGVzdFNFQ1JFVA==", "dGVzdFNFQ1JFVA", "**** ****"},
        {"level=3&token=SECRET", "SECRET", "level=****"},
        {"--log-level=https://u:SECRET@h/", "SECRET", "--log-level=****"},
        {"--front-end=token=SECRET", "SECRET", "--front-end=****"},
        {"\"--log-file=/tmp/x -password SECRET\" -y", "SECRET", "\"--log-file=****\" ****"},
        {"\"level=3 SECRET\"", "SECRET", "\"level=****\""},
        {"\"https://h/?token=SECRET x", "SECRET", "\"https://h/?token=****\""},
        {"https://user:SECR\"ET42@h/", "SECR\"ET42", "https://****@h/"},
        {"mailto:user:SECRET@x.example", "SECRET", "****@x.example"},
        // A value after an option word, whatever it begins with, unless it
        // is an option the client knows.
        {"-token -ZQ18tok_9x", "ZQ18tok_9x", "**** ****"},
        {"-AUTH_PASSWORD -S3cr3tT0kenX -EpicPortal", "S3cr3tT0kenX", "-AUTH_PASSWORD **** -EpicPortal"},
        {"-pin \"-1234\" -x", "-1234", "**** \"****\" ****"},
        {"--la -token -ZQ18tok_9x", "ZQ18tok_9x", "**** **** ****"},
        {"-EpicPortal -AUTH_PASSWORD=SECRET -AUTH_TYPE=exchangecode", "SECRET",
         "-EpicPortal -AUTH_PASSWORD=**** -AUTH_TYPE=exchangecode"},
        {"--log-level 3 --browser chromium -localServer 127.0.0.2:9", nullptr,
         "--log-level 3 --browser chromium -localServer 127.0.0.2:9"},
        // A deep link's route that is not the client's, an address's path,
        // a host with no scheme, a value not of its option's kind.
        {"quorvella://ZQ20host/x", "ZQ20host", "quorvella://****?..."},
        {"quorvella://INVITE7CODE.invite/", "INVITE7CODE", "quorvella://****?..."},
        {"https://x.example/TOKEN42X/reset", "TOKEN42X", "https://x.example/?..."},
        {"//SECRET/x", "SECRET", "****"},
        {"-AUTH_TYPE=SECRET -AUTH_TYPE=ExchangeCode", "SECRET", "-AUTH_TYPE=**** -AUTH_TYPE=ExchangeCode"},
        {"--front-end=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.SECRET", "SECRET", "--front-end=****"},
        {"--browser=SECRET --log-level=SECRET", "SECRET", "--browser=**** --log-level=****"},
        {"quorvella:\\\\join?x=SECRET", "SECRET", "****"},
        // Forms an earlier rule met: quotes left open or inside a word,
        // encodings at any depth, control bytes, an address glued to a word.
        {"-x -y=1", nullptr, "**** ****"},
        {"-AUTH_PASSWORD=s1 -AUTH_PASSWORD=s2", nullptr, "-AUTH_PASSWORD=**** -AUTH_PASSWORD=****"},
        {"-AUTH_PASSWORD=", nullptr, "-AUTH_PASSWORD="},
        {"-auth_password=kept", nullptr, "-auth_password=****"},
        {"l\"a://h-AUTH_PASSWORD=", nullptr, "****"},
        {"--front-end=ms-appx-web:///testfront/index.html?token=SECRET --log-file=l.txt", "SECRET",
         "--front-end=ms-appx-web:///testfront/index.html?token=**** --log-file=l.txt"},
        {"--front-end=ms-appx-web:///testfront/index.html;token=SECRET", "SECRET",
         "--front-end=ms-appx-web:///testfront/index.html?..."},
        {"--front-end=ms-appx-web:///testfront/index.html%3Ftoken=SECRET", "SECRET",
         "--front-end=ms-appx-web:///testfront/index.html?..."},
        {"--front-end=https://front.example/?sas=SECRET", "SECRET", "--front-end=https://front.example/?sas=****"},
        {"--front-end=https://front.example/a&sig=SECRET", "SECRET", "--front-end=https://front.example/?..."},
        {"--front-end=https://user:SECRET@front.example", "SECRET", "--front-end=https://****@front.example"},
        {"quorvella://play?server=h&token=SECRET -EpicPortal", "SECRET",
         "quorvella://play?server=h&token=**** -EpicPortal"},
        {"\"--front-end=ms-appx-web:///a b/index.html?token=SECRET x\" -y", "SECRET",
         "\"--front-end=ms-appx-web:///a/...?token=****\" ****"},
        {"\"https://user:SECRET\"@h/ -y", "SECRET", "\"https://****@h/\" ****"},
        {"x://yhttps://user:SECRET@h/", "SECRET", "****"},
        {"ms-appx-web:///testfront/index.html", nullptr, "ms-appx-web:///testfront/index.html"},
        {"quorvella:join?token=SECRET", "SECRET", "****"},
        {"quorvella:join;token=SECRET -x", "SECRET", "**** ****"},
        {"QuorVella:Join#token=SECRET", "SECRET", "****"},
        {"quorvella:join%3Btoken%3DSECRET", "SECRET", "****"},
        {"quorvella:join%253Ftoken%253DSECRET", "SECRET", "****"},
        {"--front-end=ms-appx-web:index.html?token=SECRET", "SECRET", "--front-end=****"},
        {"\"--front-end=quorvella:join;token=SECRET x\" -y", "SECRET", "\"--front-end=****\" ****"},
        {"\"quorvella:a:SECRET\"@h -y", "SECRET", "\"****@****\" ****"},
        {"HTTPS%3a%2f%2fx.example%2fa%3bsig%3dSECRET", "SECRET", "****"},
        {"https%253A%252F%252Fx.example%252F%253Fsig%253DSECRET", "SECRET", "****"},
        {"--front-end=https%3A%2F%2Fuser%3ASECRET%40x.example%2F", "SECRET", "--front-end=****"},
        {"https%3A%2F%2Fx.example%2F%0A%3Fsig%3DSECRET", "SECRET", "****"},
        {"\"a%22b https%3A%2F%2Fx.example%2F%3Fsig%3DSECRET\" -y", "SECRET", "\"****\" ****"},
        {"a:%22https%3A%2F%2Fx.example%2F%3Fsig%3DSECRET", "SECRET", "****"},
        {"https%253A%252F%252Fx.example%252Fa%253Bsig%253DSECRET-AUTH_P:ASST", "SECRET", "****"},
        {"sig%3DSECRET,x:y", "SECRET", "****"},
        {"<l3\"-AUTH_PASSWORD https%253A%252F%252Fx.example%252Fa%253Bsig%253DSECRET=_a:/g/S", "SECRET", "**** ****"},
        {"TOKEN=SECRET -x", "SECRET", "**** ****"},
        {"\"sig=SEC RET\" -x", "SEC RET", "\"****\" ****"},
        {"a&sig=SECRET", "SECRET", "****"},
        {"redirect=https://x.example/?sig=SECRET", "SECRET", "****"},
        {"\"level=3 TOKEN%3DSECRET\"", "SECRET", "\"level=****\""},
        {"-AUTH_PASSWORD=a=SECRET", "SECRET", "-AUTH_PASSWORD=****"},
        {"\"-x y token=SECRET/-z=1", "SECRET", "\"****\""},
        {"\"-x TOKEN%3DSECRET", "SECRET", "\"****\""},
        {"Host: x", nullptr, "**** ****"},
        {"note:kept 12:30 C:\\dir -localServer=127.0.0.2:9", nullptr, "**** **** **** -localServer=127.0.0.2:9"},
        {"https%3A", nullptr, "****"},
        {"a\tb://c/?SECRET\r\nd", "SECRET", "****\t****\r\n****"},
        {"\"-x=a\tb=SECRET\" -y", "SECRET", "\"****\" ****"},
        {"appear==A:\x11" "x AT_a://\x01" "SECRET", "SECRET", "appear=**** ****"},
        {"https%3A%2F%2Fx.example%2Fa%01b%3Fsig%3DSECRET", "SECRET", "****"},
        {"a%01b%20https%3A%2F%2Fx.example%2F%3Fsig%3DSECRET", "SECRET", "****"},
        {"appear=%00-ln%01h%3AUT%00SECRET", "SECRET", "appear=****"},
        // A word is shown only as a known option: a token that begins with
        // "-" wherever it stands, an option joined to its value by what is
        // no blank or "=" (a no-break, zero-width or ideographic space, a
        // full-width "=" or ":"), an unknown option, are masked whole.
        {"-ZQ18tok_9x -localServer=127.0.0.2:9", "ZQ18tok_9x", "**** -localServer=127.0.0.2:9"},
        {"word -ZQ18tok_9x", "ZQ18tok_9x", "**** ****"},
        {"-AUTH_TYPE=exchangecode -ZQ18tok_9x", "ZQ18tok_9x", "-AUTH_TYPE=exchangecode ****"},
        {"--token\xC2\xA0SECRET -localServer=127.0.0.2:9", "SECRET", "**** -localServer=127.0.0.2:9"},
        {"-AUTH_PASSWORD\xE2\x80\x8BSECRET", "SECRET", "****"},
        {"-AUTH_PASSWORD\xE3\x80\x80SECRET -EpicPortal", "SECRET", "**** -EpicPortal"},
        {"-AUTH_PASSWORD\xEF\xBC\x9DSECRET", "SECRET", "****"},
        {"-localServer\xEF\xBC\x9ASECRET", "SECRET", "****"},
        {"--SECRET -EpicPortal", "SECRET", "**** -EpicPortal"},
        {"-verbosity TRACE -localServer=127.0.0.2:9", nullptr, "**** **** -localServer=127.0.0.2:9"},
        // A quote inside a word is a character of it: the words after it
        // are read as they are.
        {"ab\"cd -localServer=127.0.0.2:9 -EpicPortal", nullptr, "**** -localServer=127.0.0.2:9 -EpicPortal"},
        // What a person reads: the listed options' values, a deep link's
        // session keys, an address's host.
        {"-localServer=127.0.0.2:5000", nullptr, "-localServer=127.0.0.2:5000"},
        {"-localServer=localhost:5000", nullptr, "-localServer=localhost:5000"},
        {"testfront session quorvella 127.0.0.2 -localServer=127.0.0.2:9", nullptr,
         "**** **** **** **** -localServer=127.0.0.2:9"},
        {"-app=Quorvella ms-appx-web:///testfront/index.html?play=testcard", nullptr,
         "**** ms-appx-web:///testfront/index.html?play=****"},
        {"--log-level=3 --log-file=/tmp/quorvella.log --browser=chromium", nullptr,
         "--log-level=3 --log-file=/tmp/quorvella.log --browser=chromium"},
        {"-EpicPortal -AUTH_TYPE=exchangecode", nullptr, "-EpicPortal -AUTH_TYPE=exchangecode"},
        {"quorvella://noServer_zyxgcgk?frameRate=60&noaudio=1", nullptr,
         "quorvella://noServer_zyxgcgk?frameRate=60&noaudio=1"},
        {"--front-end=https://play.quorvella.com", nullptr, "--front-end=https://play.quorvella.com"},
        {"--front-end=ms-appx-web:///testfront/index.html", nullptr, "--front-end=ms-appx-web:///testfront/index.html"},
        {"level=3 region=eu timeout=30", nullptr, "level=3 region=eu timeout=30"},
        {"-AUTH_PASSWORD= -x", nullptr, "-AUTH_PASSWORD= ****"},
        {"-AUTH_PASSWORD=\"\" -y", nullptr, "-AUTH_PASSWORD=\"\" ****"},
        {"", nullptr, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.params);
        const StartupParamsShape shape = ShapeStartupParamsForLog(c.params);
        EXPECT_EQ(shape.shown, c.logged);
        EXPECT_EQ(MaskStartupParamsForLog(shape.shown), shape.shown) << "a second pass has nothing left to hide";
        if (!c.secret)
            continue;
        EXPECT_FALSE(ShowsSecret(shape.shown, c.secret));
        // What the line hid is what the page's echo hides: of the whole
        // text, or of the secret alone.
        CGLogForgetMaskedValues();
        CGLogAddMaskedValues(shape.masked);
        for (const std::string& echo : {std::string(c.params), std::string(c.secret)})
            EXPECT_FALSE(ShowsSecret(MaskPageTextForLog(echo), c.secret)) << echo;
    }
    CGLogForgetMaskedValues();
}

TEST(PlatformCacheInstanceTest, OneInstanceForTheProcess)
{
    EXPECT_EQ(&PlatformCache::GetInstance(), &PlatformCache::GetInstance());
    EXPECT_EQ(PlatformCache::GetInstance().GetHardwareID(), "unknown");
}

// A page cuts or decodes what it was handed before it echoes it: each form
// it makes of a masked value shows none of its runs of 4 letters or digits,
// and the page's ordinary words around it stay.
TEST(MaskStartupParamsForLogTest, ThePagesEchoOfAMaskedValueCutOrDecodedShowsNoPieceOfIt)
{
    struct Case {
        const char* name;
        const char* params;
        std::vector<std::string> echoes;
        std::vector<std::string> pieces;  // none may show
    };
    const Case kCases[] = {
        {"a CR inside the value", "-AUTH_PASSWORD=Abcd1234\rWxyz5678",
         {"{\"code\":\"Abcd1234\\u000dWxyz5678\"}", "got Wxyz5678 back"}, {"Abcd1234", "Wxyz5678"}},
        {"a quote inside the value", "-AUTH_PASSWORD=Toke\"n4567X -EpicPortal",
         {"{\"code\":\"Toke\\\"n4567X\"}", "Toke n4567X", "code Token4567X"}, {"Toke", "n4567X"}},
        {"a passphrase the page decodes", "-AUTH_PASSWORD=correct+horse+battery+staple",
         {"correct horse battery staple", "pass: horse"}, {"correct", "horse", "battery", "staple"}},
        {"an HTML entity decoded", "-AUTH_PASSWORD=Ab12&amp;Cd34Ef", {"Ab12&Cd34Ef", "<b>Ab12&amp;Cd34Ef</b>"},
         {"Ab12", "Cd34Ef"}},
        {"a 5-byte user name", "--front-end=https://alice:pw12345@front.example/",
         {"user alice signed in", "alice:pw12345"}, {"alice", "pw12345"}},
        {"a token joined by a no-break space", "--token\xC2\xA0SECRET42", {"token: SECRET42"}, {"SECRET42"}},
        {"a code joined to an option by a no-break space", "-AUTH_PASSWORD\xC2\xA0Zq40nbsp",
         {"AUTH_PASSWORD Zq40nbsp", "code: Zq40nbsp"}, {"Zq40nbsp"}},
        {"a value joined to an option by a full-width colon", "-localServer\xEF\xBC\x9AZq44fwco",
         {"localServer: Zq44fwco"}, {"Zq44fwco"}},
        // The init message hands the page the text without its quotes.
        {"a quote inside a bare word", "ab\"cd -EpicPortal", {"abcd -EpicPortal"}, {"abcd"}},
        // A value given by a credential's name in a launcher's forms: the
        // value's runs are kept, never the name's.
        {"a name and a colon", "/token:Zq60tokn", {"token: Zq60tokn"}, {"Zq60tokn"}},
        {"a name and a zero-width space", "-token\xE2\x80\x8BZq61tokn", {"token Zq61tokn"}, {"Zq61tokn"}},
        {"an encoded name and value", "%2Dtoken%3DZq62tokn", {"-token=Zq62tokn", "got Zq62tokn"}, {"Zq62tokn"}},
        {"a JSON member", "{\"token\":\"Zq63tokn\"}", {"token Zq63tokn"}, {"Zq63tokn"}},
        {"an address's fragment", "https://x.example/p#access_token=Zq64tokn", {"access_token Zq64tokn"},
         {"Zq64tokn"}},
        {"a password's name", "/password:Zq65pass", {"password Zq65pass"}, {"Zq65pass"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CGLogForgetMaskedValues();
        CGLogAddMaskedValues(ShapeStartupParamsForLog(c.params).masked);
        for (const std::string& echo : c.echoes) {
            const std::string line = MaskPageTextForLog(echo);
            for (const std::string& piece : c.pieces)
                EXPECT_FALSE(ShowsSecret(line, piece)) << line;
        }
        // The client's own words, an option's name among them, stay.
        const std::string ordinary = "the page says: init done, level TRACE, true, -localServer=127.0.0.2:9 PASSWORD "
                                     "token access_token password";
        EXPECT_EQ(MaskPageTextForLog(ordinary), ordinary);
    }
    CGLogForgetMaskedValues();
}
