#include <gtest/gtest.h>

#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "support/AddressReaders.h"
#include "support/SecretText.h"

TEST(UrlTextTest, NormalizedOriginComparesAsBrowsersDo)
{
    struct Case {
        const char* url;
        const char* origin;
    };
    const Case kCases[] = {
        {"https://play.example.com", "https://play.example.com"},
        {"https://play.example.com/index.html?x=1#y", "https://play.example.com"},
        {"HTTPS://Play.Example.COM/", "https://play.example.com"},
        {"https://play.example.com:443/", "https://play.example.com"},
        {"https://play.example.com:0443", "https://play.example.com"},
        {"https://play.example.com:", "https://play.example.com"},
        {"https://play.example.com:8443/x", "https://play.example.com:8443"},
        {"http://host:80/", "http://host"},
        {"http://host:443/", "http://host:443"},
        {"https://host:80/", "https://host:80"},
        {"https://user:secret@Host.com:443/", "https://host.com"},
        {"https://[::1]:443/", "https://[::1]"},
        {"https://[::1]:9000/", "https://[::1]:9000"},
        {"https://h?q=a://b", "https://h"},
        // Not an address with an authority.
        {"ms-appx-web:///index.html", ""},
        {"about:blank", ""},
        {"", ""},
        {"://host", ""},
        {"ht tp://host", ""},
        {"https:///path", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(NormalizedOrigin(std::string(c.url)), c.origin);
        EXPECT_EQ(NormalizedOrigin(UTF8ToWide(c.url)), UTF8ToWide(c.origin));
    }
}

// The one scheme rule every layer asks: a scheme in any case, ended by ":".
TEST(UrlTextTest, SchemeIsReadInAnyCaseUpToItsColon)
{
    struct Case {
        const char* url;
        const char* scheme;
        bool has;
    };
    const Case kCases[] = {
        {"https://play.example.com", "https", true},
        {"HTTPS://Play.Example.COM", "https", true},
        {"Https:", "https", true},
        {"http://host", "http", true},
        {"http://host", "https", false},
        {"https://host", "http", false},       // "http" is not a prefix of the scheme
        {"https-x://host", "https", false},
        {"httpsx:", "https", false},
        {"https", "https", false},             // no ":"
        {"https//host", "https", false},
        {" https://host", "https", false},
        {"", "https", false},
        {"ms-appx-web:///index.html", "ms-appx-web", true},
        {"MS-APPX-WEB:///index.html", "ms-appx-web", true},
        {"Ms-Appx-Web:index.html", "ms-appx-web", true},
        {"ms-appx-webx:///index.html", "ms-appx-web", false},
        {"ms_appx_web:///index.html", "ms-appx-web", false},
        {"chrome-error://chromewebdata/", "chrome-error", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.scheme);
        EXPECT_EQ(HasScheme(std::string_view(c.url), c.scheme), c.has);
        EXPECT_EQ(HasScheme(std::u16string_view(UTF8ToWide(c.url)), c.scheme), c.has);
        if (std::string_view(c.scheme) == kLocalScheme) {
            EXPECT_EQ(IsLocalAddress(std::string_view(c.url)), c.has);
            EXPECT_EQ(IsLocalAddress(std::u16string_view(UTF8ToWide(c.url))), c.has);
        }
    }
    // A unit beyond ASCII is never a scheme's letter.
    EXPECT_FALSE(HasScheme(std::u16string_view(u"h\u0174tps://x"), "https"));
}

// A log line shows an address by its shape: scheme, host, the route's first
// segment, a mark for the rest. The secret column is what no reader may find
// in the line: a browser ends an authority at "\" and reads "https:host",
// "https:/host" and "https:\\host" as "https://host"; libcurl ends it only
// at "/", "?" or "#" and, with no "/" after the ":", reads the text from its
// start as one; each takes user information up to the authority's last "@".
// The line is checked for the secret itself, decoded at any depth, and for
// the user information each reader finds (support/AddressReaders.h).
TEST(UrlTextTest, URLForLogShowsNoSecretUnderAnyReading)
{
    struct Case {
        const char* url;
        const char* secret;  // null: nothing in it is secret
        const char* shown;
    };
    const Case kCases[] = {
        // A browser's host and port ("user", "PASSWORD"), curl's user
        // information: the readers disagree, so no host is shown.
        {"https://user:PASSWORD\\@play.quorvella.com/", "PASSWORD", "https://****?..."},
        {"https://user:PASSWORD@h\\@evil.example/", "PASSWORD", "https://****?..."},
        // A special scheme's "/" and "\" in any number, or none.
        {"https:\\\\user:PASSWORD@play.quorvella.com/", "PASSWORD", "https:\\\\****@play.quorvella.com/"},
        {"https:user:PASSWORD@play.quorvella.com", "PASSWORD", "****@play.quorvella.com"},
        {"https:/user:PASSWORD@play.quorvella.com/", "PASSWORD", "https:/****@play.quorvella.com/"},
        {"HTTPS:\\/user:PASSWORD@h", "PASSWORD", "HTTPS:\\/****@h"},
        {"https:///user:PASSWORD@h/", "PASSWORD", "https:///****@h/"},
        // User information to the authority's last "@"; a "port" that is
        // no number; no scheme at all, as curl guesses one.
        {"https://user@PASSWORD@h/", "PASSWORD", "https://****@h/"},
        {"https://h:PASSWORD/", "PASSWORD", "https://****/"},
        {"https:PASSWORD", "PASSWORD", "https:****"},
        {"user:PASSWORD@play.quorvella.com/a", "PASSWORD", "****@play.quorvella.com?..."},
        {"//user:PASSWORD@h/", "PASSWORD", "//****@h/"},
        {"ws://u:PASSWORD@h:1/x", "PASSWORD", "ws://****@h:1/?..."},
        {"https://user%3APASSWORD%40h.example/", "PASSWORD", "https://****/"},
        // A deep link shows its route only when it is the client's own; an
        // https address its host, none of its path.
        {"quorvella://play/SECRET/x", "SECRET", "quorvella://play?..."},
        {"quorvella://user:SECRET@play/x", "SECRET", "quorvella://****@play?..."},
        {"QUORVELLA://join;token=SECRET", "SECRET", "QUORVELLA://****"},
        {"quorvella://ZQ20host/x", "ZQ20host", "quorvella://****?..."},
        {"quorvella://CODE.invite/", "CODE", "quorvella://****?..."},
        {"https://h.example/route/SECRET", "SECRET", "https://h.example/?..."},
        {"https://x.example/TOKEN/reset", "TOKEN", "https://x.example/?..."},
        {"https://h.example/a;token=SECRET/b", "SECRET", "https://h.example/?..."},
        {"https://h.example/%53ECRET", "SECRET", "https://h.example/?..."},
        {"https://h.example/a%253Fsig%253DSECRET", "SECRET", "https://h.example/?..."},
        {"https://h.example/?sig=SECRET#f", "SECRET", "https://h.example/?..."},
        {"https://h.example#SECRET", "SECRET", "https://h.example?..."},
        {"https://h.example/go/https://user:SECRET@other.example/", "SECRET", "https://h.example/?..."},
        {"file:///home/user/SECRET", "SECRET", "file:///home/?..."},
        // "name:value": no host for a browser, a host and a "port" for curl.
        {"token:SECRET", "SECRET", "token:****"},
        {"quorvella:join;token=SECRET", "SECRET", "quorvella:****"},
        {"mailto:user:SECRET@x.example", "SECRET", "****@x.example"},
        {"plain text?token=SECRET", "SECRET", "****"},
        // A local page is a file in the client's own folder: its path, as
        // far as it is plain names.
        {"ms-appx-web:///testfront/index.html;token=SECRET", "SECRET", "ms-appx-web:///testfront/index.html?..."},
        {"ms-appx-web:///heldout/nosuch.html?token=SECRET", "SECRET", "ms-appx-web:///heldout/nosuch.html?..."},
        {"ms-appx-web:///a b/SECRET.html", "SECRET", "ms-appx-web:///a?..."},
        {"ms-appx-web:///u:SECRET@x/y.html", "SECRET", "ms-appx-web:///****@x?..."},
        // What a person reads: which host, which page.
        {"https://play.quorvella.com", nullptr, "https://play.quorvella.com"},
        {"HTTPS://Play.Quorvella.COM:443/", nullptr, "HTTPS://Play.Quorvella.COM:443/"},
        {"https://[::1]:8443/x", nullptr, "https://[::1]:8443/?..."},
        {"ms-appx-web:///nointernet.html", nullptr, "ms-appx-web:///nointernet.html"},
        {"ms-appx-web:///testfront/index.html", nullptr, "ms-appx-web:///testfront/index.html"},
        {"quorvella://noServer_zyxgcgk?frameRate=60", nullptr, "quorvella://noServer_zyxgcgk?..."},
        {"127.0.0.2:5000", nullptr, "127.0.0.2:5000"},
        {"https://play.quorvella.com%2Eevil.example/", nullptr, "https://****/"},
        {"about:blank", nullptr, "about:****"},
        {"", nullptr, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        const std::string shown = URLForLog(c.url);
        EXPECT_EQ(shown, c.shown);
        if (c.secret) {
            EXPECT_FALSE(ShowsSecret(shown, c.secret));
        }
        for (const std::string& userinfo : UserInformationUnderEachReader(c.url))
            EXPECT_FALSE(ShowsSecret(shown, userinfo)) << userinfo;
        EXPECT_EQ(URLForLog(shown), shown) << "a second reading finds nothing more to hide";
    }
}

TEST(UrlTextTest, LocalPagePathFollowsThreeSlashes)
{
    struct Case {
        const char* url;
        const char* path;   // null: not a local page written so
    };
    const Case kCases[] = {
        {"ms-appx-web:///index.html", "index.html"},
        {"MS-APPX-WEB:///testfront/index.html?x=1", "testfront/index.html?x=1"},
        {"ms-appx-web:///", ""},
        {"ms-appx-web://host/index.html", nullptr},
        {"ms-appx-web:index.html", nullptr},
        {"ms-appx-web:", nullptr},
        {"https://appx.invalid/index.html", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        const std::optional<std::string_view> path = LocalPagePath(c.url);
        ASSERT_EQ(path.has_value(), c.path != nullptr);
        if (c.path) {
            EXPECT_EQ(*path, c.path);
        }
    }
}

TEST(UrlTextTest, AddressIsUnderItsRootHoweverTheRootIsWritten)
{
    struct Case {
        const char* root;
        const char* url;
        bool under;
    };
    const Case kCases[] = {
        {"https://play.example.com", "https://play.example.com/", true},
        {"https://Play.Example.com:443", "https://play.example.com/", true},
        {"HTTPS://PLAY.EXAMPLE.COM/", "https://play.example.com/home?x=1", true},
        {"https://play.example.com:8443", "https://play.example.com:8443/", true},
        {"https://play.example.com/front", "https://play.example.com/front/index.html", true},
        {"https://play.example.com/front/", "https://play.example.com/front?x", true},
        {"https://play.example.com/front", "https://play.example.com/frontier", false},
        {"https://play.example.com/front", "https://play.example.com/", false},
        {"https://play.example.com:8443", "https://play.example.com/", false},
        {"https://play.example.com", "http://play.example.com/", false},
        {"https://play.example.com", "https://play.example.com.evil.example/", false},
        {"https://play.example.com", "https://evil.example/?https://play.example.com", false},
        {"MS-APPX-WEB:///testfront/index.html", "ms-appx-web:///testfront/index.html", true},
        {"ms-appx-web:///testfront/index.html", "ms-appx-web:///testfront/index.html?sendall=1", true},
        // A local root holds its folder, as an https root holds its origin:
        // the front end's other pages are its own.
        {"ms-appx-web:///testfront/index.html", "ms-appx-web:///testfront/index.html.bak", true},
        {"ms-appx-web:///testfront/index.html", "ms-appx-web:///testfront/settings.html#top", true},
        {"ms-appx-web:///testfront/index.html", "Ms-Appx-Web:///testfront/games/list.html?x=1", true},
        {"ms-appx-web:///testfront/index.html?sendall=1", "ms-appx-web:///testfront/other.html", true},
        {"ms-appx-web:///index.html", "ms-appx-web:///other.html", true},
        {"ms-appx-web:///testfront/index.html", "ms-appx-web:///testfront/", false},
        {"ms-appx-web:///testfront/index.html", "ms-appx-web:///testfrontier/index.html", false},
        {"ms-appx-web:///testfront/index.html", "ms-appx-web:///splash.html", false},
        {"ms-appx-web:///testfront/index.html", "ms-appx-web:///testfront/../splash.html", false},
        {"ms-appx-web:///testfront/index.html", "ms-appx-web://testfront/index.html", false},
        {"ms-appx-web:///testfront/index.html", "ms-appx-web:///TESTFRONT/index.html", false},
        {"ms-appx-web:///testfront/index.html", "https://appx.invalid/testfront/index.html", false},
        {"", "https://play.example.com/", false},
        {"", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.url);
        EXPECT_EQ(IsAddressUnderRoot(std::string_view(c.root), std::string_view(c.url)), c.under);
        EXPECT_EQ(IsAddressUnderRoot(std::u16string_view(UTF8ToWide(c.root)), std::u16string_view(UTF8ToWide(c.url))),
                  c.under);
    }
}
