#pragma once
// The HUD group of the game view's overlays: the HUDs of the session's
// challenge style, the notification display, the connection indicator, the
// intro and outro animation and the avatar, plus the front-end commands that
// feed them (notification, updateTournamentPosition, updateUserDetails).
// Main thread only.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "app/GameViewOverlays.h"
#include "app/hud/AvatarDisplay.h"
#include "app/hud/ChallengeAnimation.h"
#include "app/hud/ChallengeHUDs.h"
#include "app/hud/ConnectionStrengthIndicator.h"
#include "app/hud/NotificationDisplay.h"

class HudGroup : public GameViewOverlays {
public:
    HudGroup();
    ~HudGroup() override;

    void InstallCommands() override;
    void Build(const BuildContext& context) override;
    void Layout(const engine2d::Size& visible, float uiScale, CCGDataDisplay* data) override;
    void Update(CCGDataDisplay* data, int connectionHealth) override;
    void Teardown() override;
    // The avatar's picture goes with the scene's nodes (ReleaseAvatar).
    void SceneGone(QuorvellaScene& scene) override;
    // Clears the avatar and takes its nodes out of the root, told to nobody
    // (the indicator the layout callback places is gone); the callback is
    // back afterwards for the next scene.
    void ReleaseAvatar(NativeUIRoot& root);
    void SetNotificationsSuspended(bool suspended) override;
    void ResetHudComponents() override;
    void PlayIntro(std::function<void()> onGo, std::function<void()> onFinished) override;
    uint32_t PlayOutro(std::function<void()> onEnd) override;
    void ClearAnimation() override;

    // The command bodies (the command's whole text).
    void ReceiveNotification(const std::u16string& command);
    void UpdateTournamentPosition(const std::u16string& command);
    // Queues the avatar's update; updates queued before it runs coalesce to
    // the latest.
    void UpdateUserDetails(const std::u16string& command);

    // The root overlays attach to: the scene unless a test gives its own.
    void SetRoot(NativeUIRoot* root) { m_fixedRoot = root; }
    // The HUD opacity applied every frame; the scene's own unless set.
    void SetHudOpacity(std::optional<uint8_t> opacity) { m_fixedOpacity = opacity; }
    void SetTimeProvider(OSATimeProvider* provider);

    ChallengeHUD& Challenge() { return m_challengeHUD; }
    GiantSlayerAttemptHUD& GiantSlayerAttempt() { return m_giantSlayerAttemptHUD; }
    GiantScoreHUD& GiantScore() { return m_giantScoreHUD; }
    TournamentHUD& Tournament() { return m_tournamentHUD; }
    NotificationDisplay& Notifications() { return m_notificationDisplay; }
    ChallengeAnimation& Animation() { return m_challengeAnimation; }
    ConnectionStrengthIndicator* Indicator() { return m_connectionIndicator.get(); }
    AvatarDisplay& Avatar() { return m_avatar; }

private:
    NativeUIRoot* Root() const;
    // The five HUDs, in the order they are built and laid out.
    std::array<NativeHUD*, 5> Huds();
    // The session's data into the HUDs that show it, and every HUD's own tick.
    void UpdateHudData(CCGDataDisplay* data);
    void Attach(NativeHUD& hud, const char* missing);
    void ShowNotificationDisplay(const engine2d::Size& visible, float scale);
    void NotificationShowRequest();
    void NotificationsAllDone();
    void OnAvatarLayout(const engine2d::Size& size, const engine2d::Vec2& position, const engine2d::Size& visible);
    void InstallAvatarLayout();

    NativeUIRoot* m_fixedRoot = nullptr;
    NativeUIRoot* m_root = nullptr;  // the build's root
    std::optional<uint8_t> m_fixedOpacity;
    OSATimeProvider* m_timeProvider = nullptr;
    ChallengeHUD m_challengeHUD;
    GiantSlayerAttemptHUD m_giantSlayerAttemptHUD;
    GiantScoreHUD m_giantScoreHUD;
    ChallengeAnimation m_challengeAnimation;
    TournamentHUD m_tournamentHUD;
    NotificationDisplay m_notificationDisplay;
    std::unique_ptr<ConnectionStrengthIndicator> m_connectionIndicator;
    AvatarDisplay m_avatar{nullptr};
    // Queued operations run only while the group lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // The latest avatar text waiting for its queued operation.
    std::shared_ptr<std::shared_ptr<PreparedAvatar>> m_pendingAvatar =
        std::make_shared<std::shared_ptr<PreparedAvatar>>();
};

// The notification's phase times: -1 (the default) when absent, empty, not
// a number or negative; otherwise at most the display's longest phase.
int ParseNotificationTime(const std::u16string& text);
