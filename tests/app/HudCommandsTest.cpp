// The HUDs' front-end commands (in the page's own spelling) reach the client's own HUD group through the
// dispatcher once the scene is made.
#include <gtest/gtest.h>

#include "app/SceneOverlays.h"
#include "app/hud/HudGroup.h"
#include "support/CapturingLogDestination.h"
#include "tests/app/FrontEndTestScene.h"

namespace {

class HudCommandsTest : public FrontEndSceneTest {
protected:
    HudGroup& Group()
    {
        return dynamic_cast<HudGroup&>(dynamic_cast<SceneOverlays&>(GetGameViewOverlays()).Hud());
    }
};

TEST_F(HudCommandsTest, PositionAndAvatarCommandsReachTheGroup)
{
    MakeScene();
    CapturingLogDestination log;
    handleProtocolCommand("quorvella://updateTournamentPosition_le5dygk?position=7");
    handleProtocolCommand("quorvella://updateUserDetails_0gnakca?avatar=");
    RunQueued();
    EXPECT_EQ(Group().Tournament().GetRank(), 7u);
    EXPECT_TRUE(log.Contains("Blank avatar data supplied"));
    handleProtocolCommand("quorvella://notification_qj0diey?title=");
    EXPECT_TRUE(log.Contains("Asked to show a blank notification"));
    Group().Tournament().SetRank(0);  // the group outlives the test
}

}  // namespace
