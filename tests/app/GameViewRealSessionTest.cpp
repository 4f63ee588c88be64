// The real session object through the scene, in-process: the test card
// (the page's request, the build, frames from the test card's thread into
// the game texture, the start of play and the end), and a session with the
// test server, whose frame stages the scene and the session time together.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/image/Texture2D.h"
#include "app/CommandDispatcher.h"
#include "app/SceneConfig.h"
#include "app/SceneOverlays.h"
#include "app/touch/TouchButtons.h"
#include "session/facade/NativeAC.h"
#include "core/log/CGLogMaskedValues.h"
#include "core/text/StringUtils.h"
#include "support/CapturingLogDestination.h"
#include "support/SecretText.h"
#include "support/ScopedEnvironment.h"
#include "support/WaitUntil.h"
#include "tests/app/GameViewFixture.h"
#include "tools/streamserver/LiveStream.h"

namespace {

constexpr uint32_t kSetToVideoTarget = 6, kSetToTexture = 7, kBufferSwap = 10;

class GameViewRealSession : public GameViewTest {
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
    void TearDown() override
    {
        GameViewTest::TearDown();
    }
    ScopedEnvironment environment;
};

TEST_F(GameViewRealSession, TestcardFramesReachTheGameTextureUntilTheEnd)
{
    handleProtocolCommand("quorvella://noServer_zyxgcgk?frameRate=60");
    RunQueued();
    ASSERT_TRUE(scene->HasSession());
    // Without "noVblank" every frame is queued as it arrives (strategy 2).
    ASSERT_TRUE(WaitUntil([&] {
        RunQueued();
        scene->PerFrameUpdate();
        return scene->m_lastFrameNumber > 2 && scene->m_clientState == 6;
    }));
    ASSERT_NE(access.Texture(), nullptr);
    EXPECT_EQ(access.Texture()->getPixelsWide(), int(QuorvellaConnection::NativeAC::kTestcardWidth));
    EXPECT_EQ(access.Texture()->getPixelsHigh(), int(QuorvellaConnection::NativeAC::kTestcardHeight));
    std::vector<uint8_t> expected;
    QuorvellaConnection::NativeAC::FillTestcardPixels(expected);
    const std::vector<uint8_t>& frame = access.FrameBuffer();
    ASSERT_EQ(frame.size(), expected.size());
    for (size_t i : {size_t(0), size_t(255), size_t(1000), size_t(192 * 240 - 1)}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frame[4 * i + 0], i % 256);
        EXPECT_EQ(frame[4 * i + 1], i % 255);
        EXPECT_EQ(frame[4 * i + 2], i % 254);
    }
    EXPECT_TRUE(HasMessageOfType("gameReady"));
    EXPECT_TRUE(HasMessageOfType("gameRunning"));
    messages.clear();
    handleProtocolCommand("quorvella://endGame_ngojtkh");
    RunQueued();
    EXPECT_EQ(Types(), (std::vector<std::string>{"gameFinished"}));
    EXPECT_FALSE(scene->HasSession());
    EXPECT_EQ(scene->m_clientState, 0);
}

// A value the client masked in what it handed the page, sent back in every
// parameter of the test card's request (its ids, its address, its touch
// layout), of the logging configuration (the event hub's address among them)
// and of a HUD text once the first frame is up: no line of the session shows
// it, from the request through the first frame, the HUD's text and the start
// of play to the end, while the session runs on it.
TEST_F(GameViewRealSession, AKeptValueInEveryParameterReachesNoLineOfTheSession)
{
    const std::string kept = "Kept7Secret42Zq";
    CGLogAddMaskedValues({kept});
    // The client's own HUDs beside the recording overlays, so the HUD's text
    // is drawn and logged as in the client.
    auto recording = std::make_unique<RecordingOverlays>();
    RecordingOverlays& touch = *recording;
    SceneOverlays both(MakeHudOverlays(), std::move(recording), nullptr);
    SetGameViewOverlays(&both);
    both.SceneMade(*scene);
    both.InstallCommands();
    // The logging configuration's handler alone: the config services' hooks
    // are the scene's threads' to read, installed before a scene is made.
    SetCommandHandler("loggingConfig",
                      [this](const std::u16string& command) { scene->Config().ConfigureLogging(command); });
    CapturingLogDestination log;
    const std::string hub = "https://" + kept + ".quorvella.com/?k=" + kept;
    handleProtocolCommand("quorvella://loggingConfig_kl0c99e?url=" + URLEncode(hub) +
                          "&sas=" + kept + "&environment=" + kept + "&region=" + kept + "&buildNumber=" + kept +
                          "&buildHash=" + kept + "&logLevel=TRACE");
    RunQueued();
    // A layout that does not parse: its error quotes it.
    const std::string layout = "{\"" + kept + "\":{\"" + kept + "\":\"" + kept + "\"";
    std::string request = "quorvella://noServer_zyxgcgk?frameRate=60";
    for (const char* key : {"requestId", "sessionId", "gameId", "userId", "server", "port", "control", "role"})
        request += std::string("&") + key + "=" + kept;
    request += "&gameProfile=" + URLEncode(layout);
    handleProtocolCommand(request);
    RunQueued();
    ASSERT_TRUE(scene->HasSession());
    ASSERT_TRUE(WaitUntil([&] {
        RunQueued();
        scene->PerFrameUpdate();
        return scene->m_lastFrameNumber > 2 && scene->m_clientState == 6;
    }));
    EXPECT_TRUE(HasMessageOfType("gameReady"));
    handleProtocolCommand("quorvella://notification_qj0diey?title=" + kept + "&message=" + kept);
    EXPECT_TRUE(WaitUntil([&] {
        RunQueued();
        scene->PerFrameUpdate();
        return log.Contains("HUD: String HUD 0 updated to");
    }));
    // The touch controls' build reads the layout as the overlays were handed it.
    EXPECT_EQ(touch.gameProfile.Use(), layout);
    ParseTouchLayout(touch.gameProfile, true);
    handleProtocolCommand("quorvella://endGame_ngojtkh");
    RunQueued();
    EXPECT_FALSE(scene->HasSession());
    // The session ran on the value itself.
    EXPECT_EQ(access.SessionUrl().find(UTF8ToWide(kept)) != std::u16string::npos, true);
    for (const std::string& line :
         {std::string("Session: connection successfully made (****)"), std::string("\"sessionId\": \"****\""),
          std::string("Could not create touch button manager: JSON did not parse"),
          std::string("Logging config: url: https://****.quorvella.com/?... sas :xxx"),
          std::string("HUD: String HUD 0 updated to '****'")})
        EXPECT_TRUE(log.Contains(line)) << line << "\n" << ::testing::PrintToString(log.Texts());
    for (const std::string& line : log.Texts())
        EXPECT_FALSE(ShowsSecret(line, kept)) << line;
    both.SceneGone(*scene);
    SetGameViewOverlays(&overlays);
    CGLogForgetMaskedValues();
}

// The session subtracts the scene's stages (the texture, the draw, the swap)
// from its own (the first packet, the decode); the lag bar and the
// statistics show the result.
TEST_F(GameViewRealSession, FrameStagesAreTimedOnTheSessionsClock)
{
    streamserver::ServerConfig config;
    config.bindAddress = "127.0.0.2";
    streamserver::StreamServer server(config);
    streamserver::LiveStream stream(server, streamserver::LiveStreamConfig{});
    server.SetObserver([&stream](const streamserver::ReceivedPacket& packet) { stream.OnPacket(packet); });
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(stream.Start());
    // The table's complaints come on the thread that reads it: this one.
    CapturingLogDestination log(CGLOG_WARNING, CapturingLogDestination::Scope::ThisThread);

    StartSession("quorvella://createGameView_jlipqxz?server=127.0.0.2&port=" + std::to_string(server.Port()) +
                 "&gameId=local-demo&sessionId=local");
    ASSERT_TRUE(scene->HasSession());
    // Passes as the window's loop makes them: the pass's start, the new
    // picture into the texture (queued), the pre-swap and the swap. A
    // picture arrives within the pass, after its start.
    uint32_t lag = 0;
    const bool shown = WaitUntil([&] {
        scene->onFrameStart();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        RunQueued();
        scene->PerFrameUpdate();
        scene->onBeforeSwapBuffers();
        scene->onAfterSwapBuffers();
        lag = access.Session()->GetFrameStageTime(kBufferSwap);
        return scene->m_lastFrameNumber > 10 && lag != 0;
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
