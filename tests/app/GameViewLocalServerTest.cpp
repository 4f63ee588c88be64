// The real session object against the in-process test server, through the
// scene: the frame stages the scene reports (the texture, the draw, the
// swap) meet the session's own (the first packet, the decode) in one table,
// so the lag the session measures from them, which the lag bar and the
// statistics show, is a frame's lag.
#include <gtest/gtest.h>

#include <string>

#include "support/CapturingLogDestination.h"
#include "support/ScopedEnvironment.h"
#include "support/WaitUntil.h"
#include "tests/app/GameViewFixture.h"
#include "tools/streamserver/LiveStream.h"

namespace {

constexpr uint32_t kSetToVideoTarget = 6, kSetToTexture = 7, kBufferSwap = 10;

class GameViewLocalServer : public GameViewTest {
protected:
    void SetUp() override
    {
        // No sound device is needed, nor looked for.
        environment.Set("SDL_AUDIODRIVER", "dummy");
        GameViewTest::SetUp();
        QuorvellaScene::SetSessionFactory(nullptr);
        // The scene's own clock is the real one, as in the client.
        scene->SetPacingHooks(nullptr, nullptr, nullptr);
    }
    ScopedEnvironment environment;
};

TEST_F(GameViewLocalServer, FrameStagesAreTimedOnTheSessionsClock)
{
    streamserver::ServerConfig config;
    config.bindAddress = "127.0.0.2";
    config.idStyle = 1;
    config.versionMajor = 4;
    config.versionMinor = 0;
    config.versionPatch = 4;
    config.maxPlayers = 2;
    streamserver::StreamServer server(config);
    streamserver::LiveStreamConfig live;
    live.width = 160;
    live.height = 128;
    live.framesPerSecond = 30;
    streamserver::LiveStream stream(server, live);
    server.SetObserver([&stream](const streamserver::ReceivedPacket& packet) { stream.OnPacket(packet); });
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(stream.Start());
    // The table's complaints come on the thread that reads it: this one.
    CapturingLogDestination log(CGLOG_WARNING, CapturingLogDestination::Scope::ThisThread);

    StartSession("quorvella://createGameView_jlipqxz?server=127.0.0.2&port=" + std::to_string(server.Port()) +
                 "&gameId=local-demo&sessionId=local");
    ASSERT_TRUE(scene->HasSession());
    // Frames as the window's loop draws them: the frame into the texture
    // (queued), the draw's start, the pre-swap and the swap.
    uint32_t lag = 0;
    const bool shown = WaitUntil([&] {
        RunQueued();
        scene->PerFrameUpdate();
        scene->onFrameStart();
        scene->onBeforeSwapBuffers();
        scene->onAfterSwapBuffers();
        lag = access.Session()->GetFrameStageTime(kBufferSwap);
        return scene->m_lastFrameNumber > 3 && lag != 0;
    });
    EXPECT_TRUE(shown) << "frame " << scene->m_lastFrameNumber << ", state " << scene->m_clientState << ", "
                       << stream.FramesSent() << " frames sent";
    // From the first packet to the swap: well under the test's own time,
    // never a difference of two clocks.
    EXPECT_LT(lag, 30000u);
    EXPECT_GE(access.Session()->GetFrameStageTime(kSetToTexture),
              access.Session()->GetFrameStageTime(kSetToVideoTarget));
    EXPECT_FALSE(log.Contains("is less than the start time"));

    handleProtocolCommand("quorvella://endGame_ngojtkh");
    RunQueued();
    EXPECT_FALSE(scene->HasSession());
    stream.Stop();
    server.Stop();
}

}  // namespace
