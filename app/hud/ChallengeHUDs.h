#pragma once
// The concrete HUDs of a challenge: the server's data top right (plain and
// giant/slayer attempt), the giant score and the tournament position top
// left. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "app/hud/NativeHUD.h"
#include "core/text/PageValue.h"
#include "session/targets/CCGDataDisplay.h"

class ChallengeHUD : public NativeHUD {
public:
    ChallengeHUD();
    void SetLayout(const engine2d::Size& visible, float scale) override;
    void UpdateData(CCGDataDisplay* data);

protected:
    ChallengeHUD(const HudCategoryLayout& layout, const std::string& name);
};

class GiantSlayerAttemptHUD : public ChallengeHUD {
public:
    GiantSlayerAttemptHUD();
    void Create(const engine2d::Size& visible, float scale) override { ChallengeHUD::Create(visible, scale); }
    // Role 1 giant, anything else slayer.
    void Setup(const engine2d::Size& visible, float scale, int role);
};

class GiantScoreHUD : public AnimatingHUD {
public:
    GiantScoreHUD();
    // The page's score and caption, drawn as it gave them.
    void Setup(const engine2d::Size& visible, float scale, const PageValue& score, const PageValue& caption);
    void Update() override;

private:
    CCGDataDisplay m_dataDisplay;
};

class TournamentHUD : public AnimatingHUD {
public:
    static constexpr int kPositionKey = 2147483646;
    static constexpr int kDirectionKey = 2147483647;

    TournamentHUD();
    void Create(const engine2d::Size& visible, float scale) override;
    int GetValueFontRole() override { return 1; }
    void Update() override;
    void SetRank(uint32_t position);
    uint32_t GetRank() const { return m_rank; }

private:
    int m_directionImages[3] = {INVALID_HUD_IMAGE_ID, INVALID_HUD_IMAGE_ID, INVALID_HUD_IMAGE_ID};
    uint32_t m_rank = 0;
    CCGDataDisplay m_dataDisplay;
};

// A tournament position text: digits only (leading blanks allowed), within
// uint32. Text that is no number at all is position 0 (unranked); a sign or
// a number too long for a position is refused (nullopt).
std::optional<uint32_t> ParseTournamentPosition(const std::string& text);
