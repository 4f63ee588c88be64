// The input history's records, its cap and its re-send schedule, without a
// connection: the send is a recorder.
#include "session/client/CInputHistory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Stands in for the connection. It keeps a copy of each payload in order and reports success, so
// the number of entries is the number of sends.
struct HistorySends {
    std::vector<std::vector<uint8_t>> payloads;
    bool operator()(const CGNetHeader& header, const uint8_t* payload)
    {
        EXPECT_EQ(header.type, CG_PACKET_INPUT_HISTORY);
        payloads.emplace_back(payload, payload + header.length);
        return true;
    }
};

// Builds a record as the history stores it: sequence number and length, both 16 bits with the low
// byte first, then the data. Record(1, {4, 5, 6}) gives 01 00 03 00 04 05 06.
std::vector<uint8_t> Record(uint16_t sequence, std::vector<uint8_t> bytes)
{
    std::vector<uint8_t> record{static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8),
                                static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)};
    record.insert(record.end(), bytes.begin(), bytes.end());
    return record;
}

}  // namespace

TEST(InputHistory, EachInputIsSentWithTheNewestRecordsThatFit)
{
    // Room for two records of 4 + 3 bytes, not three.
    CInputHistory history(14);
    HistorySends sent;
    // Refers to the recorder instead of being it, so the payloads land in sent even if the
    // callable is copied on the way.
    auto send = [&](const CGNetHeader& h, const uint8_t* p) { return sent(h, p); };
    const std::vector<uint8_t> a{1, 2, 3}, b{4, 5, 6}, c{7, 8, 9};
    // The third argument is the input index and the fourth the time. The record's sequence number
    // is separate from the index: it starts at 0 here although the index is 10.
    history.AddAndSend(a.data(), 3, 10, 100, send);
    history.AddAndSend(b.data(), 3, 11, 100, send);
    history.AddAndSend(c.data(), 3, 12, 100, send);
    ASSERT_EQ(sent.payloads.size(), 3u);
    EXPECT_EQ(sent.payloads[0], Record(0, a));
    std::vector<uint8_t> ab = Record(0, a), bc = Record(1, b);
    ab.insert(ab.end(), bc.begin(), bc.end());
    EXPECT_EQ(sent.payloads[1], ab);
    // Three records would take 21 bytes against a cap of 14, so record 0 goes. The other two keep
    // their sequence numbers 1 and 2.
    std::vector<uint8_t> newest = Record(1, b), cRecord = Record(2, c);
    newest.insert(newest.end(), cRecord.begin(), cRecord.end());
    EXPECT_EQ(sent.payloads[2], newest);  // the oldest went
    EXPECT_EQ(history.Payload(), newest);
}

// The history goes out at 1000. At 1001 it has been out for 1 ms, so the next re-send is 2 ms
// later at 1003. There it has been out for 3 ms, which gives 1009, and 9 ms then give 1027.
TEST(InputHistory, ResendsSpreadOutUntilTheNewestInputIsPickedUp)
{
    CInputHistory history(1294);
    HistorySends sent;
    auto send = [&](const CGNetHeader& h, const uint8_t* p) { return sent(h, p); };
    bool pickedUp = false;
    uint16_t asked = 0;
    // Also notes which index the history asks about, which has to be the 7 given with the input.
    auto picked = [&](uint16_t index) {
        asked = index;
        return pickedUp;
    };
    const std::vector<uint8_t> input{1, 2};
    history.AddAndSend(input.data(), 2, 7, 1000, send);
    struct Step {
        uint32_t now;
        size_t sends;  // in all, after the tick
        uint32_t nextResend;
    };
    // Each re-send waits twice as long as the history has been out.
    const Step kSteps[] = {
        {1000, 1, 1001},  // not yet due
        {1001, 2, 1003},  // 1 ms after the input
        {1002, 2, 1003},
        {1003, 3, 1009},
        {1009, 4, 1027},
        {1010, 4, 1027},
    };
    // The steps share one history, so their order matters: each due time comes from the re-send
    // before it.
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.now);
        history.Tick(s.now, picked, send);
        EXPECT_EQ(sent.payloads.size(), s.sends);
        EXPECT_EQ(history.NextResend(), s.nextResend);
    }
    EXPECT_EQ(asked, 7);
    pickedUp = true;
    // A re-send is due at exactly this time, but the pickup is looked at first. The history is
    // emptied and the count stays at 4.
    history.Tick(1027, picked, send);
    EXPECT_EQ(sent.payloads.size(), 4u);
    EXPECT_TRUE(history.Payload().empty());
    EXPECT_FALSE(history.Send(send));
}

// An index of 0 marks a record that has none. It must not replace the 9 before it, or the history
// would wait for a pickup of index 0.
TEST(InputHistory, ARecordWithoutAnIndexKeepsThePreviousOnesPickup)
{
    CInputHistory history(1294);
    HistorySends sent;
    auto send = [&](const CGNetHeader& h, const uint8_t* p) { return sent(h, p); };
    const std::vector<uint8_t> input{1};
    history.AddAndSend(input.data(), 1, 9, 0, send);
    history.AddAndSend(input.data(), 1, 0, 0, send);  // an input-map chunk
    uint16_t asked = 0;
    history.Tick(1, [&](uint16_t index) { asked = index; return false; }, send);
    EXPECT_EQ(asked, 9);
}

// The cap of 5 may be reached but not passed: 2 + 3 bytes stay. One more byte makes 6, so the
// oldest record of 2 bytes goes and 4 are left.
TEST(InputRecordList, TheOldestRecordsGoOnceTheTotalPassesTheCap)
{
    CInputRecordList list(5);
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    list.Add(bytes, 2);
    list.Add(bytes + 2, 3);
    EXPECT_EQ(list.TotalBytes(), 5u);
    list.Add(bytes + 5, 1);
    EXPECT_EQ(list.TotalBytes(), 4u);
    EXPECT_EQ(list.Joined(), (std::vector<uint8_t>{3, 4, 5, 6}));
    list.Add(bytes, 6);  // a record larger than the cap takes everything with it
    EXPECT_EQ(list.TotalBytes(), 0u);
    EXPECT_TRUE(list.Joined().empty());
}
