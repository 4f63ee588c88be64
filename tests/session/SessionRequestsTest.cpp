// The engine client's save requests and answers, pause and resume with the
// server's confirmations, and game events in pieces.
#include <gtest/gtest.h>

#include <algorithm>

#include "ClientTestSupport.h"
#include "core/text/StringUtils.h"
#include "support/CapturingLogDestination.h"

using namespace clienttest;
using sessiontest::TestClock;
using streamserver::ServerConfig;
using streamserver::StreamServer;

namespace {

// The results live in globals because the callback is installed as a plain function, which has no
// object to store them in. The mutex lets it be called from a thread other than the test's.
std::mutex g_saveMutex;
std::vector<std::pair<bool, std::u16string>> g_saveResults;

void RecordSaveResult(bool ok, const std::u16string& text)
{
    std::lock_guard<std::mutex> lock(g_saveMutex);
    g_saveResults.emplace_back(ok, text);
}

std::vector<std::pair<bool, std::u16string>> TakeSaveResults()
{
    std::lock_guard<std::mutex> lock(g_saveMutex);
    // Returns the list and empties it under one lock, so each call yields the answers since the
    // previous call and none is lost in between.
    return std::exchange(g_saveResults, {});
}

// An input base that records the pause requests it is given.
class PauseRecorder final : public CCGInputBase {
public:
    PauseRecorder() : CCGInputBase(nullptr) {}
    void SetPaused(int player, bool paused) override
    {
        // The request is noted before the base class handles it, so the recording adds to the
        // normal behaviour and does not replace it.
        requests.push_back(paused);
        CCGInputBase::SetPaused(player, paused);
    }
    void Dispatch(int, uint32_t, float, bool) override {}
    void DispatchButton(int, uint32_t, bool) override {}
    void DispatchSignal(int, uint32_t, float, bool) override {}
    std::vector<bool> requests;
};

// Calls the handler directly, without the router's check for short payloads, so the handlers' own
// checks are exercised. The header length is the real payload size; a type not listed gives 0.
int Send(CCGEngineClient& client, uint16_t type, const Bytes& payload)
{
    const CGNetHeader header{type, static_cast<uint32_t>(payload.size())};
    switch (type) {
    case CG_PACKET_SAVE_RESPONSE: return client.ProcessSaveResponse(nullptr, header, payload.data());
    case CG_PACKET_PAUSE_CONFIRM: return client.ProcessPauseConfirm(nullptr, header, payload.data());
    case CG_PACKET_GAME_EVENT: return client.ProcessGameEvent(nullptr, header, payload.data());
    default: return 0;
    }
}

// The piece starts with a 16-bit text length, low byte first, then the last-piece flag and the
// player. A claimedLength of 0 or more replaces the true length: "abc" with 20 makes a 7-byte
// payload that claims 20 bytes of text.
Bytes GameEventPiece(const std::string& text, bool last, uint8_t player, int claimedLength = -1)
{
    const uint16_t n = static_cast<uint16_t>(claimedLength < 0 ? text.size() : claimedLength);
    // Sized once: GCC 12's optimiser misreads an insert after a short list
    // as a write past it (-Warray-bounds).
    Bytes payload(4 + text.size(), 0);
    payload[0] = static_cast<uint8_t>(n);
    payload[1] = static_cast<uint8_t>(n >> 8);
    payload[2] = static_cast<uint8_t>(last ? 1 : 0);
    payload[3] = player;
    std::copy(text.begin(), text.end(), payload.begin() + 4);
    return payload;
}

}  // namespace

TEST(SaveRequests, TextLengthLimitAndPlayerChecks)
{
    ServerConfig config;
    config.bindAddress = kServerAddress;
    StreamServer server(config);
    ASSERT_TRUE(server.Start());
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Address().c_str()));
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));

    struct Case {
        int player;
        size_t length;
        bool sent;
        const char* result;
    };
    // 1407 characters, 7 bytes of save fields and 6 of packet header make 1420, the largest
    // request that goes out. Players 4 and -1 lie just outside the valid range, and an empty text
    // is allowed.
    const Case kCases[] = {
        {2, 1407, true, ""},  // 1420 bytes with the header
        {0, 1408, false, "Save request too long"},
        {4, 10, false, "Invalid player"},
        {-1, 10, false, "Invalid player"},
        {0, 0, true, ""},
    };
    size_t expectedSent = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'j');
        EXPECT_EQ(client.SendSaveRequest(c.player, text), c.sent);
        // An accepted request also clears the text of an earlier refusal: the last case expects an
        // empty result although the one before it ended with "Invalid player".
        EXPECT_EQ(client.GetLastSaveResult(), c.result);
        EXPECT_EQ(client.IsSavePending(), c.sent);
        if (!c.sent)
            continue;
        ++expectedSent;
        // Waits for the running total and not for any save, so that back() below is this case's
        // request and not the one before it.
        ASSERT_TRUE(server.WaitForCount(streamserver::kSave, expectedSent, 30000));
        const Bytes payload = server.ReceivedOfType(streamserver::kSave).back().payload;
        ASSERT_EQ(payload.size(), 7 + c.length);
        // The text length is written low byte first: 1407 is 0x057F, so its two bytes are 7F 05.
        EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 7),
                  (Bytes{1, 0, 0, 0, static_cast<uint8_t>(c.player), static_cast<uint8_t>(c.length & 0xFF),
                         static_cast<uint8_t>(c.length >> 8)}));
        EXPECT_EQ(std::string(payload.begin() + 7, payload.end()), text);
    }
    EXPECT_FALSE(server.FramingError());
}

TEST(SaveRequests, ARequestThatCannotGoOutIsNotLeftPending)
{
    TestClient client;  // no connection record
    EXPECT_FALSE(client.SendSaveRequest(0, "{}"));
    // The pending flag has to be cleared when sending fails. If it stayed set, a later answer
    // nobody asked for would be taken as the reply, since an answer is accepted only while a save
    // is pending.
    EXPECT_FALSE(client.IsSavePending());
    EXPECT_EQ(client.GetLastSaveResult(), "Network error");
}

TEST(SaveRequests, AnswersReachTheCallback)
{
    struct Case {
        const char* name;
        Bytes payload;
        bool success;
        std::u16string text;
    };
    // The first byte is the result, and a failure has a 16-bit text length at offset 2. In "disk
    // full" it is 9 and nine bytes follow. The next case claims 10 but carries 8, so the generic
    // text is used instead of a partial one.
    const Case kCases[] = {
        {"success", {0}, true, u""},
        {"failure with text", {1, 0, 9, 0, 'd', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l'}, false, u"disk full"},
        {"failure shorter than its text", {1, 0, 10, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, false,
         u"Unknown error"},
        {"failure without its length", {1, 0}, false, u"Unknown error"},
        {"unknown result", {7}, false, u"Unrecognised response from server"},
        {"empty payload", {}, false, u"Unrecognised response from server"},
    };
    TestClient client;
    client.LinkIdleRecord();
    client.SetSaveResultCallback(&RecordSaveResult);
    // Empties the shared list, so results left by another test cannot be counted here.
    TakeSaveResults();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Sets the flag without sending a request. It is needed in each round because an answer,
        // even an unrecognised one, clears it.
        client.SetSavePending(true);
        EXPECT_EQ(Send(client, CG_PACKET_SAVE_RESPONSE, c.payload), 1);
        EXPECT_FALSE(client.IsSavePending());
        const auto results = TakeSaveResults();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].first, c.success);
        EXPECT_EQ(results[0].second, c.text);
        // The last result is kept as UTF-8 while the callback receives UTF-16, so it is converted
        // before comparing.
        EXPECT_EQ(UTF8ToWide(client.GetLastSaveResult()), c.text);
    }
    // A server's answers to no request reach neither the page nor the last result.
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("unrequested ") + c.name);
        CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
        EXPECT_EQ(Send(client, CG_PACKET_SAVE_RESPONSE, c.payload), 1);
        EXPECT_TRUE(TakeSaveResults().empty());
        // The last result must still be the one left by the final case of the first loop,
        // whichever answer is sent now.
        EXPECT_EQ(UTF8ToWide(client.GetLastSaveResult()), kCases[std::size(kCases) - 1].text);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"CG_PACKET_SAVE_RESPONSE: no save was asked for; dropped"});
    }
    client.SetSaveResultCallback(nullptr);
}

TEST(PauseRequests, PauseAndResumeFollowTheServersState)
{
    // The client and the reporting object share this clock. It moves only by hand, so each Advance
    // gives the confirmation that follows a later time than the change before it.
    TestClock clock;
    CCGReportingBase reporting;
    reporting.SetTimeProvider(&clock);
    PauseRecorder input;
    TestClient client({.reporting = &reporting, .input = &input});
    client.SetTimeProvider(&clock);

    client.PauseGame();
    // PauseGame reaches the input base through SetPaused, so the recorder's list shows each pause
    // or resume that was passed on.
    EXPECT_EQ(input.requests, (std::vector<bool>{true}));
    EXPECT_TRUE(reporting.GetClientPauseState());

    // Without pause control, confirmations change nothing.
    clock.Advance(10);
    EXPECT_EQ(Send(client, CG_PACKET_PAUSE_CONFIRM, {0}), 1);
    EXPECT_FALSE(reporting.HasServerPauseState());
    EXPECT_EQ(input.requests.size(), 1u);

    // From here on, confirmations are recorded as the server's state and compared with what the
    // client wants.
    client.EnablePauseControl();
    // The server answers "running": the client's pause is applied (and sent) again.
    EXPECT_EQ(Send(client, CG_PACKET_PAUSE_CONFIRM, {0}), 1);
    EXPECT_EQ(input.requests, (std::vector<bool>{true, true}));
    // The server answers "paused": in step, nothing more.
    clock.Advance(10);
    Send(client, CG_PACKET_PAUSE_CONFIRM, {1});
    EXPECT_EQ(input.requests.size(), 2u);
    // A pause while the server says it is paused is not sent.
    client.PauseGame();
    EXPECT_EQ(input.requests.size(), 2u);

    // The client is paused and the server's last word was "paused", so this resume is a real
    // change and is passed on.
    client.ResumeGame(0);
    EXPECT_EQ(input.requests.back(), false);
    EXPECT_FALSE(reporting.GetClientPauseState());
    clock.Advance(10);
    Send(client, CG_PACKET_PAUSE_CONFIRM, {0});
    // The server runs and has said so since: a resume request is ignored.
    const size_t before = input.requests.size();
    client.ResumeGame(0);
    EXPECT_EQ(input.requests.size(), before);
}

TEST(PauseRequests, AServerThatKeepsDisagreeingCannotCauseAReapplyLoop)
{
    TestClock clock;
    CCGReportingBase reporting;
    reporting.SetTimeProvider(&clock);
    PauseRecorder input;
    TestClient client({.reporting = &reporting, .input = &input});
    client.SetTimeProvider(&clock);
    client.EnablePauseControl();
    client.PauseGame();
    // Removes the original pause from the list, so only re-sends are counted below.
    input.requests.clear();

    // A burst of "running" confirmations: one re-send per interval.
    for (int i = 0; i < 50; ++i) {
        clock.Advance(10);
        Send(client, CG_PACKET_PAUSE_CONFIRM, {0});
    }
    // The burst spans 500 ms. The first confirmation triggers the re-send and the other 49, over
    // the next 490 ms, do not, so this check needs kPauseReapplyMinMs to be more than 490.
    EXPECT_EQ(input.requests.size(), 1u);
    // A full interval after the burst, the next disagreeing answer may trigger a second re-send.
    clock.Advance(CCGEngineClient::kPauseReapplyMinMs);
    Send(client, CG_PACKET_PAUSE_CONFIRM, {0});
    EXPECT_EQ(input.requests.size(), 2u);
}

TEST(GameEvents, PiecesOfEachPlayerAreJoinedAndReportedOnce)
{
    CCGReportingBase reporting;
    TestClient client({.reporting = &reporting});
    int player = -1;
    std::string text;

    EXPECT_EQ(Send(client, CG_PACKET_GAME_EVENT, GameEventPiece("abc", false, 1)), 1);
    // Player 2's piece arrives between the two of player 1. Each player has a separate buffer, so
    // the results are "abcde" and "zz!" and not a mixture.
    EXPECT_EQ(Send(client, CG_PACKET_GAME_EVENT, GameEventPiece("zz", false, 2)), 1);
    EXPECT_FALSE(reporting.PopGameEvent(&player, &text));
    EXPECT_EQ(Send(client, CG_PACKET_GAME_EVENT, GameEventPiece("de", true, 1)), 1);
    ASSERT_TRUE(reporting.PopGameEvent(&player, &text));
    EXPECT_EQ(player, 1);
    EXPECT_EQ(text, "abcde");
    // Popping removes the event, so the same text is not handed out twice.
    EXPECT_FALSE(reporting.PopGameEvent(&player, &text));
    EXPECT_EQ(Send(client, CG_PACKET_GAME_EVENT, GameEventPiece("!", true, 2)), 1);
    ASSERT_TRUE(reporting.PopGameEvent(&player, &text));
    EXPECT_EQ(player, 2);
    EXPECT_EQ(text, "zz!");
    // A player's next event starts afresh.
    Send(client, CG_PACKET_GAME_EVENT, GameEventPiece("x", true, 1));
    ASSERT_TRUE(reporting.PopGameEvent(&player, &text));
    // Finishing an event empties the player's buffer; otherwise this would read "abcdex".
    EXPECT_EQ(text, "x");
}

TEST(GameEvents, MalformedPiecesAreDroppedWithoutReadingPastThePayload)
{
    CapturingLogDestination log;
    CCGReportingBase reporting;
    TestClient client({.reporting = &reporting});
    int player;
    std::string text;
    // Claims 20 bytes, carries 3.
    EXPECT_EQ(Send(client, CG_PACKET_GAME_EVENT, GameEventPiece("abc", true, 0, 20)), 0);
    // Three bytes cannot hold the 4-byte head. The handler refuses this itself, as Send does not
    // pass through the router.
    EXPECT_EQ(Send(client, CG_PACKET_GAME_EVENT, Bytes{1, 0, 1}), 0);
    EXPECT_FALSE(reporting.PopGameEvent(&player, &text));
    // The router drops payloads too short for the client's rows before any handler.
    struct Short {
        uint16_t type;
        Bytes payload;
        const char* line;
    };
    const Short kShort[] = {
        {CG_PACKET_GAME_EVENT, {1, 0, 1}, "CG_PACKET_GAME_EVENT: payload of 3 bytes is shorter than 4; dropped"},
        {CG_PACKET_SAVE_RESPONSE, {}, "CG_PACKET_SAVE_RESPONSE: payload of 0 bytes is shorter than 1; dropped"},
        {CG_PACKET_PAUSE_CONFIRM, {}, "CG_PACKET_PAUSE_CONFIRM: payload of 0 bytes is shorter than 1; dropped"},
    };
    for (const Short& c : kShort) {
        SCOPED_TRACE(c.line);
        const CGNetHeader header{c.type, static_cast<uint32_t>(c.payload.size())};
        // An empty payload is passed as a null pointer, so the length has to be checked before any
        // byte is read.
        EXPECT_EQ(client.ProcessReceivePacket(nullptr, header, c.payload.empty() ? nullptr : c.payload.data(), 0), 0);
        EXPECT_TRUE(log.Contains(c.line));
    }
    // Logged for the first piece of this test, whose payload is 4 + 3 = 7 bytes although it claims
    // 20 bytes of text.
    EXPECT_TRUE(log.Contains("runs past its 7-byte payload"));
    // A server that never ends an event cannot grow it without bound.
    const std::string piece(1000, 'p');
    // Because the test is <=, the pieces sent add up to more than the limit, whatever its value.
    // With a limit of 2500, for example, three pieces or 3000 bytes would go out.
    for (size_t sent = 0; sent <= CCGEngineClient::kMaxGameEventBytes; sent += piece.size())
        Send(client, CG_PACKET_GAME_EVENT, GameEventPiece(piece, false, 3));
    EXPECT_TRUE(log.Contains("exceeds"));
    // The player is not blocked after the overflow: a final piece is still accepted and gives an
    // event whose text stays below the limit.
    EXPECT_EQ(Send(client, CG_PACKET_GAME_EVENT, GameEventPiece("end", true, 3)), 1);
    ASSERT_TRUE(reporting.PopGameEvent(&player, &text));
    EXPECT_LT(text.size(), CCGEngineClient::kMaxGameEventBytes);
}
