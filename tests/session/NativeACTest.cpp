// The session object: URL keys, simulated construction failures, the test
// card, frame delivery, connection errors, and whole sessions against the
// test streaming server (H.264 video and CELT audio, input from the
// keyboard reaching the server, pause and save round trips, game events and
// the endings).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ClientTestSupport.h"
#include "core/log/CGLogMaskedValues.h"
#include "core/text/StringUtils.h"
#include "session/targets/CCGDataDisplay.h"
#include "session/targets/CCGReportingBase.h"
#include "session/stats/CStageTimingTable.h"
#include "session/facade/NativeAC.h"
#include "session/facade/TestInputSequence.h"
#include "support/CapturingLogDestination.h"
#include "tools/streamserver/LiveStream.h"

using namespace clienttest;
using QuorvellaConnection::CACInputTarget;
using QuorvellaConnection::NativeAC;
using QuorvellaConnection::SessionFrameInfo;
using QuorvellaConnection::TestInputSequence;
using streamserver::ServerConfig;
using streamserver::StreamServer;

namespace {

// Sessions in these tests play their sound nowhere.
struct DummyAudio {
    // The last argument of 1 makes setenv replace a driver that the environment already names, so
    // a developer's own setting cannot send test sound to a real device.
    DummyAudio() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};
// An object at namespace scope is constructed before main starts the tests, so the driver is
// chosen before any session opens a sound device. Creating it inside a test would leave the tests
// before it on the real one.
const DummyAudio g_dummyAudio;

// The constructor does the whole set-up and does not report a failure by a null pointer or an
// exception: the tests read HasError and the N codes from the object they get back. The 60.0f is
// the test card's rate when the URL names none, as TestCardPixelPatternAndFrameRate shows.
std::unique_ptr<NativeAC> MakeSession(const std::u16string& url, const std::u16string& map = u"")
{
    return std::make_unique<NativeAC>(url, map, 0, nullptr, 60.0f, nullptr);
}

// Call this after the server has started, as the tests here do, since the port is read from the
// running server. What is passed as extra is appended as it stands and so has to begin with '&'.
// S1 and U1 are always in the result; a test that needs other identifiers, or none, builds its own
// address.
std::u16string ServerUrl(const StreamServer& server, const std::string& extra = "")
{
    return UTF8ToWide("quorvella://play?server=" + std::string(kServerAddress) +
                      "&port=" + std::to_string(server.Port()) + "&sessionId=S1&userId=U1" + extra);
}

// The last lines a capture holds, one per line, for a failure message.
std::string LastLines(CapturingLogDestination& log, size_t count)
{
    const std::vector<std::string> lines = log.Lines();
    std::string text;
    // The sizes are unsigned, so the comparison comes before the subtraction: with 3 lines and a
    // count of 5, 3 - 5 would wrap to a huge index and nothing would be shown. Here the loop
    // starts at 0, and with 12 lines and a count of 5 it starts at 7.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}

// Guards g_frames, because the test card's thread delivers frames through RecordFrame while the
// test's own thread looks at the list.
std::mutex g_framesMutex;
std::vector<uint32_t> g_frames;

// Has the shape SetVideoFrameCallback takes. The user pointer is ignored because the list is
// global, so frames of any session that uses this callback end up in the same list.
void RecordFrame(uint32_t frame, void*)
{
    std::lock_guard<std::mutex> lock(g_framesMutex);
    g_frames.push_back(frame);
}

// Hands over the frames recorded so far and leaves the list empty under one lock, so a frame that
// arrives meanwhile is either in this result or in the next, not lost between a copy and a clear.
// Tests also call it first, to drop what an earlier test left behind.
std::vector<uint32_t> TakeFrames()
{
    std::lock_guard<std::mutex> lock(g_framesMutex);
    return std::exchange(g_frames, {});
}

}  // namespace

TEST(SessionObject, UrlSelectsTestCardOrFailsWithItsCode)
{
    // An empty code means that the session has to run. In that case the message is not compared,
    // so the empty message in such a row claims nothing.
    struct Case {
        const char* url;
        const char* code;
        const char* message;
        bool testcard;
    };
    // The first rows fix how the test card is chosen: noServer counts inside a longer word and
    // after the scheme, but its case matters, so NoServer is taken for an address without a server
    // and ends with N08. The rows with nativeCreationError make one step fail on purpose. The
    // simulated N07 to N10 use an address with both server and port, so the code can't come from a
    // key that is really absent.
    const Case kCases[] = {
        {"noServer", "", "", true},
        {"noServerAtAll&noaudio=1", "", "", true},
        {"quorvella://noServer?noaudio=1&novideo=1", "", "", true},
        {"NoServer?noaudio=1", "N08", "Couldn't find server option in URL.", false},
        {"quorvella://x?server=127.0.0.2&noaudio=1", "N09", "Couldn't find port option in URL.", false},
        {"quorvella://x?server=host.example&port=5&noaudio=1", "N10", "CG engine setup failed.", false},
        {"noServer?frameRate=fast&noaudio=1", "N07", "Couldn't show internal test card", false},
        {"noServer?nativeCreationError=N01&noaudio=1", "N01", "", false},
        {"noServer?nativeCreationError=N02&noaudio=1", "N02", "Couldn't create video target.", false},
        {"noServer?nativeCreationError=N03&noaudio=1", "", "", true},  // no audio step to fail
        {"noServer?nativeCreationError=N03", "N03", "Couldn't create audio target.", false},
        {"noServer?nativeCreationError=N04&noaudio=1", "N04", "Couldn't create reporting target.", false},
        {"noServer?nativeCreationError=N05&noaudio=1", "N05", "Couldn't create input target.", false},
        {"quorvella://x?server=1.2.3.4&port=5&nativeCreationError=N07&noaudio=1", "N07",
         "Couldn't show internal test card", false},
        {"quorvella://x?server=1.2.3.4&port=5&nativeCreationError=N08&noaudio=1", "N08",
         "Couldn't find server option in URL.", false},
        {"quorvella://x?server=1.2.3.4&port=5&nativeCreationError=N09&noaudio=1", "N09",
         "Couldn't find port option in URL.", false},
        {"quorvella://x?server=1.2.3.4&port=5&nativeCreationError=N10&noaudio=1", "N10", "CG engine setup failed.",
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        auto session = MakeSession(UTF8ToWide(c.url));
        EXPECT_EQ(WideToUTF8(session->GetErrorCode()), c.code);
        // A running session keeps the last step's message; only the code is cleared.
        if (*c.code) {
            EXPECT_EQ(WideToUTF8(session->GetErrorMessage()), c.message);
        }
        // The two are checked together because only a test card that runs is of interest; what
        // IsTestcardActive answers after a failed set-up is left open.
        EXPECT_EQ(session->IsTestcardActive() && !session->HasError(), c.testcard);
        // The sessions in this table that succeed are the test card ones, and a test card counts
        // as connected although it has no server. The same column therefore serves both checks.
        EXPECT_EQ(session->IsConnected(), c.testcard);
        if (session->HasError()) {
            // Everything was shut down on the failure path.
            EXPECT_EQ(session->GetEngineClient(), nullptr);
            EXPECT_EQ(session->GetInputTarget(), nullptr);
        }
    }
}

// A server or port the engine cannot use is named in an error line with its
// value (masked when it could hide a secret, cut when long), not only by the
// step's code.
TEST(SessionObject, RefusedServerAddressNamesTheKeyAndItsValue)
{
    struct Case {
        std::string url;
        std::string logged;
    };
    // Port 70000 is a number but above 65535, so it gets the same line as letters do. In the token
    // row the whole port value is replaced by '***', not just the part after the equals sign. The
    // row of 100 nines shows the cut: 64 characters are kept, then the full length is given in
    // bytes.
    const Case kCases[] = {
        {"quorvella://play?server=192.0.2.10&port=abc&noaudio=1",
         "Session URL: port 'abc' is not a port number (1 to 65535)"},
        {"quorvella://play?server=192.0.2.10&port=70000&noaudio=1",
         "Session URL: port '70000' is not a port number (1 to 65535)"},
        {"quorvella://play?server=host.example&port=5&noaudio=1",
         "Session URL: server 'host.example' is not an IPv4 address (a.b.c.d)"},
        {"quorvella://play?server=192.0.2.10&port=x?token=SECRET&noaudio=1",
         "Session URL: port '***' is not a port number"},
        {"quorvella://play?server=192.0.2.10&port=" + std::string(100, '9') + "&noaudio=1",
         "Session URL: port '" + std::string(64, '9') + "... (100 bytes)' is not a port number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        // The capture has to exist before the session, because the refusal is logged while the
        // constructor runs.
        CapturingLogDestination log;
        auto session = MakeSession(UTF8ToWide(c.url));
        EXPECT_EQ(WideToUTF8(session->GetErrorCode()), "N10");
        EXPECT_TRUE(log.Contains(c.logged)) << LastLines(log, 5);
        // Looks at each line and not only at the refusal, since the URL is also quoted when the
        // session is created, and a secret must not get out by that way either.
        for (const std::string& line : log.Texts())
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }
}

// The session's address is the page's: a value the client handed the page
// and the page put in it is masked in whichever of the session's lines
// quotes it, refused or not.
TEST(SessionObject, AKeptValueInTheSessionsAddressIsMaskedInItsLines)
{
    const std::string kept = "kept-4821-secret";
    // Registered before any session is made, because masking works on lines as they are logged.
    // The list outlives the sessions, which is why the test empties it again at its end.
    CGLogAddMaskedValues({kept});
    struct Case {
        std::string url;
        std::string logged;   // the refusal's line, with the value masked
    };
    // The first three rows put the value in a key that is refused, so the refusal quotes it as
    // '****', with four stars where the mask for a value that looks like a secret has three. In
    // the last row the same value sits in three identifiers at once and nothing is refused.
    const Case kCases[] = {
        {"quorvella://play?server=" + kept + "&port=5&noaudio=1", "Session URL: server '****' is not an IPv4"},
        {"quorvella://play?server=192.0.2.10&port=" + kept + "&noaudio=1", "Session URL: port '****' is not a port"},
        {"noServer?noaudio=1&frameRate=" + kept, "Test card frame rate '****' is not a number"},
        // Taken, not refused: only the creation line quotes them.
        {"noServer?noaudio=1&novideo=1&gameId=" + kept + "&sessionId=" + kept + "&requestId=" + kept +
             "&frameRate=0",
         ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        CapturingLogDestination log;
        // The session is not kept, so it is destroyed at the end of this statement. The lines it
        // logs while shutting down are thus in the capture as well when the search below runs.
        MakeSession(UTF8ToWide(c.url));
        // An empty text marks the row without a refusal. For it only the search for the unmasked
        // value counts.
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.Contains(c.logged)) << LastLines(log, 5);
        }
        for (const std::string& line : log.Texts())
            EXPECT_EQ(line.find(kept), std::string::npos) << line;
    }
    // Without this the value would stay masked in the lines of every test that runs later in the
    // same process.
    CGLogForgetMaskedValues();
}

// The test card takes the request and session a page names, as a server
// session does, so the scene's request statistics can follow it; it makes
// up none of its own.
TEST(SessionObject, TestCardTakesTheIdentifiersThePageNames)
{
    struct Case {
        const char* url;
        const char* sessionId;
        const char* requestId;
    };
    // The second row expects empty identifiers. A session with a server behaves differently and
    // fills in names such as UnknownSessionID, as SessionIdentifiersComeFromTheUrlInFull shows.
    const Case kCases[] = {
        {"quorvella://noServer?noaudio=1&novideo=1&sessionId=testcard&requestId=R1", "testcard", "R1"},
        {"quorvella://noServer?noaudio=1&novideo=1", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        auto session = MakeSession(UTF8ToWide(c.url));
        ASSERT_FALSE(session->HasError());
        PageValue serverName, sessionId, gameId, userId, requestId;
        session->GetSessionIdentifiers(&serverName, &sessionId, &gameId, &userId, &requestId);
        EXPECT_EQ(sessionId.Use(), c.sessionId);
        EXPECT_EQ(requestId.Use(), c.requestId);
        EXPECT_EQ(serverName.Use(), "");
    }
}

TEST(SessionObject, TheClientIsGivenTheSessionsTargetsAtItsCreation)
{
    struct Case {
        const char* url;
        bool video;
        bool audio;
    };
    // The rows drop one target at a time: noaudio leaves the audio pointer null and novideo the
    // video pointer. The reporting and input targets are there in each of them. A frame rate of 0
    // keeps the test card quiet after its first two frames.
    const Case kCases[] = {
        {"noServer?frameRate=0", true, true},
        {"noServer?noaudio=1&frameRate=0", true, false},
        {"noServer?noaudio=1&novideo=1&frameRate=0", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        auto session = MakeSession(UTF8ToWide(c.url));
        ASSERT_FALSE(session->HasError());
        ASSERT_NE(session->GetEngineClient(), nullptr);
        // The targets are all compared before Shutdown, since GetEngineClient answers null
        // afterwards.
        const CCGEngineClientTargets& targets = session->GetEngineClient()->Targets();
        EXPECT_EQ(targets.video != nullptr, c.video);
        EXPECT_EQ(targets.audio != nullptr, c.audio);
        EXPECT_EQ(targets.reporting, session->GetReportingTarget());
        EXPECT_EQ(targets.input, session->GetInputTarget());
        // Shutdown stops the client's threads, then lets the targets go.
        session->Shutdown();
        EXPECT_EQ(session->GetEngineClient(), nullptr);
        EXPECT_EQ(session->GetInputTarget(), nullptr);
    }
}

TEST(SessionObject, IdentifiersAndFlagsFromTheUrl)
{
    struct Case {
        const char* url;
        const char* gameId;
        bool video;
    };
    // In the second row both spellings are present, and the value of gameid, which also comes
    // first, is the one taken.
    const Case kCases[] = {
        // A frame rate of 0: the test card makes frames 1 and 2, then stops.
        {"noServer?gameId=7&noaudio=1&frameRate=0", "7", true},
        {"noServer?gameid=3&gameId=7&noaudio=1&frameRate=0", "3", true},
        {"noServer?noaudio=1&novideo=false&frameRate=0", "", false},  // any value switches the video off
        {"noServer?noaudio=1&novideo=&frameRate=0", "", true},        // an empty one does not
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        auto session = MakeSession(UTF8ToWide(c.url));
        ASSERT_FALSE(session->HasError());
        EXPECT_EQ(session->GetGameId().Use(), c.gameId);
        if (c.video) {
            // The last frame stays the current one.
            ASSERT_TRUE(WaitUntil([&] { return session->WaitForVideoFrame(nullptr, nullptr, 6).frameNumber == 2; }));
            // Waiting again with nothing new must repeat number 2. This is how a caller tells an
            // old picture from a new one.
            EXPECT_EQ(session->WaitForVideoFrame(nullptr, nullptr, 6).frameNumber, 2u);
        } else {
            // Without a video target every wait reports a new frame number.
            const uint32_t first = session->WaitForVideoFrame(nullptr, nullptr, 6).frameNumber;
            EXPECT_EQ(session->WaitForVideoFrame(nullptr, nullptr, 6).frameNumber, first + 1);
        }
    }
    // N06 is the simulated failure that does not end the session. The map passed in is dropped and
    // InvalidInputMap stands in its place, so the caller learns of it from GetInputMap and not
    // from an error code.
    auto n06 = MakeSession(u"noServer?nativeCreationError=N06&noaudio=1", u"map{}");
    EXPECT_FALSE(n06->HasError());
    EXPECT_EQ(n06->GetInputMap(), u"InvalidInputMap");
}

TEST(SessionObject, TheLogRedactsTheSessionUserAndRequestIds)
{
    CapturingLogDestination log;
    // The three identifiers share the word SECRET, so one search covers them all. The gameId is
    // expected to stay readable, which also shows that the line was masked value by value and not
    // dropped as a whole.
    auto session = MakeSession(u"noServer?sessionId=SECRET1&userId=SECRET2&requestId=SECRET3&gameId=G&noaudio=1");
    EXPECT_TRUE(log.Contains("NativeAC created with url"));
    EXPECT_FALSE(log.Contains("SECRET"));
    EXPECT_TRUE(log.Contains("gameId=G"));
}

TEST(SessionObject, TestCardDeliversNumberedFramesOfItsPattern)
{
    // The list is shared by the tests in this file, so leftovers are dropped before this session
    // can add its own. Otherwise the check for rising numbers could start with another session's
    // frames.
    TakeFrames();
    auto session = MakeSession(u"noServer?noaudio=1&frameRate=120");
    ASSERT_FALSE(session->HasError());
    EXPECT_TRUE(session->IsReadyToStart());
    session->SetVideoFrameCallback(&RecordFrame, nullptr);  // frame 1 was pending
    // The condition takes the lock itself because it runs while the test card's thread is still
    // appending to the list.
    ASSERT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> lock(g_framesMutex);
        return g_frames.size() >= 5;
    }));
    // The callback is removed before the list is taken, so the numbers checked below are those
    // delivered while it was set.
    session->SetVideoFrameCallback(nullptr, nullptr);
    // Frame 1 (made at set-up) was pending unless the thread's next frames
    // replaced it before the callback came; from there they rise by one.
    const auto frames = TakeFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_GE(frames[0], 1u);
    // No frame may be left out or delivered twice once the callback is set: after 3, say, only 4
    // is accepted.
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], frames[i - 1] + 1);

    std::vector<uint8_t> pixels;
    SessionFrameInfo info;
    // The wait is repeated while it reports 0xFFFFFFFF, so that the size and the pixels below are
    // compared with a real frame.
    ASSERT_TRUE(WaitUntil([&] {
        info = session->WaitForVideoFrame(&pixels, nullptr, 6);
        return info.frameNumber != 0xFFFFFFFFu;
    }));
    EXPECT_EQ(info.width, NativeAC::kTestcardWidth);
    EXPECT_EQ(info.height, NativeAC::kTestcardHeight);
    // Pixels 255 and 256 are compared next, and with four bytes a pixel they end at byte 1028.
    // Reading them from a shorter buffer would run past its end.
    ASSERT_GE(pixels.size(), 257u * 4);
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 255 * 4, pixels.begin() + 257 * 4),
              (std::vector<uint8_t>{255, 0, 1, 255, 0, 1, 2, 255}));
    // The statistics see the test card's coder.
    const std::string stats = WideToUTF8(session->GetStatsJSON());
    EXPECT_NE(stats.find("\"VidDecodeFPSAvg\": \""), std::string::npos);
    EXPECT_EQ(session->GetLocalPlayerCount(), session->GetInputTarget()->GetPlayerCount());
    session.reset();
}

TEST(SessionObject, PendingFrameGoesToTheNextCallbackOrIsDiscarded)
{
    // Without a video target the test card's frames are not delivered: only these are.
    auto session = MakeSession(u"noServer?noaudio=1&novideo=1");
    ASSERT_FALSE(session->HasError());
    TakeFrames();
    // No callback is set yet, so 5 is kept as the pending frame. The number is handed in directly,
    // as a video target would do it, which keeps the test free of timing.
    NativeAC::OnVideoFrameReady(5, session.get());
    session->SetVideoFrameCallback(nullptr, nullptr);  // discards 5
    session->SetVideoFrameCallback(&RecordFrame, nullptr);
    // This can be checked without waiting, because a pending frame is delivered from inside
    // SetVideoFrameCallback. If 5 were still held, it would be in the list by now.
    EXPECT_TRUE(TakeFrames().empty());
    // With a callback set, the frame is passed on before this call returns, so the list is read at
    // once.
    NativeAC::OnVideoFrameReady(9, session.get());
    EXPECT_EQ(TakeFrames(), (std::vector<uint32_t>{9}));
    session->SetVideoFrameCallback(nullptr, nullptr);
}

TEST(SessionObject, FirstConnectionErrorStays)
{
    auto session = MakeSession(u"noServer?noaudio=1");
    ASSERT_FALSE(session->HasError());
    // The reason that comes first is the one the user should see. Later errors are often only its
    // consequences, so N14 must not replace N12.
    session->SetConnectionError(u"N12", u"The connection to the server has been closed");
    session->SetConnectionError(u"N14", u"Too long since we received anything from the server");
    EXPECT_EQ(session->GetErrorCode(), u"N12");
    EXPECT_FALSE(session->IsConnected());
    // The session has lost its connection but is not shut down yet, so its targets still exist.
    // The save and mapper calls have to refuse because of the error alone.
    EXPECT_EQ(session->GetLastSaveResult(), u"Save error: not connected");
    EXPECT_FALSE(session->SendSaveRequest(u"{}", 0));
    EXPECT_EQ(session->ResetMapper(u""), u"ERROR: Not connected to server");
    session->Shutdown();
    session->Shutdown();  // twice is fine
    // After Shutdown there is nothing to gather statistics from, and the answer is an empty JSON
    // object, which a page can still parse.
    EXPECT_EQ(session->GetStatsJSON(), u"{}");
    EXPECT_TRUE(session->CheckConnectionClosed());
}

TEST(SessionObject, ScriptedInputSequence)
{
    std::vector<std::pair<uint32_t, bool>> injected;
    // The sequence is told the time instead of reading a clock, so 1000 is its start and each step
    // below can be hit exactly. The callback checks player and code on each call and keeps only
    // the bits and the direction of the change.
    TestInputSequence sequence(1000, [&](int player, int code, uint32_t bits, bool pressed) {
        EXPECT_EQ(player, 0);
        EXPECT_EQ(code, 0);
        injected.emplace_back(bits, pressed);
    });
    using Steps = std::vector<std::pair<uint32_t, bool>>;
    EXPECT_TRUE(injected.empty());  // nothing at creation
    // No time has passed since the start, yet the first step is due at once: bits 1 and 8 go down,
    // and fire, which is 16, with them.
    sequence.Update(1000);
    EXPECT_EQ(injected, (Steps{{1, true}, {8, true}, {16, true}}));
    injected.clear();
    sequence.Update(1126);  // past 125 ms: fire released
    EXPECT_EQ(injected, (Steps{{16, false}}));
    injected.clear();
    // At 251 ms only what differs from the step before is sent: 8 is released and 4 pressed, while
    // 1 stays down and is not repeated.
    sequence.Update(1251);  // past 250 ms: step 2 and fire again
    EXPECT_EQ(injected, (Steps{{8, false}, {4, true}, {16, true}}));
    injected.clear();
    // Steps 3 and 4 have to be run, because the changes of a later step depend on what is held
    // before it. Their own events are thrown away.
    sequence.Update(1501);
    sequence.Update(1751);
    injected.clear();
    sequence.Update(2001);  // step 5, then step 1 of the next cycle at once
    // Fire is filtered out, so only the movement bits and their order are fixed here. At 1001 ms
    // four steps of 250 ms have gone by. The first two entries belong to step 5 and the last two
    // to the new cycle, which presses 8 again without releasing it first.
    Steps movement;
    for (const auto& i : injected)
        if (i.first != 16)
            movement.push_back(i);
    EXPECT_EQ(movement, (Steps{{2, false}, {8, true}, {1, true}, {8, true}}));
}

TEST(SessionObject, TestCardPixelPatternAndFrameRate)
{
    std::vector<uint8_t> pixels(3, 7);  // any size in: the picture's size out
    NativeAC::FillTestcardPixels(pixels);
    ASSERT_EQ(pixels.size(), size_t{NativeAC::kTestcardWidth} * NativeAC::kTestcardHeight * 4);
    struct Case {
        size_t pixel;
        std::vector<uint8_t> bgra;
    };
    // The values are the pixel's index divided with remainder by 256, 255 and 254, followed by 255
    // for alpha. Pixel 255 gives 255, 0 and 1, and pixel 256 gives 0, 1 and 2. Pixel 46079 is 179
    // * 256 + 255, 180 * 255 + 179 and 181 * 254 + 105, hence 255, 179 and 105. The rows around
    // 254 to 256 are where the three channels begin to differ.
    const Case kCases[] = {
        {0, {0, 0, 0, 255}},     {253, {253, 253, 253, 255}}, {254, {254, 254, 0, 255}},
        {255, {255, 0, 1, 255}}, {256, {0, 1, 2, 255}},       {46079, {255, 179, 105, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pixel);
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 4 * c.pixel, pixels.begin() + 4 * c.pixel + 4), c.bgra);
    }
    // The rate in the URL wins over the one given to the constructor. Without the key, the
    // constructor's 60 holds.
    EXPECT_EQ(MakeSession(u"noServer?noaudio=1&frameRate=30")->GetTestcardFrameRate(), 30.0f);
    EXPECT_EQ(MakeSession(u"noServer?noaudio=1")->GetTestcardFrameRate(), 60.0f);
}

TEST(SessionObject, InputSettingsHoldAndModeGoToTheInputTarget)
{
    struct Case {
        const char16_t* map;
        bool shiftToggles;
        bool initialStart;
    };
    // Each of the last two maps switches off one setting and leaves the other on, so an accessor
    // that read the wrong one would fail. An empty map leaves both on.
    const Case kCases[] = {
        {u"", true, true},
        {u"vkeymap{shifttoggles=off}", false, true},
        {u"map{initialstart=off}", true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(WideToUTF8(c.map));
        auto session = MakeSession(u"noServer?noaudio=1&novideo=1");
        ASSERT_FALSE(session->HasError());
        // An empty text is success; anything else is the error to show, such as the one for a
        // session that is not connected.
        ASSERT_EQ(session->ResetMapper(c.map), u"");
        CACInputTarget* target = session->GetInputTarget();
        EXPECT_EQ(session->IsShiftToggleEnabled(), c.shiftToggles);
        EXPECT_EQ(session->IsInitialStartEnabled(), c.initialStart);
        // These accessors are expected to hand on the input target's own answer. Comparing the
        // two, instead of fixed values, keeps the test independent of the target's defaults.
        EXPECT_EQ(session->GetPointerMode(), target->GetMouseMode());
        EXPECT_EQ(session->GetPlayerGamepads(0), target->GetPlayerGamepads(0));
        EXPECT_EQ(session->GameUsesKeyboard(), target->UsesKeyboard());

        // The hold is released first, so the test does not depend on the state a new session
        // starts in and sees the change to held for certain.
        session->ClearInputHold();
        EXPECT_FALSE(target->IsInputSuspended());
        session->SetInputHold();
        EXPECT_TRUE(target->IsInputSuspended());
        session->ClearInputHold();
        EXPECT_FALSE(target->IsInputSuspended());
        session->SetInputMapperMode(QuorvellaConnection::MAPPER_MODE_TYPING);
        EXPECT_EQ(target->GetMapperMode(), QuorvellaConnection::MAPPER_MODE_TYPING);

        // A session that lost its server no longer changes the hold.
        session->SetConnectionError(u"N12", u"closed");
        session->SetInputHold();
        EXPECT_FALSE(target->IsInputSuspended());
        // The pointer mode is answered with 0 once the server is lost, whatever the input target
        // holds.
        EXPECT_EQ(session->GetPointerMode(), 0);
    }
}

TEST(SessionObject, HotkeyTakesReportAChangeOnce)
{
    auto session = MakeSession(u"noServer?noaudio=1&novideo=1");
    ASSERT_FALSE(session->HasError());
    session->WaitForVideoFrame(nullptr, nullptr, 6);  // reads the hot keys
    // Nothing was pressed, so the first reading of the hot keys must not count as a change.
    EXPECT_FALSE(session->TakeBackButtonPress());
    EXPECT_FALSE(session->TakeDebugTogglePress());
    EXPECT_EQ(session->TakeKeyboardToggleRequest(), 0);
    EXPECT_FALSE(session->IsStartButtonPressed());
    // The alternate start is a state the caller sets and clears, not a press that is used up by
    // reading it: it counts as the start button until it is set to false.
    session->SetAlternateStartPressed(true);
    EXPECT_TRUE(session->IsStartButtonPressed());
    session->SetAlternateStartPressed(false);
    EXPECT_FALSE(session->IsStartButtonPressed());
}

TEST(SessionObject, DataDisplayAndStageTimesNeedAConnectedVideoSession)
{
    auto session = MakeSession(u"noServer?noaudio=1&frameRate=0");
    ASSERT_FALSE(session->HasError());
    CCGDataDisplay* display = session->GetDataDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(session->GetDataDisplay(), display) << "player 0's display is made once";
    session->RestartDataDisplayTimers();
    EXPECT_EQ(session->GetInputStageTime(EMULATOR_PICKUP), 0u) << "no input was sent";

    auto noVideo = MakeSession(u"noServer?noaudio=1&novideo=1");
    ASSERT_FALSE(noVideo->HasError());
    EXPECT_EQ(noVideo->GetDataDisplay(), nullptr);
    noVideo->RestartDataDisplayTimers();  // nothing to restart

    // The display exists by now, so the null below comes from the lost connection. A caller should
    // therefore ask for it each time and not keep the pointer.
    session->SetConnectionError(u"N12", u"closed");
    EXPECT_EQ(session->GetDataDisplay(), nullptr);
    EXPECT_EQ(session->GetFrameStageTime(GL_BUFFER_SWAP), 0u);
    EXPECT_EQ(session->GetInputStageTime(EMULATOR_PICKUP), 0u);
}

TEST(SessionObject, EveryAccessorHasAnAnswerOnceShutDown)
{
    auto session = MakeSession(u"noServer?noaudio=1");
    ASSERT_FALSE(session->HasError());
    // Checked before Shutdown, while there is a reporting target to compare with. The average
    // loses its fraction on the way to an int.
    EXPECT_EQ(session->GetConnectionHealth(), static_cast<int>(session->GetReportingTarget()->GetHealthAverage()));
    // Without an audio target the sound controls do nothing.
    session->SetVolume(50);
    session->Mute();
    session->Unmute();
    session->Shutdown();
    // A health of -1 can be told apart from a measured average, which 0 could not.
    EXPECT_EQ(session->GetConnectionHealth(), -1);
    EXPECT_EQ(session->GetLocalPlayerCount(), 0);
    EXPECT_EQ(session->GetPlayerGamepads(0).count, 0);
    // Both settings fall back to on, the same answer an empty map gives.
    EXPECT_TRUE(session->IsShiftToggleEnabled());
    EXPECT_TRUE(session->IsInitialStartEnabled());
    EXPECT_EQ(session->GetPointerMode(), 0);
    EXPECT_FALSE(session->IsKeyUsedByGame(65));
    EXPECT_FALSE(session->GameUsesKeyboard());
    EXPECT_EQ(session->TakeKeyboardToggleRequest(), 0);
    EXPECT_EQ(session->GetDataDisplay(), nullptr);
    EXPECT_EQ(session->GetFrameStageTime(GL_BUFFER_SWAP), 0u);
    std::u16string event;
    EXPECT_FALSE(session->GetGameEvent(&event));
    EXPECT_EQ(session->ReviewSyncTimings(), session->ReviewSyncTimings()) << "the last value, unchanged";
    // These calls return nothing that could be compared. The test is that they come back at all,
    // although the targets they would work on are gone.
    session->SetInputMapperMode(1);
    session->SetInputHold();
    session->RestartDataDisplayTimers();
    session->SetTestcardImage(nullptr, 0, 0);
    session->SetVolume(50);
}

// ---- Whole sessions against the test server --------------------------------------------------

namespace {

// Gives the settings shared by the server tests; only the version differs between them. The
// address has to be the one ServerUrl writes into the session's address, or the client would not
// find the server. The RTP test changes idStyle and rtp on the returned copy.
ServerConfig SessionServerConfig(uint8_t major, uint8_t minor, uint8_t patch)
{
    ServerConfig config;
    config.bindAddress = kServerAddress;
    config.idStyle = 1;
    config.versionMajor = major;
    config.versionMinor = minor;
    config.versionPatch = patch;
    config.maxPlayers = 2;
    return config;
}

}  // namespace

TEST(SessionEndToEnd, InjectedInputReachesTheServerAtEachVersion)
{
    struct Case {
        PeerVersion version;
        size_t payloadBytes;
    };
    // The input message depends on the version the server reports: 4 bytes for 2.1.0, and 9 bytes
    // for 2.1.2 and 4.0.4.
    const Case kCases[] = {{{2, 1, 0}, 4}, {{2, 1, 2}, 9}, {{4, 0, 4}, 9}};
    for (const Case& c : kCases) {
        // The patch number is enough to tell the rows apart, as it is 0, 2 and 4.
        SCOPED_TRACE(static_cast<int>(c.version.patch));
        StreamServer server(SessionServerConfig(c.version.major, c.version.minor, c.version.patch));
        ASSERT_TRUE(server.Start());
        auto session = MakeSession(ServerUrl(server, "&noaudio=1"), u"");
        ASSERT_FALSE(session->HasError()) << WideToUTF8(session->GetErrorMessage());
        // The constructor returns before the connection is complete. Input for player 0 is
        // injected only once the client knows of a player.
        ASSERT_TRUE(WaitUntil([&] { return session->GetEngineClient()->GetPlayerCount() > 0; }));
        // Queued to the input polling thread, which hands it to the engine client.
        session->InjectInput(0, 0, 0x10, true);
        ASSERT_TRUE(server.WaitForCount(streamserver::kInput, 1, 30000));
        const Bytes payload = server.ReceivedOfType(streamserver::kInput).at(0).payload;
        ASSERT_EQ(payload.size(), c.payloadBytes);
        // Both positions are the same in the short and the long form, so one check serves all
        // versions. The byte at index 2 carries the bits that were injected.
        EXPECT_EQ(payload[0], 0x11);
        EXPECT_EQ(payload[2], 0x10);
        EXPECT_FALSE(session->CheckConnectionClosed());
    }
}

TEST(SessionEndToEnd, SessionIdentifiersComeFromTheUrlInFull)
{
    StreamServer server(SessionServerConfig(4, 0, 4));
    ASSERT_TRUE(server.Start());
    // Built by hand because ServerUrl always adds a sessionId and a userId, and the rows below
    // need addresses without them.
    const std::string address = "quorvella://play?server=" + std::string(kServerAddress) +
                                "&port=" + std::to_string(server.Port()) + "&noaudio=1&novideo=1";
    struct Case {
        std::string extra;
        const char* sessionId;
        const char* gameId;
        const char* userId;
        const char* requestId;
    };
    // The key is also accepted as sessionID. A name that is absent becomes an Unknown text, except
    // for the request, which stays empty.
    const Case kCases[] = {
        {"&sessionId=S1&userId=U1&gameId=G1&requestId=R1", "S1", "G1", "U1", "R1"},
        {"&sessionID=S2", "S2", "UnknownGameID", "UnknownUserID", ""},
        {"", "UnknownSessionID", "UnknownGameID", "UnknownUserID", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.extra);
        auto session = MakeSession(UTF8ToWide(address + c.extra));
        ASSERT_FALSE(session->HasError()) << WideToUTF8(session->GetErrorMessage());
        PageValue serverName, sessionId, gameId, userId, requestId;
        session->GetSessionIdentifiers(&serverName, &sessionId, &gameId, &userId, &requestId);
        EXPECT_EQ(serverName.Use(), kServerAddress);
        EXPECT_EQ(sessionId.Use(), c.sessionId);
        EXPECT_EQ(gameId.Use(), c.gameId);
        EXPECT_EQ(userId.Use(), c.userId);
        EXPECT_EQ(requestId.Use(), c.requestId);
        session->GetSessionIdentifiers(nullptr, nullptr, nullptr, nullptr, nullptr);  // any may be left out
    }
}

TEST(SessionEndToEnd, H264AndCeltStreamWithInputEchoedOverRtp)
{
    ServerConfig config = SessionServerConfig(4, 0, 4);
    config.rtp = true;
    config.idStyle = 0;
    StreamServer server(config);
    streamserver::LiveStreamConfig live;
    live.width = 160;
    live.height = 128;
    live.framesPerSecond = 30;
    streamserver::LiveStream stream(server, live);
    // Set before the server starts, so that no packet gets past the stream. The function keeps a
    // reference to the stream, which therefore has to exist for as long as the server may call it.
    server.SetObserver([&stream](const streamserver::ReceivedPacket& packet) { stream.OnPacket(packet); });
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(stream.Start());
    CapturingLogDestination log(CGLOG_IMPORTANT);
    {
        // The session lives in its own block and is destroyed at its end, while the server and the
        // stream are still running. The log is declared outside and catches its last lines.
        auto session = MakeSession(ServerUrl(server));
        ASSERT_FALSE(session->HasError()) << WideToUTF8(session->GetErrorMessage());
        std::vector<uint8_t> pixels;
        SessionFrameInfo info;
        // Decoded frames of the stream's size arrive (the placeholder is 1280 wide).
        ASSERT_TRUE(WaitUntil([&] {
            info = session->WaitForVideoFrame(&pixels, nullptr, 6);
            return info.width == 160 && info.frameNumber > 3;
        })) << "last frame " << info.width << "x" << info.height << " #" << info.frameNumber << ", "
            << WideToUTF8(session->GetErrorMessage()) << "\nserver: " << stream.FramesSent() << " frames, "
            << server.CountRtp(streamserver::RtpPayloadKind::EnginePacket, streamserver::kInputHistory)
            << " input histories over RTP\nclient: " << WideToUTF8(session->GetStatsJSON()) << "\nlog:\n"
            << LastLines(log, 80);
        EXPECT_EQ(info.height, 128u);
        EXPECT_GE(pixels.size(), 160u * 128u * 4u);
        // The tone is decoded and played (the dummy sound device starts).
        EXPECT_TRUE(WaitUntil([&] { return session->IsReadyToStart(); }));
        EXPECT_EQ(session->GetEngineClient()->GetConnectionProtocol(), CG_PROTOCOL_RTP);
        // No audio datagram overtook its set-up, and the frames took one road
        // (frames on both reach a busy client out of order).
        EXPECT_FALSE(log.Contains("Could not find an audio decoder")) << LastLines(log, 40);
        // Waits for more than ten audio frames first, since the check that one of the two counts
        // is 0 would also hold if no sound had been sent.
        ASSERT_TRUE(WaitUntil([&] { return stream.AudioFramesOverTcp() + stream.AudioFramesOverRtp() > 10; }));
        EXPECT_TRUE(stream.AudioFramesOverTcp() == 0 || stream.AudioFramesOverRtp() == 0)
            << stream.AudioFramesOverTcp() << " over TCP, " << stream.AudioFramesOverRtp() << " over RTP";
        EXPECT_FALSE(log.Contains("Audio frame number bad")) << LastLines(log, 40);

        // Input comes back in the picture's echo: over TCP until the client's
        // side of the RTP handshake is done, then as input history over RTP.
        ASSERT_TRUE(server.WaitForHandshake(30000));
        // Each round presses and releases the same bit and waits for the echo of both, so a change
        // is seen to arrive before the next one is made. A round that gets no echo in time gives
        // false, and the whole round is tried again until the server has counted an input history
        // over RTP.
        ASSERT_TRUE(WaitUntil([&] {
            session->InjectInput(0, 0, 0x8, true);
            if (!WaitUntil([&] { return stream.Echo().joystick == 0x8; }, 5000))
                return false;
            session->InjectInput(0, 0, 0x8, false);
            if (!WaitUntil([&] { return stream.Echo().joystick == 0; }, 5000))
                return false;
            return server.CountRtp(streamserver::RtpPayloadKind::EnginePacket, streamserver::kInputHistory) > 0;
        }));
        // Counted only after input is known to travel over RTP, because the rounds above may have
        // sent some over TCP. From here on the number must not grow.
        const size_t tcpInputs = server.CountOf(streamserver::kInput);
        session->InjectInput(0, 0, 0x1, true);
        ASSERT_TRUE(WaitUntil([&] { return stream.Echo().joystick == 0x1; }));
        EXPECT_EQ(server.CountOf(streamserver::kInput), tcpInputs) << "no INPUT over TCP once RTP is up";

        const std::string stats = WideToUTF8(session->GetStatsJSON());
        EXPECT_NE(stats.find("\"ConnectionType\": \"1\""), std::string::npos) << stats;
    }
    // Both are stopped while both still exist. The stream was declared after the server and is
    // destroyed first, and the server's observer refers to it.
    stream.Stop();
    server.Stop();
}

TEST(SessionEndToEnd, NoFrameForTenSecondsEndsWithN14UnlessPaused)
{
    StreamServer server(SessionServerConfig(4, 0, 4));
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* name;
        bool paused;
        bool malformed;  // the server sends only what the client refuses meanwhile
        const char16_t* code;
        const char16_t* message;
    };
    // One server serves the three sessions in turn. The last row has the same code as the first,
    // but its message adds that data did arrive and was refused.
    const Case kCases[] = {
        {"silent", false, false, u"N14", u"Too long since we received anything from the server"},
        {"paused", true, false, u"", u""},
        {"malformed only", false, true, u"N14",
         u"Too long since we received anything from the server: only malformed data received"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto session = MakeSession(ServerUrl(server, "&noaudio=1"));
        ASSERT_FALSE(session->HasError());
        sessiontest::TestClock clock(500000);
        // From here on time moves only when the test advances it, so ten seconds pass at once and
        // the limit can be hit to the millisecond.
        session->TimeProvider().Override(&clock);
        ASSERT_TRUE(WaitUntil([&] { return session->GetEngineClient()->IsConnected(); }));
        session->WaitForVideoFrame(nullptr, nullptr, 6);  // the placeholder, or a clock reset
        // After this second wait the silence is measured from the test clock's 500000, which is
        // what the two steps below rely on.
        session->WaitForVideoFrame(nullptr, nullptr, 6);
        if (c.paused)
            session->PauseGame();
        // As in the client, whose event-hub destination takes warnings: a
        // packet counts as malformed by its warning line.
        CapturingLogDestination warnings(CGLOG_WARNING);
        if (c.malformed) {
            server.Send(streamserver::kVideoSetup, {1, 2});  // shorter than its fixed part
            // The bad packet has to be counted before the clock moves, or the session would end
            // with the message for plain silence.
            ASSERT_TRUE(WaitUntil([&] { return session->GetEngineClient()->GetMalformedPacketCount() > 0; }));
        }
        // Exactly 10000 ms, at 510000 on the clock, is still allowed. The one millisecond more
        // that follows ends the session, unless it is paused.
        clock.Advance(10000);
        session->WaitForVideoFrame(nullptr, nullptr, 6);
        EXPECT_FALSE(session->HasError());
        clock.Advance(1);
        session->WaitForVideoFrame(nullptr, nullptr, 6);
        EXPECT_EQ(session->GetErrorCode(), c.code);
        if (*c.code) {
            EXPECT_EQ(WideToUTF8(session->GetErrorMessage()), WideToUTF8(c.message));
        }
        // A later ending does not replace the first.
        session->SetConnectionError(u"TO1", u"the scene's own time-out");
        // The paused session had no error so far, so this is its first and is taken. The other two
        // keep N14.
        EXPECT_EQ(session->GetErrorCode(), c.paused ? u"TO1" : u"N14");
        // The session is stopped before its clock is taken away. The clock is declared after the
        // session and is destroyed before it, so the override must not remain set at the end of
        // the round.
        session->Shutdown();
        session->TimeProvider().Override(nullptr);
    }
}

TEST(SessionEndToEnd, PauseSaveAndGameEventRoundTrips)
{
    StreamServer server(SessionServerConfig(4, 0, 4));
    ASSERT_TRUE(server.Start());
    auto session = MakeSession(ServerUrl(server, "&noaudio=1"));
    ASSERT_FALSE(session->HasError());
    ASSERT_TRUE(WaitUntil([&] { return session->GetEngineClient()->IsConnected(); }));
    session->EnablePauseControl();

    session->PauseGame();
    ASSERT_TRUE(server.WaitForCount(streamserver::kPauseControl, 1, 30000));
    // The second byte is 1 for a pause and 0 for the resume at the end of the test.
    EXPECT_EQ(server.ReceivedOfType(streamserver::kPauseControl).at(0).payload, (Bytes{0, 1}));
    // The session counts as paused as soon as the request is made: the server's confirmation is
    // sent only in the next step and is noted separately by the reporting target.
    EXPECT_TRUE(session->IsGamePaused());
    ASSERT_TRUE(server.Send(streamserver::kPauseConfirm, {1}));
    ASSERT_TRUE(WaitUntil([&] { return session->GetReportingTarget()->HasServerPauseState(); }));

    EXPECT_TRUE(session->SendSaveRequest(u"{\"slot\":1}", 0));
    ASSERT_TRUE(server.WaitForCount(streamserver::kSave, 1, 30000));
    // The third byte, 4, is the length of the text that follows the four bytes in front.
    ASSERT_TRUE(server.Send(streamserver::kSaveResponse, {1, 0, 4, 0, 'f', 'u', 'l', 'l'}));
    ASSERT_TRUE(WaitUntil([&] { return session->GetLastSaveResult() == u"full"; }));

    // One event split over two packets, with the length of each part in its first byte: 2 for "hi"
    // and 1 for "!". GetGameEvent must stay false until the second part has come, and then give
    // the joined text once.
    ASSERT_TRUE(server.Send(streamserver::kGameEvent, {2, 0, 0, 0, 'h', 'i'}));
    ASSERT_TRUE(server.Send(streamserver::kGameEvent, {1, 0, 1, 0, '!'}));
    std::u16string event;
    ASSERT_TRUE(WaitUntil([&] { return session->GetGameEvent(&event); }));
    EXPECT_EQ(event, u"hi!");

    session->ResumeGame(0);
    // The server's count includes the pause from the start of the test, so the resume is the
    // second message, at index 1.
    ASSERT_TRUE(server.WaitForCount(streamserver::kPauseControl, 2, 30000));
    EXPECT_EQ(server.ReceivedOfType(streamserver::kPauseControl).at(1).payload, (Bytes{0, 0}));
    EXPECT_FALSE(session->IsGamePaused());
}

TEST(SessionEndToEnd, EndingsN12AndN17)
{
    {
        StreamServer server(SessionServerConfig(4, 0, 4));
        ASSERT_TRUE(server.Start());
        auto session = MakeSession(ServerUrl(server, "&noaudio=1"));
        ASSERT_FALSE(session->HasError());
        ASSERT_TRUE(WaitUntil([&] { return session->GetEngineClient()->IsConnected(); }));
        server.CloseClient();
        // Polled because the client learns of the closed connection a little later, and the code
        // is read only after this answer is true.
        ASSERT_TRUE(WaitUntil([&] { return session->CheckConnectionClosed(); }));
        EXPECT_EQ(session->GetErrorCode(), u"N12");
    }
    {
        // A port nobody listens on: the session ends instead of retrying for ever.
        StreamServer server(SessionServerConfig(4, 0, 4));
        // Starting and stopping a server gives a port number that was free a moment ago, so nobody
        // is expected to answer on it.
        ASSERT_TRUE(server.Start());
        const uint16_t port = server.Port();
        server.Stop();
        auto session = MakeSession(UTF8ToWide("quorvella://x?server=127.0.0.2&port=" + std::to_string(port) +
                                              "&noaudio=1"));
        // An address that is well formed passes the set-up even when nobody answers, because the
        // connection is made after the constructor returns. The failure shows up later as N17,
        // where an unusable address would have given N10 at once.
        ASSERT_FALSE(session->HasError());
        ASSERT_TRUE(WaitUntil([&] { return session->CheckConnectionClosed(); }));
        EXPECT_EQ(session->GetErrorCode(), u"N17");
    }
}
