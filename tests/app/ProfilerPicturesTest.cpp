// The profiler's pictures: row graph columns by kind and range, the lag
// graph's stacked stages and tick marks, and the value texts.
#include <gtest/gtest.h>

#include <vector>

#include "app/debug/Profiler.h"
#include "app/debug/ProfilerPictures.h"

namespace {

bool Same(Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// How many rows of column x are filled (alpha 192, borders excluded).
int Filled(const std::vector<uint8_t>& picture, int x)
{
    int filled = 0;
    for (int y = 1; y < kGraphHeight - 1; ++y)
        filled += GetPixel(picture.data(), kGraphWidth, x, y).a == 192;
    return filled;
}

// The picture has to start as plain background, because a zeroed buffer would not match
// kLagBackground, whose alpha is 128.
std::vector<uint8_t> EmptyLag()
{
    std::vector<uint8_t> picture(size_t{kLagWidth} * kLagHeight * 4);
    for (int y = 0; y < kLagHeight; ++y)
        for (int x = 0; x < kLagWidth; ++x)
            PutPixel(picture.data(), kLagWidth, x, y, kLagBackground);
    return picture;
}

// What a tick mark makes of a colour: XOR inverts green and flips one alpha bit, so the
// background's 0, 0, 0, 128 becomes 0, 255, 0, 192. XOR yields int, and the braces would reject
// the narrowing without the casts.
Rgba Ticked(Rgba c) { return {c.r, static_cast<uint8_t>(c.g ^ 0xFF), c.b, static_cast<uint8_t>(c.a ^ 0x40)}; }

}  // namespace

TEST(ProfilerPictures, GraphColumnsFillByValueWithinTheRange)
{
    // A bar of height h colours h - 1 inner rows, as its lowest row falls on the bottom border: 9
    // in the range 1 to 17 gives 8 / 16 x 32 = 16, so 15 rows. Values above the maximum are held
    // to the full bar of 30.
    const struct {
        uint32_t value;
        int kind;
        float min, max;
        int filled;  // inner rows coloured (1-30)
    } cases[] = {
        {0, 1, 1, 150, 0},       // below the minimum: nothing, not a full bar
        {1, 1, 1, 150, 0},
        {150, 1, 1, 150, 30},    // h = 32: every inner row
        {400, 1, 1, 150, 30},
        {75, 1, 1, 150, 14},     // h = floor(74 / 149 x 32) = 15: rows 1-14 inside the border
        {9, 1, 1, 17, 15},       // h = 16
        {50, 7, 0, 100, 15},
        {0, 5, 0, 1, 0},
        {1, 5, 0, 1, 30},
        {UINT32_MAX, 3, 1, 62, 30},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> picture(size_t{kGraphWidth} * kGraphHeight * 4);
        FillGraphPicture(picture.data());
        DrawGraphColumn(picture.data(), 10, c.value, c.kind, c.min, c.max);
        EXPECT_EQ(Filled(picture, 10), c.filled) << c.value << " kind " << c.kind;
        // Even a full bar has to leave the border rows as FillGraphPicture drew them.
        EXPECT_TRUE(Same(GetPixel(picture.data(), kGraphWidth, 10, 0), kGraphBorder));
        EXPECT_TRUE(Same(GetPixel(picture.data(), kGraphWidth, 10, 31), kGraphBorder));
        EXPECT_EQ(Filled(picture, 11), 0);
    }
}

TEST(ProfilerPictures, TimesTurnRedAndRatesGreenTowardsTheTop)
{
    // The buffer needs no FillGraphPicture, since only coloured rows are read. Both values equal
    // their maximum, so the bars reach row 1.
    std::vector<uint8_t> picture(size_t{kGraphWidth} * kGraphHeight * 4);
    DrawGraphColumn(picture.data(), 0, 17, 1, 1, 17);
    DrawGraphColumn(picture.data(), 1, 62, 3, 1, 62);
    // i = 1 is row 30 with ramp 7; i = 30 is row 1 with ramp 239.
    EXPECT_TRUE(Same(GetPixel(picture.data(), kGraphWidth, 0, 30), Rgba{7, 248, 0, 192}));
    // Red takes the ramp and green takes 255 minus it, here 239 and 16; kind 3 swaps the two.
    EXPECT_TRUE(Same(GetPixel(picture.data(), kGraphWidth, 0, 1), Rgba{239, 16, 0, 192}));
    EXPECT_TRUE(Same(GetPixel(picture.data(), kGraphWidth, 1, 30), Rgba{248, 7, 0, 192}));
    EXPECT_TRUE(Same(GetPixel(picture.data(), kGraphWidth, 1, 1), Rgba{16, 239, 0, 192}));
}

TEST(ProfilerPictures, LagColumnsStackTheStagesFromTheMiddle)
{
    const auto& C = kLagStageColours;
    const Rgba bg = kLagBackground;
    const struct {
        const char* name;
        std::vector<int> steps;
        // Rows are written as 127 - h, with h counted up from the bottom row. Both groups start at
        // h = 64: ten steps of stage 3 go down to 55 and five of stage 2 on to 50, while three
        // steps of stage 4 fill 64 to 66 and two of stage 5 fill 67 and 68.
        std::vector<std::pair<int, Rgba>> rows;  // row -> colour in column 511
    } cases[] = {
        {"input stages downwards", {0, 0, 5, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{127 - 60, C[3]}, {127 - 55, C[3]}, {127 - 54, C[2]}, {127 - 50, C[2]}, {127 - 40, bg}}},
        {"video stages upwards", {0, 0, 0, 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{127 - 64, C[4]}, {127 - 66, C[4]}, {127 - 67, C[5]}, {127 - 68, C[5]}, {127 - 69, bg}}},
        // A stage longer than the rows left fills them rather than wrapping to background.
        {"long input stage", {0, 0, 100, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{127 - 54, C[2]}, {127 - 10, C[2]}, {127 - 1, C[2]}}},
        {"long video stage", {0, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{127 - 100, C[4]}, {0, C[4]}}},
        {"nothing", std::vector<int>(15, 0), {{127 - 70, bg}, {127 - 30, bg}}},
    };
    for (const auto& c : cases) {
        auto picture = EmptyLag();
        ASSERT_TRUE(DrawLagColumn(picture.data(), c.steps.data(), c.steps.size())) << c.name;
        for (const auto& [row, colour] : c.rows) {
            // Some checked rows lie on a tick: 127 - 64 = 63 leaves 15 modulo 16, so stage 4's
            // colour is expected in its ticked form there.
            const bool tick = row % 16 == 15;
            EXPECT_TRUE(Same(GetPixel(picture.data(), kLagWidth, 511, row), tick ? Ticked(colour) : colour))
                << c.name << " row " << row;
        }
    }
}

TEST(ProfilerPictures, TicksFlipGreenAndAlphaAndThePictureScrolls)
{
    auto picture = EmptyLag();
    std::vector<int> steps(15, 0);
    ASSERT_TRUE(DrawLagColumn(picture.data(), steps.data(), steps.size()));
    for (int row : {127, 111, 95, 79, 63, 47, 31, 15})
        EXPECT_TRUE(Same(GetPixel(picture.data(), kLagWidth, 511, row), Rgba{0, 255, 0, 192})) << row;
    EXPECT_TRUE(Same(GetPixel(picture.data(), kLagWidth, 511, 110), kLagBackground));
    // Ticks go into the new column only, so its neighbour is still plain on a tick row.
    EXPECT_TRUE(Same(GetPixel(picture.data(), kLagWidth, 510, 111), kLagBackground));

    steps[3] = 64;
    ASSERT_TRUE(DrawLagColumn(picture.data(), steps.data(), steps.size()));
    // The ticked column moved one to the left.
    EXPECT_TRUE(Same(GetPixel(picture.data(), kLagWidth, 510, 111), Rgba{0, 255, 0, 192}));
    EXPECT_TRUE(Same(GetPixel(picture.data(), kLagWidth, 511, 100), kLagStageColours[3]));

    // Too few steps: logged, nothing drawn.
    const auto before = picture;
    // One step short of the 15 used above. Comparing the whole buffer also shows that a refused
    // column does not scroll the picture.
    EXPECT_FALSE(DrawLagColumn(picture.data(), steps.data(), 14));
    EXPECT_EQ(picture, before);
}

TEST(ProfilerPictures, ValueTextsByKindAndTheProtocolFromTheFrame)
{
    uint32_t frame[33] = {};
    frame[4] = 12;
    frame[17] = 1;
    frame[18] = 59;
    frame[19] = 7;
    frame[20] = 85;
    frame[27] = 60;
    // The row indexes kProfilerRows, not the frame: row 18 prints the 60 held in slot 27, and row
    // 20 the 59 of slot 18.
    const struct {
        int row;
        const char* text;
    } cases[] = {{4, "12ms"}, {23, "RTP"}, {20, "59fps"}, {18, "60fps"}, {19, "85%"}, {26, "7"}, {27, "0"}};
    for (const auto& c : cases) {
        ProfilerEntry entry;
        entry.row = &kProfilerRows[c.row];
        EXPECT_EQ(entry.ValueText(frame), c.text) << kProfilerRows[c.row].name;
    }
    ProfilerEntry connection;
    connection.row = &kProfilerRows[23];
    frame[17] = 0;
    EXPECT_EQ(connection.ValueText(frame), "TCP");
}

TEST(ProfilerPictures, TimesShowAsMinutesSecondsAndMilliseconds)
{
    // 65432 is 1 x 60000 + 5 x 1000 + 432.
    EXPECT_EQ(Profiler::FormatTime(65432), "01:05:432");
    EXPECT_EQ(Profiler::FormatTime(0), "00:00:00");
    // The last millisecond before a full hour, the largest value that fits two-digit minutes below
    // 60.
    EXPECT_EQ(Profiler::FormatTime(3599999), "59:59:999");
}
