/*
 * Sets up score panels for several game modes on top of NativeHUD and AnimatingHUD, which get
 * their layout fractions, background and icons from here. Values go into a data display first and
 * reach the panel through UpdateFromDataDisplay, called from UpdateData with the caller's display
 * or from Update with m_dataDisplay. For the tournament, a rank of 0 means no position and shows
 * as dashes.
 */
#include "app/hud/ChallengeHUDs.h"

#include "app/NativeUI.h"
#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "engine/2d/Sprite.h"
#include "engine/scene/Node.h"

using engine2d::Size;
using engine2d::Vec2;

namespace {
constexpr const char* kGiantIcon = "hud_overlay/giantslayer_hud/giantScoreIcon.png";
constexpr const char* kSlayerIcon = "hud_overlay/giantslayer_hud/slayerScoreIcon.png";
}  // namespace

ChallengeHUD::ChallengeHUD() : ChallengeHUD({0.225f, 0.25f, 0.525f, 0.25f}, "ChallengeHUD") {}

ChallengeHUD::ChallengeHUD(const HudCategoryLayout& layout, const std::string& name)
    : NativeHUD(layout, name, "hud_overlay/backgroundRHS.png", 0.35f, 0.6f)
{
}

// The corner placement comes after the base layout so that it has the last word. With a view of
// 1280 x 720 and a unit of 10, the panel's top right corner lands at (1270, 710).
void ChallengeHUD::SetLayout(const Size& visible, float scale)
{
    m_imageScale = 0.15f;
    NativeHUD::SetLayout(visible, scale);
    const float unit = static_cast<float>(GetNativeUIUnit(visible));
    SetAnchorAndPosition(Vec2(1.0f, 1.0f), Vec2(visible.width - unit, visible.height - unit));
}

void ChallengeHUD::UpdateData(CCGDataDisplay* data)
{
    if (data)
        UpdateFromDataDisplay(data);
}

GiantSlayerAttemptHUD::GiantSlayerAttemptHUD() : ChallengeHUD({0.3f, 0.2f, 0.55f, 0.2f}, "GiantSlayerAttemptHUD") {}

// Role 1 gets the giant's icon, any other value the slayer's. The layout is run again at the end
// because the icon did not exist yet during Create.
void GiantSlayerAttemptHUD::Setup(const Size& visible, float scale, int role)
{
    Create(visible, scale);
    AddBannerIcon(role == 1 ? kGiantIcon : kSlayerIcon, 0.11f, 0.475f);
    if (m_bannerIcon)
        m_bannerIcon->setVisible(true);
    SetLayout(visible, scale);
}

GiantScoreHUD::GiantScoreHUD() : AnimatingHUD({0.35f, 0.2f, 0.8f, 0.2f}, "GiantScoreHUD", 0, 0.35f, 0.6f)
{
    m_imageScale = 0.15f;
}

void GiantScoreHUD::Setup(const Size& visible, float scale, const PageValue& score, const PageValue& caption)
{
    AnimatingHUD::Create(visible, scale);
    AddBannerIcon(kGiantIcon, 0.15f, 0.475f);
    if (m_bannerIcon)
        m_bannerIcon->setVisible(true);
    SetLayout(visible, scale);
    // Drops what an earlier Setup left; caption and score then share item 0 as its name and its
    // string.
    m_dataDisplay.ClearDataDisplayItems();
    m_dataDisplay.SetDataDisplayItemName(0, caption.Use());
    m_dataDisplay.SetDataDisplayItemString(0, score.Use(), true);
}

void GiantScoreHUD::Update()
{
    UpdateFromDataDisplay(&m_dataDisplay);
    AnimatingHUD::Update();
}

TournamentHUD::TournamentHUD() : AnimatingHUD({0.45f, 0.3f, 0.725f, 0.25f}, "TournamentHUD", 0, 0.35f, 0.6f) {}

void TournamentHUD::Create(const Size& visible, float scale)
{
    AnimatingHUD::Create(visible, scale);
    m_dataDisplay.ClearDataDisplayItems();
    // Has to agree with the dashes set below, since SetRank returns early when the rank is
    // unchanged.
    m_rank = 0;
    // Indexed by SetRank's direction: 0 is down, 2 is up, and 1 keeps the invalid id because it
    // has no arrow.
    for (int& id : m_directionImages)
        id = INVALID_HUD_IMAGE_ID;
    m_directionImages[0] = AddImage("hud_overlay/tournament_hud/GoingDown.png");
    m_directionImages[2] = AddImage("hud_overlay/tournament_hud/GoingUp.png");
    m_dataDisplay.SetDataDisplayItemString(kPositionKey, "- - -", false);
    m_dataDisplay.SetDataDisplayItemImage(kDirectionKey, static_cast<uint32_t>(m_directionImages[1]), false);
    AddBannerIcon("hud_overlay/tournament_hud/Podium.png", 0.175f, 0.5f);
    SetLayout(visible, scale);
    Resume();
}

void TournamentHUD::Update()
{
    UpdateFromDataDisplay(&m_dataDisplay);
    AnimatingHUD::Update();
}

void TournamentHUD::SetRank(uint32_t position)
{
    if (position == m_rank)
        return;
    // A smaller number is a better rank: 5 to 3 gives 2 (up), 3 to 5 gives 0 (down). A first rank
    // after none counts as up.
    int direction;
    if (position == 0)
        direction = 1;
    else if (m_rank == 0)
        direction = 2;
    else
        direction = position > m_rank ? 0 : 2;
    CGLog(CGLOG_IMPORTANT, "Changing rank: From %u to %u, direction %d", m_rank, position, direction);
    m_rank = position;
    m_dataDisplay.SetDataDisplayItemImage(kDirectionKey, static_cast<uint32_t>(m_directionImages[direction]), false);
    if (position == 0)
        m_dataDisplay.SetDataDisplayItemString(kPositionKey, "- - -", false);
    else
        m_dataDisplay.SetDataDisplayItemUInt(kPositionKey, position, false);
}

// Reads leading digits and ignores what follows, so " 12th" gives 12, and text without digits
// gives 0. A sign, or a value beyond 32 bits such as 4294967296, gives no result.
std::optional<uint32_t> ParseTournamentPosition(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // Tested after each digit, so the 64-bit value can't overflow however long the text is.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}
