#pragma once
// The client's stand-in pictures: each a flat colour at the size its
// overlay's layout needs, with the reason. The asset generator writes them
// beside the client; the layout tests lay the overlays out with the same
// sizes.
#include <cstdint>
#include <cstring>

struct StandInPicture {
    const char* path;
    int width, height;
    uint8_t r, g, b, a;
    // Why this size: the layout arithmetic that places or measures it.
    const char* reason;
};

// One row per picture a layout places or measures, with the size that
// layout's arithmetic needs; every size is even, as the renderer takes
// textures. Pictures scaled from their own size (the
// factories scale to a physical size) only need a sensible aspect.
inline constexpr StandInPicture kStandInPictures[] = {
    // ---- HUDs ----
    // Label boxes are 90 high and a label's height is 0.3 of the background's
    // height, so the background is 300 high; 640 wide gives the 48-point
    // "03:00" of a 0.25-wide category room to fit.
    {"hud_overlay/backgroundLHS.png", 640, 300, 20, 24, 40, 200, "label box 90 = 0.3 x height; categories by width"},
    {"hud_overlay/backgroundRHS.png", 640, 300, 20, 24, 40, 200, "as backgroundLHS (the challenge HUDs)"},
    // Every HUD image is drawn at scale 0.2223 (banner icons at 0.9 of that):
    // 256 shows as about 51 pixels, beside the 48-point value.
    {"hud_overlay/giantslayer_hud/giantScoreIcon.png", 256, 256, 230, 80, 40, 255, "banner icon at 0.2 scale"},
    {"hud_overlay/giantslayer_hud/slayerScoreIcon.png", 256, 256, 60, 160, 230, 255, "banner icon at 0.2 scale"},
    {"hud_overlay/tournament_hud/Podium.png", 256, 256, 240, 200, 40, 255, "banner icon at 0.2 scale"},
    {"hud_overlay/tournament_hud/GoingDown.png", 160, 160, 220, 50, 50, 255, "on the value label at 0.2223 scale"},
    {"hud_overlay/tournament_hud/GoingUp.png", 160, 160, 50, 200, 80, 255, "on the value label at 0.2223 scale"},
    {"challenge/greyoutsquare.png", 16, 16, 0, 0, 0, 160, "stretched over the visible area"},
    // ---- On-screen keyboard (the keys come from KeyboardKeyAssets) ----
    // The layout's base is 1322 x 571; the renderer pads an odd size (with a
    // warning each time), so the picture takes the even height next to it.
    {"keyboard/Keyboard_base.png", 1322, 572, 40, 40, 48, 230,
     "the layout's base size, even; key centres are its pixels"},
    {"keyboard/Keyboard_icon.png", 64, 64, 200, 200, 200, 255, "menu button, scaled from its height"},
    {"keyboard/Keyboard_active_icon.png", 64, 64, 80, 180, 255, 255, "menu button, scaled from its height"},
    // ---- Touch buttons and the virtual joystick ----
    {"onscreen_touch_buttons/fire-button-inner-circle.png", 128, 128, 200, 60, 60, 200,
     "fire button, scaled from its height to a physical diameter"},
    {"onscreen_touch_buttons/fire-button-outer-ring.png", 160, 160, 255, 255, 255, 120,
     "drawn at the inner circle's scale: a ring around it"},
    // The joystick's scale assumes a picture 150 high.
    {"onscreen_touch_buttons/joystick-outer-ring.png", 150, 150, 255, 255, 255, 100, "stick scale from height 150"},
    {"onscreen_touch_buttons/joystick-inner-nub.png", 76, 76, 220, 220, 220, 200, "half the ring (even), at its scale"},
    {"back.png", 96, 96, 200, 200, 200, 220, "menu button, scaled from its height"},
    {"start.png", 96, 96, 200, 200, 200, 220, "menu button, scaled from its height"},
    // ---- Connection indicator, avatar, edit boxes, test card ----
    {"signal00.png", 48, 48, 220, 60, 60, 255, "scaled from level 0's height; level 1 the same size"},
    {"signal01.png", 48, 48, 60, 200, 60, 255, "as signal00"},
    {"avatarBackground.png", 128, 128, 30, 30, 36, 255, "badge: the picture is 0.85 of its height"},
    {"orb.png", 32, 32, 255, 255, 255, 255, "edit box background, stretched to the box"},
    {"testcard.png", 480, 320, 100, 100, 100, 255, "the session's test card picture"},
    // ---- Controller debug panel ----
    // A panel is a 300 x 200 diagram; its elements sit 16 or more apart (the
    // d-pad's four at 110 +- 16) and the shoulders 6 below its top edge, so
    // each is 12 square: a lit button covers its own spot only, inside the
    // diagram.
    {"debugControllerBacking.png", 300, 200, 20, 20, 24, 220, "the 300 x 200 diagram, centred on the panel"},
    {"debugController.png", 12, 12, 255, 210, 40, 255, "elements 16+ apart, shoulders 6 from the top edge"},
    // ---- Profiler panel and lag graph ----
    // Rows hang one below the other, 32 apart (the graphs are 320 x 32 at
    // x 192): the bars are 32 high and 192 + 320 = 512 wide. A group bar's
    // extension grows by 0.625 of its width per zoom step, which is the
    // 320 a graph grows by.
    {"profilerTitleBar.png", 512, 32, 40, 40, 60, 255, "buttons at 13, 14 and 15 widths of 32; rows below"},
    {"profilerGroupBar.png", 512, 32, 110, 70, 170, 255, "row pitch 32; 0.625 x 512 = 320 per zoom step"},
    {"profilerEntryBar.png", 512, 32, 70, 110, 170, 255, "row pitch 32; graph 320 wide at x 192"},
    // y scale rows / 128: a 128-high base spans every shown row.
    {"profilerScrubber.png", 2, 128, 240, 240, 240, 255, "y scale rows / 128"},
    // Below the 512 x 128 lag graph, x scale 1 / zoom against its zoom.
    {"graphkey.png", 512, 32, 30, 30, 30, 230, "under the 512-wide lag graph"},
    {"profilerClose.png", 32, 32, 200, 60, 60, 255, "right of the scale button: title bar x 480"},
    {"profilerMinimised.png", 32, 32, 160, 160, 160, 255, "anchor x -13: title bar x 416"},
    {"profilerScale.png", 32, 32, 160, 160, 160, 255, "anchor x -14: title bar x 448"},
    {"profilerDesktop.png", 64, 64, 160, 160, 160, 255, "at scale 0.5: 32 on screen"},
    {"profilerPause.png", 32, 32, 160, 160, 160, 255, "toolbar: one row high"},
    {"profilerPlay.png", 32, 32, 160, 160, 160, 255, "toolbar: one row high"},
    {"profilerMode.png", 32, 32, 160, 160, 160, 255, "toolbar, chained to the right"},
    {"profilerLeft.png", 32, 32, 160, 160, 160, 255, "toolbar, chained to the right"},
    {"profilerRight.png", 32, 32, 160, 160, 160, 255, "toolbar, chained to the right"},
    {"profilerFileSelect.png", 32, 32, 160, 160, 160, 255, "toolbar; recordings hang below it"},
};

// The row of a picture, or null.
inline const StandInPicture* FindStandInPicture(const char* path)
{
    for (const StandInPicture& picture : kStandInPictures)
        if (std::strcmp(picture.path, path) == 0)
            return &picture;
    return nullptr;
}
