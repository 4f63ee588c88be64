/*
 * Runs a BandwidthMeter against a local HTTPS server and checks the failure flag, byte count and
 * elapsed time it passes to its callback. That callback runs on another thread, so ResultCollector
 * stores the values under a mutex and a test either blocks in Wait or destroys the meter before
 * reading them. The fixture starts the server with a long, slow body; a test that needs a
 * different reply sets a new script before it starts its meter. The collector has to outlive the
 * meter, because the callback refers to it by pointer.
 */
#include "core/net/BandwidthMeter.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/log/CGLog.h"
#include "support/CapturingLogDestination.h"
#include "support/HttpsTestServer.h"
#include "support/TestAddress.h"
#include "support/WaitUntil.h"

namespace {

// The server sends the body at this rate; the meter should measure it.
constexpr int kBytesPerSecond = 256 * 1024;
// At 262144 bytes per second, 50000000 bytes take about 190 seconds. The longest limit used with
// this body is 10 seconds, so such a transfer ends by limit, cancellation or error, not by
// completing.
const std::string kSlowBody =
    R"({"status": 200, "rate": )" + std::to_string(kBytesPerSecond) + R"(, "size": 50000000})";

// Collects the meter's result, which arrives on the meter's thread.
class ResultCollector {
public:
    // The returned function captures this, so the collector must not be destroyed or moved while a
    // meter can still call it.
    BandwidthMeter::ResultCallback Callback()
    {
        return [this](bool failed, uint32_t bytes, int elapsedMs) {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_calls;
            m_failed = failed;
            m_bytes = bytes;
            m_elapsedMs = elapsedMs;
            m_thread = std::this_thread::get_id();
            // Notified with the mutex still held: a waiter can't return from Wait until the fields
            // are written and this call is finished.
            m_done.notify_all();
        };
    }

    // Returns false on timeout. The predicate tests the call count, so a result that came before
    // Wait was entered is not missed and a spurious wakeup does not count as one.
    bool Wait(uint32_t timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_calls > 0; });
    }

    int Calls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    bool Failed()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_failed;
    }
    uint32_t Bytes()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_bytes;
    }
    int ElapsedMs()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_elapsedMs;
    }
    std::thread::id Thread()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_thread;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    // Doubles as the flag Wait looks for; the other fields hold mere defaults while it is 0.
    int m_calls = 0;
    bool m_failed = false;
    uint32_t m_bytes = 0;
    int m_elapsedMs = 0;
    std::thread::id m_thread;
};

class BandwidthMeterThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseTestNetworkService();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // server.
        ASSERT_TRUE(server.Start("[]", kSlowBody)) << server.Error();
    }

    // Fixture members outlive the locals of a test body, so a meter declared there is destroyed
    // before the server and the collector it uses.
    HttpsTestServer server;
    ResultCollector result;
};

}  // namespace

TEST(BandwidthMeterLimits, WholeSecondsAtLeastOne)
{
    struct Case {
        unsigned limitMs;
        long seconds;
    };
    // Milliseconds are cut to whole seconds, not rounded: 2500 gives 2. Anything that would give
    // 0, such as 999 or 0 itself, is raised to 1.
    const Case kCases[] = {{2000, 2}, {2500, 2}, {60000, 60}, {1000, 1}, {999, 1}, {0, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.limitMs);
        EXPECT_EQ(BandwidthMeter::LimitSeconds(c.limitMs), c.seconds);
    }
}

TEST_F(BandwidthMeterThread, TimedMeasurementMatchesTheServersRate)
{
    BandwidthMeter meter(Address(server.Url("/large")), result.Callback());
    meter.Start(2000);
    ASSERT_TRUE(result.Wait());
    EXPECT_FALSE(result.Failed()) << "running into the time limit is the normal end";
    EXPECT_NE(result.Thread(), std::this_thread::get_id());
    // The limit is 2000 ms; the measured time may fall up to 100 ms short of it.
    EXPECT_GE(result.ElapsedMs(), 1900);
    // Upper bounds only: on a loaded machine the server (and a sanitizer
    // build) may deliver far less than its rate, never more.
    EXPECT_LT(result.ElapsedMs(), 20000);
    const double expected = kBytesPerSecond * result.ElapsedMs() / 1000.0;
    EXPECT_GT(result.Bytes(), 0u);
    // The factor leaves a quarter of slack: at exactly 2000 ms, expected is 524288 bytes and the
    // bound 655360.
    EXPECT_LT(result.Bytes(), 1.25 * expected);
    EXPECT_EQ(meter.BytesReceived(), result.Bytes());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].path, "/large");
}

TEST_F(BandwidthMeterThread, CompleteDownloadReportsEveryByte)
{
    // 100000 bytes at 4000000 per second need about 25 ms, so the body is complete long before the
    // 5000 ms limit.
    server.SetScript("[]", R"({"status": 200, "rate": 4000000, "size": 100000})");
    BandwidthMeter meter(Address(server.Url("/small")), result.Callback());
    meter.Start(5000);
    ASSERT_TRUE(result.Wait());
    EXPECT_FALSE(result.Failed());
    EXPECT_EQ(result.Bytes(), 100000u);
    EXPECT_LT(result.ElapsedMs(), 5000);
}

TEST_F(BandwidthMeterThread, StopDuringDownloadReportsCancelled)
{
    CapturingLogDestination log(CGLOG_ERROR);
    BandwidthMeter meter(Address(server.Url("/large")), result.Callback());
    meter.Start(10000);
    // Stop must hit a transfer that is already delivering, otherwise the byte count checked below
    // could be 0.
    ASSERT_TRUE(WaitUntil([&] { return meter.BytesReceived() > 0; }, 10000));
    meter.Stop();
    ASSERT_TRUE(result.Wait());
    EXPECT_TRUE(result.Failed());
    EXPECT_GT(result.Bytes(), 0u);
    // Below the 10000 ms limit by a clear margin, which shows that Stop ended the transfer and not
    // the clock.
    EXPECT_LT(result.ElapsedMs(), 9000);
    EXPECT_TRUE(log.Contains("Error during bandwidth measurement: Callback aborted"));
}

TEST_F(BandwidthMeterThread, SecondStartChangesNothing)
{
    server.SetScript("[]", R"({"status": 200, "body": "abc"})");
    CapturingLogDestination log(CGLOG_WARNING);
    BandwidthMeter meter(Address(server.Url("/tiny")), result.Callback());
    meter.Start(3000);
    meter.Start(3000);
    ASSERT_TRUE(result.Wait());
    // Refused as well, although the first measurement has already reported: a meter runs once. The
    // two refused calls account for the two warnings expected below.
    meter.Start(3000);
    EXPECT_EQ(CapturingLogDestination::TextOf(log.Lines().front()),
              "BandwidthMeter: Attempting to start a bandwidth test when one's already running");
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(result.Calls(), 1);
    EXPECT_EQ(result.Bytes(), 3u);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(BandwidthMeterThread, TransferErrorsAreNotCancellations)
{
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> caBundle;
        const char* logged;
        bool cancelled;   // only a transfer that could not even be set up
        uint32_t bytes;
    };
    const Case kCases[] = {
        {"unreachable address", "https://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/", std::nullopt,
         "Error during bandwidth measurement: Failed to connect to 127.0.0.1 port", false, 0},
        {"unverified server", server.Url("/large"), TestCertificates::Get().otherCaBundle,
         "Error during bandwidth measurement: SSL certificate problem", false, 0},
        // Only https is measured against.
        {"plain http", "http" + server.Url("/large").substr(5), std::nullopt,
         "Error during bandwidth measurement: Protocol \"http\" not supported", false, 0},
        // libcurl reads no host in a local file's address: no transfer is
        // handed one.
        {"a local file", "file:///etc/hostname", std::nullopt,
         "Error during bandwidth measurement: an option was refused", true, 0},
        // Longer than libcurl takes: refused before anything is sent.
        {"an oversized bundle path", server.Url("/large"), std::string(8000001, 'x'),
         "libcurl refused option CURLOPT_CAINFO", true, 0},
        // libcurl refuses to parse it: the meter is handed no address.
        {"an oversized url", server.Url("/") + std::string(8000001, 'a'), std::nullopt,
         "Error during bandwidth measurement: an option was refused", true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh log and collector for each case, so neither a message nor a result from an
        // earlier case can satisfy the checks.
        CapturingLogDestination log(CGLOG_ERROR);
        ResultCollector collector;
        // An address that does not parse becomes an empty TransferAddress, so the meter itself has
        // to report the failure through its callback.
        BandwidthMeter meter(TransferAddress::Parse(c.url).value_or(TransferAddress()), collector.Callback(),
                             c.caBundle);
        meter.Start(2000);
        ASSERT_TRUE(collector.Wait());
        EXPECT_EQ(collector.Failed(), c.cancelled);
        EXPECT_EQ(collector.Bytes(), c.bytes);
        EXPECT_TRUE(log.Contains(c.logged)) << (log.Lines().empty() ? "" : log.Lines().back());
    }
    EXPECT_TRUE(server.Requests().empty()) << "an unverified server is never asked";
}

TEST_F(BandwidthMeterThread, ABodyCutShortReportsItsBytesNotACancellation)
{
    // Promises 1000 bytes, sends 3 and closes.
    server.SetScript("[]", R"({"status": 200, "raw_headers": ["Content-Length: 1000"], "body": "abc",)"
                           R"( "content_length": "none"})");
    CapturingLogDestination log(CGLOG_ERROR);
    BandwidthMeter meter(Address(server.Url("/short")), result.Callback());
    meter.Start(3000);
    ASSERT_TRUE(result.Wait());
    // An error in mid-transfer leaves the flag false and keeps the 3 bytes that arrived; the
    // shortfall shows up just in the log.
    EXPECT_FALSE(result.Failed());
    EXPECT_EQ(result.Bytes(), 3u);
    EXPECT_TRUE(log.Contains("Error during bandwidth measurement"));
}

TEST_F(BandwidthMeterThread, DestroyingDuringDownloadCancelsAndJoins)
{
    auto meter = std::make_unique<BandwidthMeter>(Address(server.Url("/large")), result.Callback());
    meter->Start(10000);
    ASSERT_TRUE(WaitUntil([&] { return meter->BytesReceived() > 0; }, 10000));
    meter.reset();
    // Joined: the one result is in before the destructor returns.
    EXPECT_EQ(result.Calls(), 1);
    EXPECT_TRUE(result.Failed());
    EXPECT_LT(result.ElapsedMs(), 9000);
}

TEST_F(BandwidthMeterThread, DestroyingRightAfterStartCancelsToo)
{
    auto meter = std::make_unique<BandwidthMeter>(Address(server.Url("/large")), result.Callback());
    meter->Start(10000);
    // There is no wait for the first bytes here, so the destructor may run before the transfer has
    // begun; the cancellation must take hold in that case too.
    meter.reset();
    EXPECT_EQ(result.Calls(), 1);
    EXPECT_TRUE(result.Failed()) << "a transfer not yet running when the meter went must not run to its limit";
    EXPECT_LT(result.ElapsedMs(), 9000);
}

TEST(BandwidthMeterLifetime, NeverStartedMeterIsDestroyedQuietly)
{
    ResultCollector collector;
    { BandwidthMeter meter(Address("https://127.0.0.1:1/"), collector.Callback()); }
    // Read after the inner scope has closed, so the destructor has run and has not invented a
    // result.
    EXPECT_EQ(collector.Calls(), 0);
}
