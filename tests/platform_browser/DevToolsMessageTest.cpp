/*
 * Checks how browser DevTools traffic is cut into messages, parsed and judged, along with the
 * small conversions around it. Bytes from a pipe are split at NUL, and each message is then parsed
 * in full or, for a binding call, has its session and context picked out by a quicker walk that
 * must agree with the parse. Further tests track script contexts to decide whether a page call is
 * accepted, and cover Base64, network error names, local page addresses and clipping a paint. Most
 * tests are tables of cases, with a trace naming the row that failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/browser/chromium/CdpBrowser.h"
#include "platform/browser/chromium/DevToolsMessage.h"
#include "platform/browser/chromium/PageCallArrival.h"
#include "platform/browser/PaintClip.h"
#include "support/CapturingLogDestination.h"

TEST(DevToolsFraming, SplitsAtNulAcrossReads)
{
    DevToolsFraming framing;
    std::vector<std::string> messages;
    // The NULs are added as single characters because a C string literal would end at the first
    // one. The tail has no NUL, so it must be held back until the rest arrives.
    const std::string stream = std::string("{\"id\":1}") + '\0' + "{\"method\":\"A\"}" + '\0' + "{\"id\"";
    for (char c : stream)
        framing.Append(&c, 1, messages);
    // Append adds to the vector and leaves earlier messages there, so the count goes from 2 to 3
    // after the next call.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "{\"id\":1}");
    EXPECT_EQ(messages[1], "{\"method\":\"A\"}");
    const std::string rest = std::string(":2}") + '\0';
    framing.Append(rest.data(), rest.size(), messages);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2], "{\"id\":2}");
}

TEST(DevToolsFraming, DropsAnOverlongMessageAndKeepsTheNext)
{
    CapturingLogDestination log;
    DevToolsFraming framing(16);
    std::vector<std::string> messages;
    const std::string stream = std::string(40, 'x') + '\0' + "{\"id\":3}" + '\0';
    // Twenty bytes already exceed the limit of 16 with no NUL seen. The second read brings the
    // other twenty, which must be skipped up to their NUL rather than taken as a new message; the
    // drop counts once.
    framing.Append(stream.data(), 20, messages);
    framing.Append(stream.data() + 20, stream.size() - 20, messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "{\"id\":3}");
    EXPECT_EQ(framing.Dropped(), 1u);
    EXPECT_TRUE(log.Contains("Browser pipe message longer than 16 bytes dropped"));
}

TEST(DevToolsMessage, ParsesResponsesAndEventsAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool ok;
        int64_t id;
        const char* method;
        bool failed;
    };
    // An event carries no id and is reported as -1, so a message whose own id is -1 is refused. So
    // are an id too large for 64 bits, an empty or non-string method, and anything that is not a
    // JSON object.
    const Case kCases[] = {
        {"{\"id\":7,\"result\":{\"a\":1}}", true, 7, "", false},
        {"{\"id\":8,\"error\":{\"code\":-32000,\"message\":\"No target\"}}", true, 8, "", true},
        {"{\"method\":\"Page.frameNavigated\",\"params\":{},\"sessionId\":\"S\"}", true, -1, "Page.frameNavigated",
         false},
        {"{\"id\":-1}", false, -1, "", false},
        {"{\"id\":1e300}", false, -1, "", false},
        {"{\"method\":\"\"}", false, -1, "", false},
        {"{\"method\":5}", false, -1, "", false},
        {"[1,2]", false, -1, "", false},
        {"not json", false, -1, "", false},
        {"", false, -1, "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        DevToolsMessage message;
        EXPECT_EQ(ParseDevToolsMessage(c.text, message), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(message.id, c.id);
        EXPECT_EQ(message.method, c.method);
        EXPECT_EQ(message.failed, c.failed);
    }
}

TEST(DevToolsMessage, Base64RoundTripsAndRefusesBadText)
{
    // Lengths 0 to 4 cover each padding: one byte gives two equals signs, two bytes give one,
    // three give none. The last string has an explicit length because it starts with a NUL.
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                    std::string("\0\xff\x10\x80", 4)}) {
        std::string decoded;
        ASSERT_TRUE(Base64Decode(Base64Encode(bytes), decoded));
        EXPECT_EQ(decoded, bytes);
    }
    std::string out;
    EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
    // In turn: a length that is not a multiple of four, data after padding, too much padding,
    // characters outside the alphabet, and a second group after a padded one, whose total length
    // of 12 would pass a length check alone.
    for (const char* bad : {"abc", "ab=c", "a===", "@@@@", "aGVsbG8=aGVs"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Base64Decode(bad, out));
    }
}

TEST(NetErrors, NamesAndNumbersMapBothWays)
{
    struct Case {
        const char* name;
        int code;
    };
    const Case kCases[] = {
        {"net::ERR_NAME_NOT_RESOLVED", -105}, {"net::ERR_ABORTED", -3},          {"net::ERR_CONNECTION_REFUSED", -102},
        {"net::ERR_UNKNOWN_URL_SCHEME", -302}, {"net::ERR_UNSAFE_PORT", -312}, {"net::ERR_FILE_NOT_FOUND", -6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NetErrorCode(c.name), c.code);
        EXPECT_EQ(NetErrorName(c.code), c.name);
    }
    // Unknown either way: the generic failure.
    EXPECT_EQ(NetErrorCode("something else"), -2);
    EXPECT_EQ(NetErrorName(-99999), "net::ERR_FAILED");
}

TEST(CdpBrowserUrls, LocalPagesMapBothWays)
{
    struct Case {
        const char* client;
        const char* browser;
    };
    const Case kCases[] = {
        {"ms-appx-web:///splash.html", "https://appx.invalid/splash.html"},
        {"ms-appx-web:///Assets/Resources/nointernet.html?x=1", "https://appx.invalid/Assets/Resources/nointernet.html?x=1"},
        {"https://example.com/a", "https://example.com/a"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(CdpBrowser::ToBrowserUrl(c.client), c.browser);
        EXPECT_EQ(CdpBrowser::ToClientUrl(c.browser), c.client);
    }
    // A scheme is case-insensitive: a local address in capitals is still local.
    EXPECT_EQ(CdpBrowser::ToBrowserUrl("MS-Appx-Web:///splash.html"), "https://appx.invalid/splash.html");
}

TEST(PaintClip, CutsAPaintToTheView)
{
    // 4 x 2 paint, each pixel's blue byte is its index.
    std::vector<uint8_t> pixels(4 * 2 * 4, 0);
    for (int i = 0; i < 8; ++i)
        pixels[static_cast<size_t>(i) * 4] = static_cast<uint8_t>(i);
    std::vector<uint8_t> clipped;
    int w = 0;
    int h = 0;
    // A 3 x 1 view keeps pixels 0, 1 and 2 of the first row: 3 * 1 * 4 = 12 bytes. Byte 8 is then
    // the blue of pixel 2.
    ASSERT_TRUE(ClipPaint(pixels.data(), 4, 2, 3, 1, clipped, w, h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    ASSERT_EQ(clipped.size(), 12u);
    EXPECT_EQ(clipped[0], 0);
    EXPECT_EQ(clipped[8], 2);
    // A view larger than the paint does not enlarge it: the result stays 4 x 2, and the reused
    // output vector must hold exactly the source bytes.
    ASSERT_TRUE(ClipPaint(pixels.data(), 4, 2, 10, 10, clipped, w, h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(clipped, pixels);
    EXPECT_FALSE(ClipPaint(pixels.data(), 4, 2, 0, 10, clipped, w, h));
    EXPECT_FALSE(ClipPaint(nullptr, 4, 2, 4, 2, clipped, w, h));
}

// A call's envelope (its session and script context) is read without its
// payload being parsed; anything the walk cannot read for certain is left to
// the full parse, and what it reads is what the parse reads.
TEST(DevToolsMessage, ABindingCallsEnvelopeIsReadWithoutItsPayload)
{
    struct Case {
        const char* name;
        std::string text;
        bool read;
        const char* session;
        int context;
        // Rows that expect an empty name override this: the envelope can still be read when the
        // name is absent or escaped.
        const char* binding = "__quorvella_cefMessageToNative";
    };
    // Leaves both the outer object and params open, so each row must supply the rest and close
    // them itself.
    const std::string call = R"({"method":"Runtime.bindingCalled","params":{"name":"__quorvella_cefMessageToNative",)";
    // The payload that imitates an envelope ends in an escaped backslash, so its next quote really
    // closes the string; a walk that misread the escapes could report 99 and S2. A missing session
    // is accepted as empty, but a missing context is refused, and 2147483648 is one past the
    // largest 32-bit int. A repeated method is refused, since the first one alone would not settle
    // what the message is.
    const Case kCases[] = {
        {"a call", call + R"("payload":"hi","executionContextId":7},"sessionId":"S1"})", true, "S1", 7},
        {"a payload that writes an envelope of its own",
         call + R"("payload":"\"},\"executionContextId\":99,\"sessionId\":\"S2\"\\","executionContextId":7},)"
                R"("sessionId":"S1"})",
         true, "S1", 7},
        {"blanks between the parts",
         " {\"method\" : \"Runtime.bindingCalled\" ,\n \"params\" : { \"executionContextId\" : -3 } , "
         "\"sessionId\" : \"S\" } ",
         true, "S", -3, ""},
        {"an escaped name: left to the parse",
         R"({"method":"Runtime.bindingCalled","params":{"name":"__quorvella_\u0063ursor","payload":"",)"
         R"("executionContextId":4},"sessionId":"S"})",
         true, "S", 4, ""},
        {"no session: the browser's own", call + R"("payload":"","executionContextId":1}})", true, "", 1},
        {"another event", R"({"method":"Page.frameNavigated","params":{"executionContextId":7},"sessionId":"S"})",
         false, "", 0},
        {"an answer", R"({"id":3,"result":{}})", false, "", 0},
        {"no context", call + R"("payload":"hi"},"sessionId":"S1"})", false, "", 0},
        {"a context that is no integer", call + R"("payload":"","executionContextId":1.5},"sessionId":"S"})", false,
         "", 0},
        {"a context past an int", call + R"("payload":"","executionContextId":2147483648},"sessionId":"S"})", false,
         "", 0},
        {"an escaped session", call + R"("payload":"","executionContextId":1},"sessionId":"S\u0031"})", false, "", 0},
        {"cut short", call + R"("payload":"unended)", false, "", 0},
        {"something after the object", call + R"("payload":"","executionContextId":1},"sessionId":"S"}x)", false,
         "", 0},
        {"nesting past the walk's depth",
         call + R"("deep":[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]],"executionContextId":1},"sessionId":"S"})", false,
         "", 0},
        {"a second method", call + R"("executionContextId":1},"method":"Page.x","sessionId":"S"})", false, "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BindingEnvelope envelope;
        ASSERT_EQ(PeekBindingCall(c.text, envelope), c.read);
        // After a refusal the envelope's contents are not checked, so callers should not rely on
        // them.
        if (!c.read)
            continue;
        EXPECT_EQ(envelope.sessionId, c.session);
        EXPECT_EQ(envelope.contextId, c.context);
        EXPECT_EQ(envelope.name, c.binding);
        // The full parse of the same text is the reference: session and context must match it, or
        // the quick walk could credit a call to the wrong page.
        DevToolsMessage message;
        ASSERT_TRUE(ParseDevToolsMessage(c.text, message));
        EXPECT_EQ(message.sessionId, envelope.sessionId);
        EXPECT_EQ(message.params["executionContextId"].int_value(), envelope.contextId);
    }
}

// A page that makes endless frames fills the contexts table: room is made
// from the sub-frames' contexts, never the front end's own document's, whose
// calls are still heard.
TEST(PageCallArrival, ManyFramesNeverPushOutTheTopDocumentsContext)
{
    PageCallArrival arrival;
    arrival.Publish("S", "TOP");
    arrival.Trust("https://front.quorvella.com");
    // Feeds Track a made-up context-created event. The assertion inside ends only this lambda, not
    // the test, so later steps still run after a failure.
    auto created = [&](int id, const char* frame, bool callWorld) {
        DevToolsMessage message;
        message.method = "Runtime.executionContextCreated";
        message.sessionId = "S";
        message.params = json11::Json::object{
            {"context", json11::Json::object{{"id", id},
                                             {"origin", "https://front.quorvella.com"},
                                             {"name", callWorld ? kCallWorld : ""},
                                             {"auxData", json11::Json::object{{"frameId", frame}}}}}};
        ASSERT_TRUE(arrival.Track(message));
    };
    // The front end's document first: the lowest id.
    created(1, "TOP", true);
    created(2, "TOP", false);   // the page's own script world of the top frame
    // Ids 3 to 3 + kMaxContexts are kMaxContexts + 1 contexts, so the sub-frame overfills the
    // table even without the top frame's two.
    for (int id = 3; id < 3 + static_cast<int>(PageCallArrival::kMaxContexts) + 1; ++id)
        created(id, "FRAME", true);
    // Context 1 is both the oldest and the lowest id, so evicting by age or id alone would have
    // removed it first.
    EXPECT_EQ(arrival.Judge("S", 1), PageCallRefusal::kNone);
    // The table kept its bound: the oldest sub-frame contexts went.
    EXPECT_EQ(arrival.Judge("S", 3), PageCallRefusal::kDocumentGone);
    // The newest sub-frame context is still in the table, so it is refused for its frame and not
    // as gone. Its origin and world match those of context 1; the frame alone makes the
    // difference.
    EXPECT_EQ(arrival.Judge("S", 3 + static_cast<int>(PageCallArrival::kMaxContexts)),
              PageCallRefusal::kNotTopDocument);
}
