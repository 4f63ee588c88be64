/*
 * Points the static hooks of SceneConfig at lambdas that write into the fixture's own members, so
 * a test can read what the scene asked for and steer what it gets back. SetUp installs them once
 * the base fixture is up, and TearDown clears them because they capture the fixture's pointer. A
 * bandwidth test takes two steps: the factory hands out a ScriptedMeter, and the test later ends
 * it through the pointer kept in meters.
 */
#pragma once
// The front-end scene fixture with the configuration seams recorded: opened
// addresses, diagnostics posts, a settable metrics clock, scripted bandwidth
// meters. Puts every seam back in TearDown.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/SceneConfig.h"
#include "app/SceneSession.h"
#include "support/CapturingLogDestination.h"
#include "tests/app/FrontEndTestScene.h"
#include "tests/app/IdleSession.h"

// A meter that finishes when the test says so, on a thread of its own as the
// real one does.
class ScriptedMeter : public BandwidthTest {
public:
    explicit ScriptedMeter(BandwidthResult done) : m_done(std::move(done)) {}
    ~ScriptedMeter() override
    {
        // The thread uses this object's m_done, so it has to end before the members go. A thread
        // can't join itself, so the callback must not destroy its own meter.
        if (m_thread.joinable())
            m_thread.join();
    }
    void Start(unsigned limitMs) override { startedWith = limitMs; }
    void Stop() override { Finish(true, 10, 20); }
    void Finish(bool cancelled, uint32_t bytes, uint32_t ms)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The thread stays joinable until the destructor, so the first result wins: Stop after
        // Finish(false, 500, 40) reports nothing more.
        if (m_thread.joinable())
            return;
        m_thread = std::thread([this, cancelled, bytes, ms] { m_done(cancelled, bytes, ms); });
    }
    unsigned startedWith = 0;

private:
    BandwidthResult m_done;
    std::mutex m_mutex;
    std::thread m_thread;
};

class ConfigSceneTest : public FrontEndSceneTest {
protected:
    void SetUp() override
    {
        FrontEndSceneTest::SetUp();
        SceneConfig::SetUrlOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        SceneConfig::SetMetricsClock([this] { return clock.load(); });
        SceneConfig::SetDiagnosticsPoster([this](const DiagnosticsPost& post) {
            std::lock_guard<std::mutex> guard(postMutex);
            posts.push_back(post);
            return true;
        });
        SceneConfig::SetBandwidthTestFactory([this](const TransferAddress& url, BandwidthResult done) {
            meterUrls.push_back(url.Text());
            auto meter = std::make_unique<ScriptedMeter>(std::move(done));
            // The raw pointer is noted before ownership leaves with the return; meters[i] belongs
            // to meterUrls[i].
            meters.push_back(meter.get());
            return meter;
        });
    }
    void TearDown() override
    {
        FrontEndSceneTest::TearDown();
        SceneConfig::SetUrlOpener(nullptr);
        SceneConfig::SetMetricsClock(nullptr);
        SceneConfig::SetDiagnosticsPoster(nullptr);
        SceneConfig::SetBandwidthTestFactory(nullptr);
        // SetUp installs no statistics source or domains; these two lines undo what a test may
        // have set itself.
        SceneConfig::SetStatisticsSource(nullptr);
        SetServiceDomains(DefaultServiceDomains());
    }
    std::vector<DiagnosticsPost> Posts()
    {
        std::lock_guard<std::mutex> guard(postMutex);
        return posts;
    }

    std::vector<std::string> opened;
    std::atomic<uint32_t> clock{1000000};
    std::mutex postMutex;
    std::vector<DiagnosticsPost> posts;
    std::vector<std::string> meterUrls;
    std::vector<ScriptedMeter*> meters;   // owned by the scene's configuration
};
