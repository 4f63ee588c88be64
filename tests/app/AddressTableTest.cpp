// One table of addresses run through the one parser (ParseAddress) and
// through every answer read from it: a host lookup, an origin, a log line, a
// service endpoint, an address the system browser may open, a front-end
// root, a document a backend may load. A row shows where the readings meet:
// the host each caller sees is the parser's, and each caller's own refusals
// (user information for an endpoint, a path for a root) stay its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/FrontEndRoot.h"
#include "app/SceneConfig.h"
#include "core/text/UrlText.h"
#include "platform/browser/BrowserBackend.h"
#include "support/AddressReaders.h"
#include "support/SecretText.h"

namespace {

constexpr const char* kNone = nullptr;   // the part is absent

struct Row {
    const char* url;
    // The parser's parts; a null scheme: not an address at all.
    const char* scheme;
    const char* userinfo;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    // What each caller answers.
    const char* hostOfUrl;
    const char* origin;
    const char* forLog;
    bool endpoint;    // ParseServiceEndpoint with the shipped service domains
    bool openable;    // IsOpenableUrl
    bool root;        // IsAcceptableFrontEndRoot
    bool loadable;    // IsLoadableWebAddress (a document every backend loads)
};

const Row kRows[] = {
    // url, scheme, userinfo, host, port, path, query,
    //   hostOfUrl, origin, forLog, endpoint, openable, root, loadable
    {"https://play.quorvella.com", "https", kNone, "play.quorvella.com", kNone, "", kNone,
     "play.quorvella.com", "https://play.quorvella.com", "https://play.quorvella.com", true, true, true, true},
    // Capitals: the scheme and host in any case.
    {"HTTPS://Play.Quorvella.COM:443/", "https", kNone, "Play.Quorvella.COM", "443", "/", kNone,
     "Play.Quorvella.COM", "https://play.quorvella.com", "HTTPS://Play.Quorvella.COM:443/", true, true, true, true},
    {"https://play.quorvella.com:0443", "https", kNone, "play.quorvella.com", "0443", "", kNone,
     "play.quorvella.com", "https://play.quorvella.com", "https://play.quorvella.com:0443", true, true, true, true},
    {"https://play.quorvella.com:8443/x?sig=SECRET#f", "https", kNone, "play.quorvella.com", "8443", "/x", "sig=SECRET",
     "play.quorvella.com", "https://play.quorvella.com:8443", "https://play.quorvella.com:8443/?...", true, true,
     false, true},
    {"https://play.quorvella.com:", "https", kNone, "play.quorvella.com", "", "", kNone,
     "play.quorvella.com", "https://play.quorvella.com", "https://play.quorvella.com:", true, true, false, true},
    {"https://host:abc/", "https", kNone, "host", "abc", "/", kNone,
     "", "", "https://****/", false, false, false, true},
    // IPv6, with and without brackets: only the bracketed form is an origin.
    {"https://[::1]:443/", "https", kNone, "::1", "443", "/", kNone,
     "::1", "https://[::1]", "https://[::1]:443/", false, true, false, true},
    {"http://[2001:db8::1]:8080/a", "http", kNone, "2001:db8::1", "8080", "/a", kNone,
     "2001:db8::1", "http://[2001:db8::1]:8080", "http://[2001:db8::1]:8080/?...", false, true, false, true},
    {"https://::1/", "https", kNone, "::1", kNone, "/", kNone,
     "::1", "", "https://****/", false, false, false, true},
    {"https://[::1/", "https", kNone, "::1", kNone, "/", kNone, "", "", "https://****/", false, false, false, true},
    // User information: never part of a host, an origin or a log line, and
    // refused where a host is trusted by name.
    {"https://user:SECRET@play.quorvella.com/", "https", "user:SECRET", "play.quorvella.com", kNone, "/", kNone,
     "play.quorvella.com", "https://play.quorvella.com", "https://****@play.quorvella.com/", false, true, false, true},
    {"https://evil.example@play.quorvella.com/", "https", "evil.example", "play.quorvella.com", kNone, "/", kNone,
     "play.quorvella.com", "https://play.quorvella.com", "https://****@play.quorvella.com/", false, true, false, true},
    {"https://a@b@play.quorvella.com", "https", "a@b", "play.quorvella.com", kNone, "", kNone,
     "play.quorvella.com", "https://play.quorvella.com", "https://****@play.quorvella.com", false, true, false, true},
    // A "\" ends the authority, as browsers read it: the host is the one
    // connected to, never the text after the "@".
    {"https://evil.example\\@play.quorvella.com/", "https", kNone, "evil.example", kNone, "\\@play.quorvella.com/",
     kNone, "evil.example", "https://evil.example", "https://****?...", false, true, false, true},
    // Percent forms: a host is compared as written, so an encoded one never
    // passes for a plain name; an encoded mark cuts a log line.
    {"https://play.quorvella.com%2Eevil.example/", "https", kNone, "play.quorvella.com%2Eevil.example", kNone, "/",
     kNone, "play.quorvella.com%2Eevil.example", "https://play.quorvella.com%2eevil.example",
     "https://****/", false, true, false, true},
    {"https://%75ser@play.quorvella.com/", "https", "%75ser", "play.quorvella.com", kNone, "/", kNone,
     "play.quorvella.com", "https://play.quorvella.com", "https://****@play.quorvella.com/", false, true, false, true},
    {"https://h.quorvella.com/a%3Ftoken%3DSECRET", "https", kNone, "h.quorvella.com", kNone, "/a%3Ftoken%3DSECRET",
     kNone, "h.quorvella.com", "https://h.quorvella.com", "https://h.quorvella.com/?...", true, true, false, true},
    {"https://h.quorvella.com/a%253Ftoken%253DSECRET", "https", kNone, "h.quorvella.com", kNone,
     "/a%253Ftoken%253DSECRET", kNone, "h.quorvella.com", "https://h.quorvella.com", "https://h.quorvella.com/?...",
     true, true, false, true},
    {"https://h.quorvella.com/go/https://user:SECRET@x.example/", "https", kNone, "h.quorvella.com", kNone,
     "/go/https://user:SECRET@x.example/", kNone, "h.quorvella.com", "https://h.quorvella.com",
     "https://h.quorvella.com/?...", true, true, false, true},
    // A scheme with no "//": no authority, so no host and no origin.
    {"quorvella:join?token=SECRET", "quorvella", kNone, "", kNone, "join", "token=SECRET",
     "", "", "quorvella:****", false, false, false, false},
    {"quorvella:join;token=SECRET", "quorvella", kNone, "", kNone, "join;token=SECRET", kNone,
     "", "", "quorvella:****", false, false, false, false},
    {"https:play.quorvella.com", "https", kNone, "", kNone, "play.quorvella.com", kNone,
     "", "", "https:****", false, false, false, true},
    {"mailto:user:SECRET@x.example", "mailto", kNone, "", kNone, "user:SECRET@x.example", kNone,
     "x.example", "", "****@x.example", false, false, false, false},
    {"data:text/plain,hi", "data", kNone, "", kNone, "text/plain,hi", kNone,
     "", "", "data:****", false, false, false, true},
    // The local scheme, in any case.
    {"ms-appx-web:///testfront/index.html?token=SECRET", "ms-appx-web", kNone, "", kNone, "/testfront/index.html",
     "token=SECRET", "", "", "ms-appx-web:///testfront/index.html?...", false, false, true, false},
    {"MS-APPX-WEB:///testfront/index.html", "ms-appx-web", kNone, "", kNone, "/testfront/index.html", kNone,
     "", "", "MS-APPX-WEB:///testfront/index.html", false, false, true, false},
    {"ms-appx-web:index.html?token=SECRET", "ms-appx-web", kNone, "", kNone, "index.html", "token=SECRET",
     "", "", "ms-appx-web:****", false, false, false, false},
    // No scheme: "//host" is an authority; a bare text is a host for the
    // lookup alone.
    {"//play.quorvella.com:8443/x", "", kNone, "play.quorvella.com", "8443", "/x", kNone,
     "play.quorvella.com", "", "//play.quorvella.com:8443/?...", false, false, false, false},
    {"plain text?token=SECRET", kNone, kNone, kNone, kNone, kNone, kNone,
     "plain text", "", "****", false, false, false, false},
    {"", kNone, kNone, kNone, kNone, kNone, kNone, "", "", "", false, false, false, false},
};

void ExpectPart(bool present, const std::string& value, const char* expected, const char* part)
{
    SCOPED_TRACE(part);
    EXPECT_EQ(present, expected != nullptr);
    if (expected) {
        EXPECT_EQ(value, expected);
    }
}

}  // namespace

TEST(AddressTable, EveryCallerReadsTheOneParsedAddress)
{
    SetServiceDomains(DefaultServiceDomains());
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.url);
        const std::optional<ParsedAddress> parsed = ParseAddress(row.url);
        ASSERT_EQ(parsed.has_value(), row.scheme != nullptr);
        if (parsed) {
            EXPECT_EQ(parsed->scheme, row.scheme);
            ExpectPart(parsed->hasUserinfo, parsed->userinfo, row.userinfo, "userinfo");
            EXPECT_EQ(parsed->host, row.host);
            ExpectPart(parsed->hasPort, parsed->port, row.port, "port");
            EXPECT_EQ(parsed->path, row.path);
            ExpectPart(parsed->hasQuery, parsed->query, row.query, "query");
        }
        EXPECT_EQ(HostOfURL(row.url), row.hostOfUrl);
        EXPECT_EQ(NormalizedOrigin(std::string_view(row.url)), row.origin);
        EXPECT_EQ(URLForLog(row.url), row.forLog);
        // The log line is judged by the readers the address goes to, not by
        // the parser: none of them finds its user information in the line.
        for (const std::string& userinfo : UserInformationUnderEachReader(row.url))
            EXPECT_FALSE(ShowsSecret(row.forLog, userinfo)) << userinfo;
        EXPECT_EQ(ParseServiceEndpoint(row.url).has_value(), row.endpoint);
        EXPECT_EQ(IsOpenableUrl(row.url), row.openable);
        EXPECT_EQ(IsAcceptableFrontEndRoot(row.url), row.root);
        EXPECT_EQ(IsLoadableWebAddress(row.url), row.loadable);
    }
    SetServiceDomains(DefaultServiceDomains());
}
