/*
 * Checks how ms-appx-web addresses become files under one root folder and how those files are
 * served. The address mapping and the MIME type lookup are called directly, with no files
 * involved. The remaining tests write into a temporary root and fetch through the factory, or
 * drive a handler by hand in the order ProcessRequest, GetResponseHeaders, then ReadResponse until
 * it returns false. Refusals are judged by the log line as well as by the result, so the wording
 * and level of those lines are part of what is tested. The last test goes through a registered
 * factory and the fake backend.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TempFolder.h"
#include "core/text/StringUtils.h"
#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/fake/FakeBrowser.h"
#include "support/CapturingLogDestination.h"
#include "web/FileSchemeHandler.h"

namespace {

// Counts the calls instead of acting on them, so a test can tell that the handler answered exactly
// once and that it did so before ProcessRequest returned.
class RecordingCallback final : public CefCallback {
public:
    void Continue() override { ++continued; }
    void Cancel() override { ++cancelled; }
    int continued = 0;
    int cancelled = 0;
};

// Gives bytes that depend on their position: index 0 is 7, index 1 is 138, index 2 is 269 & 0xFF =
// 13. Neighbouring bytes differ, so one dropped or doubled at a chunk boundary shifts the rest and
// breaks the comparison. Zero bytes occur too, which shows that the content is not handled as a C
// string.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes;
}

}  // namespace

TEST(LocalAddress, MapsPrefixesAndRefusesUnsafePaths)
{
    struct Case {
        std::u16string url;
        LocalAddress::Result result;
        // Relative to the root, with no leading slash. It is empty for both refusing results, so
        // the path comparison also proves that a refused address leaks no partial path.
        const char* path;
    };
    // The leading Assets/Resources/ is dropped, but Assets/ alone is kept, and the query is cut
    // before the path is judged, so "/?x=1" counts as an empty path. A ".." segment is refused
    // even where it would stay inside the root, as in "a/..", while "a..b" is an ordinary name.
    // Percent signs are refused rather than decoded, harmless "%20" included. The last row passes
    // its length of 18 explicitly, since the constructor without one would stop at the embedded
    // null.
    const Case kCases[] = {
        {u"ms-appx-web:///splash.html", LocalAddress::kPath, "splash.html"},
        {u"ms-appx-web:///Assets/Resources/splash.html", LocalAddress::kPath, "splash.html"},
        {u"ms-appx-web:///Assets/Resources/nointernet.html?reason=dns&x=1", LocalAddress::kPath, "nointernet.html"},
        {u"ms-appx-web:///a/b.css?v=2", LocalAddress::kPath, "a/b.css"},
        {u"ms-appx-web:///Assets/other.png", LocalAddress::kPath, "Assets/other.png"},
        {u"ms-appx-web:///a..b/c", LocalAddress::kPath, "a..b/c"},
        {u"ms-appx-web://host/splash.html", LocalAddress::kMalformed, ""},
        {u"ms-appx-web:/splash.html", LocalAddress::kMalformed, ""},
        {u"MS-APPX-WEB:///splash.html", LocalAddress::kPath, "splash.html"},   // the scheme in any case
        {u"https://appx.invalid/splash.html", LocalAddress::kMalformed, ""},
        {u"", LocalAddress::kMalformed, ""},
        {u"ms-appx-web:///", LocalAddress::kUnsafe, ""},
        {u"ms-appx-web:///?x=1", LocalAddress::kUnsafe, ""},
        {u"ms-appx-web:///../secret", LocalAddress::kUnsafe, ""},
        {u"ms-appx-web:///a/../../secret", LocalAddress::kUnsafe, ""},
        {u"ms-appx-web:///a/..", LocalAddress::kUnsafe, ""},
        {u"ms-appx-web:///Assets/Resources/../../x", LocalAddress::kUnsafe, ""},
        {u"ms-appx-web:////etc/passwd", LocalAddress::kUnsafe, ""},
        {u"ms-appx-web:///..\\secret", LocalAddress::kUnsafe, ""},
        {u"ms-appx-web:///a\\b", LocalAddress::kUnsafe, ""},
        {u"ms-appx-web:///%2e%2e/secret", LocalAddress::kUnsafe, ""},
        {u"ms-appx-web:///a%20b.html", LocalAddress::kUnsafe, ""},
        {std::u16string(u"ms-appx-web:///a\0b", 18), LocalAddress::kUnsafe, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.url));
        const LocalAddress address = MapLocalAddress(c.url);
        EXPECT_EQ(address.result, c.result);
        EXPECT_EQ(address.path, c.path);
    }
}

// The extension is compared without regard to case, and only the last path segment counts: the dot
// in "dir.d/noext" belongs to the folder, so that file has no extension and gets the same fallback
// type as an unknown one.
TEST(LocalAddress, MimeTypeFollowsTheExtension)
{
    EXPECT_EQ(std::u16string(LocalMimeType("splash.html")), u"text/html");
    EXPECT_EQ(std::u16string(LocalMimeType("a/b.CSS")), u"text/css");
    EXPECT_EQ(std::u16string(LocalMimeType("x.js")), u"text/javascript");
    EXPECT_EQ(std::u16string(LocalMimeType("i.png")), u"image/png");
    EXPECT_EQ(std::u16string(LocalMimeType("dir.d/noext")), u"application/octet-stream");
    EXPECT_EQ(std::u16string(LocalMimeType("x.unknown")), u"application/octet-stream");
}

class FileSchemeTest : public ::testing::Test {
protected:
    ResourceResult Serve(const std::u16string& url)
    {
        return ServeResource(factory, nullptr, nullptr, u"ms-appx-web", url);
    }
    // Must stay declared before the factory: members are initialised in declaration order, and the
    // factory's initialiser reads root.Path().
    TempFolder root;
    CefRefPtr<CefSchemeHandlerFactory> factory = std::make_shared<FileSchemeHandlerFactory>(root.Path());
};

TEST_F(FileSchemeTest, ServesFilesOfEverySizeWhole)
{
    // The sizes sit on and just past 64 KiB, with one far below and one spanning several such
    // blocks, so both an exact fit and a single leftover byte are read. Each round overwrites the
    // same file, which also shows that the content of the previous round is not served again.
    for (size_t size : {size_t(1), size_t(7) * 1024, size_t(64) * 1024, size_t(64) * 1024 + 1, size_t(200000)}) {
        SCOPED_TRACE(size);
        CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
        const std::string bytes = Pattern(size);
        root.Write("a/b.css", bytes);
        const ResourceResult result = Serve(u"ms-appx-web:///a/b.css?cache=1");
        ASSERT_TRUE(result.served);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.mimeType, u"text/css");
        EXPECT_EQ(result.body, bytes);
        // A complete file ends without a warning.
        EXPECT_TRUE(log.Lines().empty());
    }
}

// Drives one handler through its whole life without the factory, which makes the separate steps
// and the state after the end visible.
TEST_F(FileSchemeTest, ReadsInChunksAndClosesAfterTheLastByte)
{
    root.Write("page.html", Pattern(10));
    FileSchemeHandler handler(root.Path());
    auto callback = std::make_shared<RecordingCallback>();
    ASSERT_TRUE(handler.ProcessRequest(std::make_shared<CefRequest>(u"ms-appx-web:///page.html"), callback));
    EXPECT_EQ(callback->continued, 1);
    auto response = std::make_shared<CefResponse>();
    // Starts at a value no file can have, so the later check for 10 proves that the handler set
    // it.
    int64_t length = -1;
    CefString redirect;
    handler.GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(response->GetStatus(), 200);
    EXPECT_EQ(response->GetMimeType(), u"text/html");
    // Smaller than the 10-byte file on purpose: at 4 bytes a call, at least three successful reads
    // are needed, the last of them partly filled. Only the count in read is valid, never the whole
    // buffer.
    char buffer[4];
    int read = 0;
    std::string got;
    CapturingLogDestination log;
    while (handler.ReadResponse(buffer, sizeof(buffer), read, callback))
        got.append(buffer, static_cast<size_t>(read));
    EXPECT_EQ(got, Pattern(10));
    // Reading past the end must stay harmless: it returns false with a count of 0. It must also
    // not log the warning that a handler which never had a file gives, so the handler has to tell
    // "finished" from "never started".
    EXPECT_FALSE(handler.ReadResponse(buffer, sizeof(buffer), read, callback));
    EXPECT_EQ(read, 0);
    EXPECT_FALSE(log.Contains("without logging a request"));
}

TEST_F(FileSchemeTest, RefusesWhatItCannotOrMustNotServe)
{
    root.Write("big.bin", "");
    const int fd = open((root.Path() + "/big.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Grows the empty file to one byte over the limit without writing any data, so the size check
    // is reached cheaply.
    ASSERT_EQ(ftruncate(fd, FileSchemeHandler::kMaxFileBytes + 1), 0);
    close(fd);
    TempFolder outside;
    outside.Write("secret.txt", "secret");
    // The name lies inside the root but its target does not. The address itself looks harmless, so
    // only a check on the resolved file can refuse it.
    ASSERT_EQ(symlink((outside.Path() + "/secret.txt").c_str(), (root.Path() + "/link.txt").c_str()), 0);
    root.Write("sub/in.txt", "in");
    // The counterpart: a link whose target stays under the root is served, so links as such are
    // not forbidden.
    ASSERT_EQ(symlink((root.Path() + "/sub/in.txt").c_str(), (root.Path() + "/inlink.txt").c_str()), 0);
    // Nobody ever writes to it: opening it for reading the usual way waits for good.
    ASSERT_EQ(mkfifo((root.Path() + "/pipe.html").c_str(), 0600), 0);

    struct Case {
        std::u16string url;
        bool served;
        // Part of the expected log text, or null when the file is served and no line is looked
        // for.
        const char* line;
        int level;
    };
    // The pipe is expected to report the same error 21 as the directory, although it is not one. A
    // link leading outside gives the same message as a ".." path, whereas a host in the address
    // counts as malformed.
    const Case kCases[] = {
        {u"ms-appx-web:///missing.html", false, "File request handler: Couldn't open file because 2 (No such file or directory)", CGLOG_ERROR},
        {u"ms-appx-web://tests/page.html", false, "File request handler passed malformed request", CGLOG_ERROR},
        {u"ms-appx-web:///../secret.txt", false, "File request handler refused a path", CGLOG_ERROR},
        {u"ms-appx-web:///link.txt", false, "File request handler refused a path", CGLOG_ERROR},
        {u"ms-appx-web:///sub", false, "Couldn't open file because 21 (Is a directory)", CGLOG_ERROR},
        {u"ms-appx-web:///big.bin", false, "is larger than", CGLOG_ERROR},
        {u"ms-appx-web:///pipe.html", false, "Couldn't open file because 21 (Is a directory)", CGLOG_ERROR},
        {u"ms-appx-web:///inlink.txt", true, nullptr, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.url));
        CapturingLogDestination log;
        const ResourceResult result = Serve(c.url);
        EXPECT_EQ(result.served, c.served);
        if (!c.line)
            continue;
        // At least one record must contain the text, and each record that does must have the
        // expected level.
        bool found = false;
        for (const CGLogLineRecord& record : log.Records())
            if (record.text.find(c.line) != std::string::npos) {
                found = true;
                EXPECT_EQ(record.level, c.level);
            }
        EXPECT_TRUE(found);
    }
}

// Zero bytes at the first read must be taken as the end of the file, not as a failed read: the
// request still counts as served.
TEST_F(FileSchemeTest, AnEmptyFileIsAnEmptyResponse)
{
    root.Write("empty.html", "");
    CapturingLogDestination log;
    const ResourceResult result = Serve(u"ms-appx-web:///empty.html");
    EXPECT_TRUE(result.served);
    EXPECT_TRUE(result.body.empty());
    EXPECT_FALSE(log.Contains("Read operation failed"));
}

// Skips ProcessRequest, so no file is open. The length keeps its -1, and the null callback must
// not matter on this path. Exactly two records are expected, in call order: an error from the
// headers and a warning from the read.
TEST_F(FileSchemeTest, HandlerWithoutAFileSaysSo)
{
    FileSchemeHandler handler(root.Path());
    CapturingLogDestination log;
    auto response = std::make_shared<CefResponse>();
    int64_t length = -1;
    CefString redirect;
    handler.GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(length, -1);
    char buffer[8];
    int read = 0;
    EXPECT_FALSE(handler.ReadResponse(buffer, sizeof(buffer), read, nullptr));
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].text.find("Cannot get file headers as we've not been set a file"), std::string::npos);
    EXPECT_EQ(records[0].level, CGLOG_ERROR);
    EXPECT_NE(records[1].text.find("Received browser file response without logging a request"), std::string::npos);
    EXPECT_EQ(records[1].level, CGLOG_WARNING);
}

TEST_F(FileSchemeTest, FactoryServesOnTheBrowsersIoThread)
{
    auto fake = std::make_shared<FakeBrowser>();
    // The backend has to be in place before CefInitialize, and is removed only after CefShutdown,
    // so that both calls reach the fake.
    CefSetBackend(fake);
    CefInitialize(CefMainArgs{}, CefSettings{}, nullptr, nullptr);
    root.Write("splash.html", "<p>hi</p>");
    // Registered for "tests", while the address fetched below has an empty host; it is expected to
    // be served all the same.
    CefRegisterSchemeHandlerFactory(u"ms-appx-web", u"tests", factory);
    const ResourceResult result = fake->Fetch(u"ms-appx-web:///splash.html");
    EXPECT_TRUE(result.served);
    EXPECT_EQ(result.body, "<p>hi</p>");
    CefClearSchemeHandlerFactories();
    // The file still exists, so a failure here can only come from the factory having been removed.
    EXPECT_FALSE(fake->Fetch(u"ms-appx-web:///splash.html").served);
    CefShutdown();
    CefSetBackend(nullptr);
}
