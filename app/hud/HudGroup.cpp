/*
 * Builds, feeds and takes down the overlays of the game view. Build picks the HUDs by challenge
 * style and hangs their nodes on the root; Update and Layout pass data, opacity and sizes on, and
 * Teardown takes the nodes out again. Front-end commands enter through the handlers set in
 * InstallCommands. Work given to QueueSceneOperation may run after the group is gone, so it tests
 * a weak pointer before it touches a member. The avatar's layout callback sets the connection
 * indicator's offset, which is why the avatar is laid out before the indicator.
 */
#include "app/hud/HudGroup.h"

#include "app/CommandDispatcher.h"
#include "app/NativeUI.h"
#include "app/QuorvellaScene.h"
#include "core/log/CGLog.h"
#include "core/text/PageValue.h"
#include "core/text/StringUtils.h"
#include "engine/scene/Node.h"

using engine2d::Size;
using engine2d::Vec2;

// Reads blanks, one optional sign and then digits, and ignores what follows the digits: "500ms"
// gives 500, "+250" gives 250, and "-5" or "abc" gives -1.
int ParseNotificationTime(const std::u16string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    uint64_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        digits = true;
        // Stops adding digits once the value is past 32 bits, so a long run of digits cannot
        // overflow the 64-bit sum and still ends up at the longest phase.
        if (value <= 0xFFFFFFFFull)
            value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    }
    // No number, a negative one or all bits set (the page's -1): the default.
    if (!digits || negative || value == 0xFFFFFFFFull)
        return -1;
    return value > static_cast<uint64_t>(NotificationDisplay::kMaxPhaseMs) ? NotificationDisplay::kMaxPhaseMs
                                                                             : static_cast<int>(value);
}

HudGroup::HudGroup() { InstallAvatarLayout(); }

void HudGroup::InstallAvatarLayout()
{
    m_avatar.SetLayoutCallback([this](const Size& size, const Vec2& position, const Size& visible) {
        OnAvatarLayout(size, position, visible);
    });
}

void HudGroup::SceneGone(QuorvellaScene& scene) { ReleaseAvatar(scene); }

void HudGroup::ReleaseAvatar(NativeUIRoot& root)
{
    m_avatar.SetLayoutCallback(nullptr);
    // The owner is set for the clearing and dropped again below, so the avatar keeps no pointer to
    // a root that is going away. UpdateUserDetails and Build set a new owner.
    m_avatar.SetOwner(&root);
    m_avatar.ClearAvatarDetails(Size(0, 0));
    if (engine2d::Node* base = m_avatar.GetBase(); base && base->getParent())
        root.RemoveChildLayer(base, true);
    m_avatar.SetOwner(nullptr);
    InstallAvatarLayout();
}

HudGroup::~HudGroup()
{
    // The callback reaches the indicator through this, so it is dropped before the indicator goes.
    m_avatar.SetLayoutCallback(nullptr);
    m_connectionIndicator.reset();
}

// Looked up at every call because the scene can change between calls. The result may be null when
// there is no scene.
NativeUIRoot* HudGroup::Root() const
{
    if (m_fixedRoot)
        return m_fixedRoot;
    return QuorvellaScene::GetInstance();
}

// The connection indicator is not reached from here: Build hands it the provider at construction,
// so the provider has to be set before Build to take effect there.
void HudGroup::SetTimeProvider(OSATimeProvider* provider)
{
    m_timeProvider = provider;
    for (AnimatingHUD* hud : {static_cast<AnimatingHUD*>(&m_giantScoreHUD), static_cast<AnimatingHUD*>(&m_tournamentHUD),
                              static_cast<AnimatingHUD*>(&m_notificationDisplay)})
        hud->SetTimeProvider(provider);
}

void HudGroup::InstallCommands()
{
    SetCommandHandler("notification", [this](const std::u16string& command) { ReceiveNotification(command); });
    SetCommandHandler("updateTournamentPosition",
                      [this](const std::u16string& command) { UpdateTournamentPosition(command); });
    SetCommandHandler("updateUserDetails", [this](const std::u16string& command) { UpdateUserDetails(command); });
}

// Must follow the HUD's Create, which replaces the template node; a node attached earlier would be
// the old one. The error is logged when the HUD has no node, while a missing root is passed over
// silently.
void HudGroup::Attach(NativeHUD& hud, const char* missing)
{
    if (hud.GetTemplateNode() && m_root)
        m_root->AddChildLayer(hud.GetTemplateNode(), 4, "");
    else if (!hud.GetTemplateNode())
        CGLog(CGLOG_ERROR, "%s", missing);
}

void HudGroup::ShowNotificationDisplay(const Size& visible, float scale)
{
    m_notificationDisplay.Destroy();
    m_notificationDisplay.Create(visible, scale);
    // Through these two callbacks the tournament position makes way for notifications and comes
    // back after the last one.
    m_notificationDisplay.SetCallbacks([this] { NotificationShowRequest(); }, [this] { NotificationsAllDone(); });
    Attach(m_notificationDisplay, "Could not show notification display! Missing graphic?");
}

void HudGroup::NotificationShowRequest()
{
    QueueSceneOperation("QuorvellaScene::NotificationShowRequest", [this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.expired())
            return;
        // A tournament HUD in use fades out over 500 ms first, and the display is told it is ready
        // when that fade completes. An inactive one has nothing to clear, so the display is ready
        // at once. The inner callback may hold a bare this, as the HUD that stores it is a member
        // of this group.
        if (!m_tournamentHUD.IsInactive())
            m_tournamentHUD.Disappear(500, [this] { m_notificationDisplay.SetReady(true); });
        else
            m_notificationDisplay.SetReady(true);
    });
}

void HudGroup::NotificationsAllDone()
{
    QueueSceneOperation("QuorvellaScene::NotificationsAllDone", [this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.expired())
            return;
        // A tournament HUD already in its resting state is left alone, so it does not fade in a
        // second time.
        if (!m_tournamentHUD.IsInactive() && !m_tournamentHUD.IsAtRest())
            m_tournamentHUD.Appear(500, nullptr);
    });
}

void HudGroup::Build(const BuildContext& context)
{
    m_root = context.root ? context.root : Root();
    const Size visible = context.visible;
    const float scale = context.uiScale;
    auto showChallenge = [&] {
        m_challengeHUD.Create(visible, scale);
        Attach(m_challengeHUD, "Could not show challenge HUD! Missing graphic?");
    };
    // Style 0 has notifications alone, style 1 a challenge or an attempt HUD, and style 2 the
    // tournament position with the challenge HUD. Any other style gets no HUD, but still the
    // indicator and the avatar below.
    switch (context.challengeStyle) {
    case 0: ShowNotificationDisplay(visible, scale); break;
    case 1:
        if (context.role == 0) {
            showChallenge();
        } else {
            m_giantSlayerAttemptHUD.Setup(visible, scale, context.role);
            Attach(m_giantSlayerAttemptHUD, "Could not show giant slayer HUD! Missing graphic?");
            const PageValue score = context.url.Part(u"giantScore");
            const PageValue label = context.url.Part(u"giantScoreLabel");
            // The giant score needs role 2 and both texts from the address; with one of them
            // missing the HUD is not built.
            if (context.role == 2 && !score.Empty() && !label.Empty()) {
                m_giantScoreHUD.Setup(visible, scale, score, label);
                Attach(m_giantScoreHUD, "Could not show giant score HUD! Missing graphic?");
            }
        }
        ShowNotificationDisplay(visible, scale);
        break;
    case 2:
        m_tournamentHUD.Create(visible, scale);
        Attach(m_tournamentHUD, "Could not show tournament HUD! Missing graphic?");
        showChallenge();
        ShowNotificationDisplay(visible, scale);
        break;
    default: break;
    }
    // Made before the avatar's layout so that the layout callback finds it. It starts at rating 4,
    // which shows no picture, and holds a recovery back for 1000 ms. If the root is not a node the
    // cast gives null, and the indicator then stays without a parent.
    m_connectionIndicator = std::make_unique<ConnectionStrengthIndicator>(
        dynamic_cast<engine2d::Node*>(m_root), 4, 4, 120, m_timeProvider, 1000);
    m_avatar.SetOwner(m_root);
    m_avatar.Layout(visible, scale);
    m_avatar.Show();
    // Comes last so that the offset set by the avatar's layout is used.
    m_connectionIndicator->Layout(visible);
}

// Holds all five whether the style built them or not, so what is called on them has to cope with a
// HUD that has no background or labels.
std::array<NativeHUD*, 5> HudGroup::Huds()
{
    return {&m_challengeHUD, &m_giantSlayerAttemptHUD, &m_giantScoreHUD, &m_tournamentHUD, &m_notificationDisplay};
}

void HudGroup::UpdateHudData(CCGDataDisplay* data)
{
    m_challengeHUD.UpdateData(data);
    m_giantSlayerAttemptHUD.UpdateData(data);
    m_giantScoreHUD.Update();
    m_tournamentHUD.Update();
    m_notificationDisplay.Update();
}

void HudGroup::Layout(const Size& visible, float uiScale, CCGDataDisplay* data)
{
    UpdateHudData(data);
    for (NativeHUD* hud : Huds())
        hud->SetLayout(visible, uiScale);
    m_challengeAnimation.Relayout(visible);
    m_avatar.Layout(visible, uiScale);
    if (m_connectionIndicator)
        m_connectionIndicator->Layout(visible);
}

// The opacity comes from SetHudOpacity if set, else from the scene's configuration, else it is
// 255. It goes to the template nodes, while fades run on the nodes below them, so setting it every
// frame does not disturb a fade.
void HudGroup::Update(CCGDataDisplay* data, int connectionHealth)
{
    uint8_t opacity = 255;
    if (m_fixedOpacity)
        opacity = *m_fixedOpacity;
    else if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
        opacity = scene->Config().Interface().hudOpacity;
    UpdateHudData(data);
    for (NativeHUD* hud : Huds())
        hud->SetOpacity(opacity);
    if (m_connectionIndicator)
        m_connectionIndicator->Update(connectionHealth);
}

void HudGroup::Teardown()
{
    m_challengeAnimation.Clear(m_root ? m_root : Root());
    m_connectionIndicator.reset();
    for (NativeHUD* hud : Huds()) {
        engine2d::Node* node = hud->GetTemplateNode();
        if (node && node->getParent()) {
            // The HUD's own reference keeps the node alive through the removal, so its parent can
            // be asked for again. A node that still has one, for instance because there is no
            // build root, is taken out directly.
            if (m_root)
                m_root->RemoveChildLayer(node, true);
            if (node->getParent())
                node->getParent()->removeChild(node, true);
        }
        hud->Destroy();
    }
    m_avatar.Hide();
    // From here on the animation methods fall back to Root().
    m_root = nullptr;
}

void HudGroup::SetNotificationsSuspended(bool suspended)
{
    if (suspended)
        m_notificationDisplay.Suspend();
    else
        m_notificationDisplay.Resume();
}

// Makes the HUDs forget what they last showed, so the next update writes their values again. The
// notification display is not part of this.
void HudGroup::ResetHudComponents()
{
    m_challengeHUD.ResetComponents();
    m_giantSlayerAttemptHUD.ResetComponents();
    m_giantScoreHUD.ResetComponents();
    m_tournamentHUD.ResetComponents();
}

void HudGroup::PlayIntro(std::function<void()> onGo, std::function<void()> onFinished)
{
    // The build's root is preferred, so the animation runs where the HUDs are; before Build or
    // after Teardown the current root is used.
    m_challengeAnimation.PlayIntro(m_root ? m_root : Root(), std::move(onGo), std::move(onFinished));
}

uint32_t HudGroup::PlayOutro(std::function<void()> onEnd)
{
    return m_challengeAnimation.PlayOutro(m_root ? m_root : Root(), std::move(onEnd));
}

void HudGroup::ClearAnimation() { m_challengeAnimation.Clear(m_root ? m_root : Root()); }

void HudGroup::ReceiveNotification(const std::u16string& command)
{
    const PageValue message = PageValue::Parameter(command, u"message");
    const PageValue title = PageValue::Parameter(command, u"title");
    const int appear = ParseNotificationTime(PageValue::Parameter(command, u"appear").UseWide());
    const int show = ParseNotificationTime(PageValue::Parameter(command, u"show").UseWide());
    const int disappear = ParseNotificationTime(PageValue::Parameter(command, u"disappear").UseWide());
    // The message may carry what the page would not have logged: only its
    // length goes to the log.
    // Appended: GCC 12's -Wrestrict misreads "(" + std::string&& at -O2.
    const std::string shown = std::string("(").append(std::to_string(message.UseWide().size())).append(" characters)");
    CGLog(CGLOG_IMPORTANT, "Received notification: title: '%s' text: '%s' appear: %d show : %d disappear : %d",
          title.ForLog().c_str(), shown.c_str(), appear, show, disappear);
    // One of the two texts is enough for a notification; it is dropped when both are empty.
    if (title.Empty() && message.Empty()) {
        CGLog(CGLOG_ERROR,
              "Asked to show a blank notification - unlikely to be what you want, and I'm not doing it anyway. "
              "Original URL: '%s'",
              RedactCommandForLog(WideToUTF8(command)).c_str());
        return;
    }
    m_notificationDisplay.Enqueue(title, message, appear, show, disappear);
}

// An empty or refused position leaves the rank as it was. "12" sets 12, and text that is no number
// sets 0, the parser's value for unranked.
void HudGroup::UpdateTournamentPosition(const std::u16string& command)
{
    const PageValue page = PageValue::Parameter(command, u"position");
    const std::string& text = page.Use();
    if (text.empty()) {
        CGLog(CGLOG_ERROR, "UpdateTournamentPosition: Message didn't specify a position");
        return;
    }
    const std::optional<uint32_t> position = ParseTournamentPosition(text);
    if (!position) {
        CGLog(CGLOG_ERROR, "UpdateTournamentPosition: Position '%s' is not a place; ignored",
              page.ForLog().c_str());
        return;
    }
    m_tournamentHUD.SetRank(*position);
}

void HudGroup::UpdateUserDetails(const std::u16string& command)
{
    std::shared_ptr<PreparedAvatar> prepared =
        TakePreparedCallAs<PreparedAvatar>("updateUserDetails", command, PrepareAvatarCommand);
    if (!prepared)
        return;
    // Only the newest picture of a frame is shown.
    const bool queued = *m_pendingAvatar != nullptr;
    *m_pendingAvatar = std::move(prepared);
    // A waiting picture means an operation is already queued, and that one will find the new
    // picture in the slot. Three updates before it runs thus cause one operation, which shows the
    // third.
    if (queued)
        return;
    // The slot belongs to the group, so a failed lock means the group is gone and this must not be
    // used.
    std::weak_ptr<std::shared_ptr<PreparedAvatar>> pending = m_pendingAvatar;
    QueueSceneOperation("QuorvellaScene::UpdateUserDetails", [this, pending] {
        std::shared_ptr<std::shared_ptr<PreparedAvatar>> slot = pending.lock();
        if (!slot || !*slot)
            return;
        // Emptied before the picture is shown, so that an update arriving from here on queues an
        // operation of its own.
        const std::shared_ptr<PreparedAvatar> avatar = std::move(*slot);
        slot->reset();
        avatar->LogLines();
        m_avatar.SetOwner(Root());
        m_avatar.ShowPreparedAvatar(*avatar);
    });
}

// Hands the indicator half the avatar's width plus one unit, and its full height: an avatar of 100
// x 80 with a unit of 10 gives (60, 80). The values are just stored here; the indicator moves at
// its next Layout.
void HudGroup::OnAvatarLayout(const Size& size, const Vec2& /*position*/, const Size& visible)
{
    if (m_connectionIndicator)
        m_connectionIndicator->SetOffset(
            Vec2(size.width / 2 + static_cast<float>(GetNativeUIUnit(visible)), size.height));
}
