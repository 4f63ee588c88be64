// The session statistics JSON: the golden text of a client with nothing
// connected, placeholder expansion rules, and what a request resets.
#include <gtest/gtest.h>

#include <thread>

#include "ClientTestSupport.h"
#include "core/text/json11.h"

using namespace clienttest;
using sessiontest::TestClock;

namespace {

// Parses the whole text again for each key. A syntax error fails the test without stopping it. A
// missing key, or a value that is not a JSON string, comes back as an empty string, so numbers
// have to be quoted in the JSON for this to read them.
std::string Field(const std::string& json, const std::string& key)
{
    std::string error;
    const json11::Json parsed = json11::Json::parse(json, error);
    EXPECT_TRUE(error.empty()) << error;
    return parsed[key].string_value();
}

}  // namespace

TEST(StatsJson, GoldenTextWithNothingConnected)
{
    TestClock clock(1234567);
    TestClient client;
    // With no input sent, the clock's 1234567 is what LastInputTime shows, so a fixed clock is
    // needed for a fixed text.
    client.SetTimeProvider(&clock);
    const std::string expected =
        "{\"BandwidthIn\": \"0.000 Mbps (0.000 MBps)\",\"VidFPSAvg\": \"0.0\",\"VidFPSMin\": \"0.0\","
        "\"VidFPSMax\": \"0.0\",\"VidEfficiency\": \"0.00\",\"VidDecodeFPSAvg\": \"0\",\"VidDecodeFPSMin\": \"0\","
        "\"VidDecodeFPSMax\": \"0\",\"VidDecodeEfficiency\": \"0.00\",\"AudFPSAvg\": \"0\",\"AudFPSMin\": \"0\","
        "\"AudFPSMax\": \"0\",\"PingLast\": \"0\",\"PingAverage\": \"0\",\"PingMin\": \"0\",\"PingMax\": \"0\","
        "\"PacketsReceived\": \"0\",\"PacketsLost\": \"0\",\"Burstiness\": \"0\","
        "\"ConnectionLast\": \"Reporting disabled\",\"ConnectionAvg\": \"Reporting disabled\","
        "\"ConnectionMin\": \"Reporting disabled\",\"ConnectionMax\": \"Reporting disabled\","
        "\"ConnectionType\": \"0\",\"LastInputTime\": \"1234567\",\"VideoLagAvg\": \"0\",\"VideoLagMin\": \"0\","
        "\"VideoLagMax\": \"0\",\"InputLagAvg\": \"0\",\"InputLagMin\": \"0\",\"InputLagMax\": \"0\","
        "\"AudBytesIn\": \"0\",\"VidBytesIn\": \"0\"}";
    // Compares character for character, so key order, spacing and the decimals of each value are
    // all part of the contract.
    EXPECT_EQ(client.GetStatsJSON(), expected);
    std::string error;
    const json11::Json parsed = json11::Json::parse(expected, error);
    // Checks the golden text itself, not the client. Text that fails to parse yields no items, and
    // a repeated key would collapse into one, so 33 also shows that the keys are distinct.
    EXPECT_EQ(parsed.object_items().size(), 33u);
}

TEST(StatsJson, ExpansionRules)
{
    TestClock clock(5000);
    TestClient client;
    client.SetTimeProvider(&clock);
    // The first argument feeds the video lag and the second the input lag. The two calls give
    // input lags of 17.0 and 17.5: mean 17.25, maximum 17.50, while the video mean stays 17.
    client.AddLagSamples(17.0f, 17.0f, 17.0f);
    client.AddLagSamples(17.0f, 17.5f, 17.0f);
    struct Case {
        const char* text;
        const char* expanded;
    };
    // Repeated placeholders are each replaced and unknown ones stay as written. In the
    // doubled-percent case only the inner pair is consumed, leaving one percent sign on either
    // side of the 0.
    const Case kCases[] = {
        {"no placeholders at all", "no placeholders at all"},
        {"%VIDEOLAGAVG%/%VIDEOLAGAVG%", "17/17"},
        {"%INPUTLAGAVG% %INPUTLAGMAX%", "17.25 17.50"},
        {"%UNKNOWN% stays", "%UNKNOWN% stays"},
        {"%%LASTPING%%", "%0%"},
        {"%CONNECTIONTYPE% %MYVERSION% %SERVERVERSION%", "TCP 4.0.0 None reported."},
        {"%PACKETSLOSTPERCENT% %ROLLAVGVIDPKTQUEUEDELTA% %FRAMEGENFPS%", "0.000 0.000 0.000"},
        {"%BANDWIDTHCOST%", "0.000 / hr"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(client.ExpandStatsText(c.text), c.expanded);
    }
}

TEST(StatsJson, EachRequestClosesAPeriod)
{
    TestClock clock(5000);
    // Declared before the client, which is handed its address, so it is destroyed after the
    // client.
    CCGReportingBase reporting;
    TestClient client({.reporting = &reporting});
    client.SetTimeProvider(&clock);
    client.AddReceivedPackets(10);
    client.AddPacketLoss(2);
    client.AddLagSamples(30.0f, 40.0f, 5.0f);
    reporting.AddHealthSample(3);

    // Kept in a variable because the call itself ends the period: asking again for each field
    // would read later, emptied periods.
    const std::string first = client.GetStatsJSON();
    EXPECT_EQ(Field(first, "PacketsReceived"), "10");
    EXPECT_EQ(Field(first, "PacketsLost"), "2");
    EXPECT_EQ(Field(first, "VideoLagAvg"), "30");
    EXPECT_EQ(Field(first, "ConnectionLast"), "3");

    client.AddReceivedPackets(4);
    const std::string second = client.GetStatsJSON();
    // Only the 4 packets added since the first request count here, not 14.
    EXPECT_EQ(Field(second, "PacketsReceived"), "4");
    EXPECT_EQ(Field(second, "PacketsLost"), "0");
    EXPECT_EQ(Field(second, "VideoLagAvg"), "0");
    // The health history was emptied: the reporting target reads an empty
    // window as last 0, maximum 0, and mean and minimum 4 (Excellent).
    EXPECT_EQ(Field(second, "ConnectionLast"), "0");
    EXPECT_EQ(Field(second, "ConnectionAvg"), "4");
    EXPECT_EQ(Field(second, "ConnectionMax"), "0");
    // The totals keep counting from the start.
    EXPECT_EQ(client.ExpandStatsText("%PACKETSRECEIVED% %PACKETSLOST%"), "14 2");
    // A resume request closes a period too.
    client.AddReceivedPackets(1);
    client.ResumeGame(1);
    // Would be 1 if the resume had left the period open.
    EXPECT_EQ(Field(client.GetStatsJSON(), "PacketsReceived"), "0");
}

TEST(StatsJson, ResetsDoNotRaceTheWritersAndNeverGoNegative)
{
    TestClient client;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        float lag = 1.0f;
        while (!stop.load()) {
            client.AddLagSamples(lag, lag * 2, 16.6f);
            client.AddReceivedPackets(1);
            // Lag climbs from 1 by a factor of 1.7 until it passes a million, then starts over, so
            // the statistics mix very small and very large samples while being reset.
            lag = lag > 1e6f ? 1.0f : lag * 1.7f;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const std::string json = client.GetStatsJSON();
        for (const char* key : {"VideoLagAvg", "InputLagMax", "Burstiness"}) {
            const std::string value = Field(json, key);
            // These checks must stay non-fatal: an early return would destroy the still joinable
            // thread and terminate the program.
            EXPECT_EQ(value.find("nan"), std::string::npos) << key << " " << value;
            EXPECT_NE(value.front(), '-') << key << " " << value;
        }
        EXPECT_EQ(client.ExpandStatsText("%ROLLSTDDEVVIDBYTESIN%").find('-'), std::string::npos);
    }
    // Must come before the join, since the writer loops until it sees the flag.
    stop.store(true);
    writer.join();
}
