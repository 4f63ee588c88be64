#include <gtest/gtest.h>

#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"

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
