// The real session object's test card through the scene, in-process: the
// page's request, the build, frames from the test card's thread into the
// game texture, the start of play and the end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/image/Texture2D.h"
#include "session/facade/NativeAC.h"
#include "support/ScopedEnvironment.h"
#include "support/WaitUntil.h"
#include "tests/app/GameViewFixture.h"

namespace {

class GameViewTestcard : public GameViewTest {
protected:
    void SetUp() override
    {
        // No sound device is needed, nor looked for.
        environment.Set("SDL_AUDIODRIVER", "dummy");
        GameViewTest::SetUp();
        QuorvellaScene::SetSessionFactory(nullptr);
        scene->SetPacingHooks(nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        GameViewTest::TearDown();
    }
    ScopedEnvironment environment;
};

TEST_F(GameViewTestcard, TestcardFramesReachTheGameTextureUntilTheEnd)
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

}  // namespace
