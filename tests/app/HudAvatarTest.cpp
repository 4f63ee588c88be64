// The avatar: the circular cut on CPU bytes, the header checks before any
// decoding, and the display over real PNG pictures.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandDispatcher.h"
#include "app/Translations.h"
#include "app/hud/AvatarDisplay.h"
#include "app/hud/HudGroup.h"
#include "engine/2d/Sprite.h"
#include "engine/base/Base64.h"
#include "engine/image/Image.h"
#include "core/text/StringUtils.h"
#include "engine/scene/Director.h"
#include "support/CapturingLogDestination.h"
#include "tests/app/HudFixture.h"

namespace {

using hudtest::HudTest;

std::vector<uint8_t> Opaque(int w, int h)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0xFF);
    return pixels;
}

// A pixel counts as cut only when all four of its bytes are zero, so one whose alpha alone was
// cleared would still count as kept. The width is the row length in pixels, and the point must lie
// inside the picture, as nothing here checks it.
bool Cleared(const std::vector<uint8_t>& p, int w, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * w + x) * 4;
    return p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 0 && p[at + 3] == 0;
}

// The first and one-past-last kept columns of a row.
std::pair<int, int> KeptSpan(const std::vector<uint8_t>& p, int w, int y)
{
    // Both stay -1 for a row with no kept pixel. Otherwise the end is exclusive, so a whole row of
    // 100 gives 0 and 100. Only the outer edges are found: a hole inside the span would go unseen.
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
        if (!Cleared(p, w, x, y)) {
            if (first < 0)
                first = x;
            last = x + 1;
        }
    return {first, last};
}

TEST(AvatarCutTest, RowsAreCutToTheCircleOfHalfTheHeight)
{
    struct Case {
        int w, h, row;
        int first, end;  // kept columns; -1 -1 for a cleared row
    };
    // The circle is centred and its radius is half the height. At 200x100 the radius is 50 and the
    // centre column 100, so row 50 keeps columns 50 up to 150. At 50x100, row 40 lies 10 above the
    // centre, where the circle reaches about 49 to each side, more than the 25 the picture has, so
    // nothing is cut.
    const Case cases[] = {
        {100, 100, 0, -1, -1},  // row 0 has no width
        {100, 100, 50, 0, 100},
        {200, 100, 50, 50, 150},
        {200, 100, 0, -1, -1},
        {50, 100, 50, 0, 50},  // wider circle than picture: the row is kept whole
        {50, 100, 40, 0, 50},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels = Opaque(c.w, c.h);
        CutCircle(pixels.data(), c.w, c.h);
        const auto [first, end] = KeptSpan(pixels, c.w, c.row);
        EXPECT_EQ(first, c.first) << c.w << "x" << c.h << " row " << c.row;
        EXPECT_EQ(end, c.end) << c.w << "x" << c.h << " row " << c.row;
    }
    std::vector<uint8_t> square = Opaque(100, 100);
    CutCircle(square.data(), 100, 100);
    // The corners lie outside the circle at both ends of the first and last rows, so this also
    // covers the bottom half, which the table's rows do not reach.
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 99}, {99, 99}})
        EXPECT_TRUE(Cleared(square, 100, x, y));
    EXPECT_FALSE(Cleared(square, 100, 50, 50));
    // Rows near the top of a narrow picture are narrowed.
    std::vector<uint8_t> narrow = Opaque(50, 100);
    CutCircle(narrow.data(), 50, 100);
    // Row 3 lies 47 above the centre, where a circle of radius 50 reaches only about 17 to each
    // side. That is less than the 25 columns on each side of the centre, so the left edge must be
    // cut.
    EXPECT_GT(KeptSpan(narrow, 50, 3).first, 0);
}

// A picture of one colour, or with `speckled` one pixel in 64 of another
// colour at places of a fixed sequence: a file that does not shrink to
// nothing, as a photograph does not.
std::vector<uint8_t> Png(int w, int h, uint8_t r = 200, uint8_t g = 30, uint8_t b = 30, bool speckled = false)
{
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    uint32_t state = 12345;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // The state advances for every pixel and wraps at 32 bits, so the same arguments give the
        // same picture on each run.
        state = state * 1103515245u + 12345u;
        // The choice uses the upper bits because the low bits of such a generator repeat after
        // very few steps, which would lay the specks out in a regular pattern.
        const bool speck = speckled && (state >> 16) % 64 == 0;
        rgba[i] = speck ? static_cast<uint8_t>(state >> 8) : r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = 255;
    }
    // Zeroing the structure matters: libpng needs its opaque pointer null and its unused fields
    // zero before the first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size needed and stores it; the second call does
    // the writing. The zero row stride means rows packed without padding.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    // A failed write yields an empty vector, which a test then sees as a picture that is refused,
    // not as a crash.
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return {};
    // The second call stores the number of bytes really written, so the vector is trimmed to the
    // file's true length.
    out.resize(size);
    return out;
}

std::string Base64(const std::vector<uint8_t>& bytes)
{
    char* text = nullptr;
    const int length = engine2d::base64Encode(bytes.data(), static_cast<unsigned int>(bytes.size()), &text);
    // The text is copied by its returned length, then the buffer the encoder allocated is freed
    // here, since the caller owns it.
    std::string result(text, static_cast<size_t>(length));
    std::free(text);
    return result;
}

// Reads the size limit from the command table itself, so the tests follow a change of the table.
// An unknown name gives 0, which would make every command count as long enough to be prepared.
size_t PrepareAbove(const std::string& name)
{
    for (const CommandRow& row : CommandTable())
        if (row.name == name)
            return row.prepareAbove;
    return 0;
}

// The page's command for a Base64 text, as the front end names it.
std::string AvatarCommand(const std::string& base64)
{
    // Base64 may hold plus, slash and equals signs, which have meanings of their own in a query,
    // so the text is escaped.
    return "quorvella://updateUserDetails_0gnakca?avatar=" + URLEncode(base64);
}

TEST(AvatarHeaderTest, OnlyPngAndJpegWithinTheCapsAreDecoded)
{
    std::vector<uint8_t> pvr = {'P', 'V', 'R', 3, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> gzip = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0};
    std::vector<uint8_t> ccz = {'C', 'C', 'Z', '!', 0, 0, 0, 0};
    std::vector<uint8_t> big = Png(8, 8);
    // In a PNG the width is a big-endian number at bytes 16 to 19, after the 8-byte signature and
    // the length and type of the first chunk. 0x0401 is 1025, one over the cap, while the pixel
    // data still belongs to an 8x8 picture.
    big[16] = 0, big[17] = 0, big[18] = 0x04, big[19] = 0x01;  // width 1025
    // A JPEG start with a CMYK frame header (4 components).
    std::vector<uint8_t> cmyk = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 64, 0, 64, 4, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0};
    std::vector<uint8_t> cut = Png(8, 8);
    // Twelve bytes leave the signature and the chunk length but no dimensions: the file is
    // recognised as a PNG, so the verdict is a bad header and not an unknown format.
    cut.resize(12);
    std::vector<uint8_t> rgbJpeg = cmyk;
    // Byte 11 is the component count of the frame header; three instead of four is what turns the
    // refusal into an acceptance.
    rgbJpeg[11] = 3;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        AvatarCheck expected;
    };
    // The last row goes straight from the start of the JPEG to a scan marker, so there is no frame
    // header to take a size or colour count from.
    const Case cases[] = {
        {"png", Png(8, 8), AvatarCheck::Ok},
        {"pvr", pvr, AvatarCheck::NotPngOrJpeg},
        {"gzip", gzip, AvatarCheck::NotPngOrJpeg},
        {"ccz", ccz, AvatarCheck::NotPngOrJpeg},
        {"png over 1024 wide", big, AvatarCheck::TooLarge},
        {"cut png", cut, AvatarCheck::BadHeader},
        {"cmyk jpeg", cmyk, AvatarCheck::UnsupportedColour},
        {"rgb jpeg header", rgbJpeg, AvatarCheck::Ok},
        {"jpeg without a frame", {0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, AvatarCheck::BadHeader},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(CheckAvatarHeader(c.bytes.data(), c.bytes.size(), &w, &h), c.expected) << c.name;
    }
}

// Gives each test a display attached to the fixture's root and records every size it reports. An
// empty record means the layout was not told; a last width of zero means it was told that the
// avatar is gone.
class AvatarTest : public HudTest {
protected:
    void SetUp() override
    {
        HudTest::SetUp();
        avatar = std::make_unique<AvatarDisplay>(root);
        avatar->SetLayoutCallback([this](const engine2d::Size& size, const engine2d::Vec2&, const engine2d::Size&) {
            sizes.push_back(size);
        });
    }
    void TearDown() override
    {
        // The display goes before the base fixture is torn down, because it was built on that
        // fixture's root. It also has to go before the members are destroyed: they go in reverse
        // order, so the list its callback writes to would otherwise die first.
        avatar.reset();
        HudTest::TearDown();
    }
    std::unique_ptr<AvatarDisplay> avatar;
    std::vector<engine2d::Size> sizes;
};

TEST_F(AvatarTest, APictureIsCutShownAndItsCornersAreTransparent)
{
    ASSERT_TRUE(avatar->UpdateUserDetails(PageValue(Base64(Png(100, 100)))));
    ASSERT_NE(avatar->GetAvatarSprite(), nullptr);
    EXPECT_EQ(avatar->GetBase()->getParent(), root);
    EXPECT_EQ(avatar->GetBase()->getLocalZOrder(), 5);
    engine2d::Image* image = avatar->GetImage();
    // The offsets used below take four bytes a pixel and rows of 100, so they hold only while the
    // picture keeps its own width after the cut.
    std::vector<uint8_t> pixels(image->getData(), image->getData() + image->getDataLen());
    EXPECT_TRUE(Cleared(pixels, 100, 0, 0));
    EXPECT_TRUE(Cleared(pixels, 100, 99, 99));
    EXPECT_FALSE(Cleared(pixels, 100, 50, 50));
    // Stops the test here if nothing was reported, since reading the last element of an empty
    // vector is undefined.
    ASSERT_FALSE(sizes.empty());
    EXPECT_GT(sizes.back().width, 0.0f);
}

TEST_F(AvatarTest, ASecondPictureKeepsTheScaleAndIsCutToTheBadge)
{
    ASSERT_TRUE(avatar->UpdateUserDetails(PageValue(Base64(Png(100, 100)))));
    engine2d::Sprite* sprite = avatar->GetAvatarSprite();
    engine2d::Sprite* badge = avatar->GetBackground();
    const float scale = avatar->GetPictureScale();
    ASSERT_TRUE(avatar->UpdateUserDetails(PageValue(Base64(Png(400, 400)))));
    EXPECT_EQ(avatar->GetAvatarSprite(), sprite);
    EXPECT_EQ(avatar->GetBackground(), badge);
    // The comparison is exact on purpose: the scale must be left untouched by the second picture,
    // not worked out again to nearly the same value.
    EXPECT_EQ(avatar->GetPictureScale(), scale);
    // At an unchanged scale an uncut picture 400 wide would be drawn four times as wide as one 100
    // wide. Comparing the drawn size with the badge shows that the pixels were cut instead; the
    // 0.01 allows for float rounding.
    const engine2d::Size drawn = sprite->getContentSize() * sprite->getScale();
    EXPECT_LE(drawn.width, badge->getContentSize().width + 0.01f);
    EXPECT_LE(drawn.height, badge->getContentSize().height + 0.01f);
}

TEST_F(AvatarTest, FailuresAreLoggedAndLeaveAConsistentState)
{
    ASSERT_TRUE(avatar->UpdateUserDetails(PageValue(Base64(Png(64, 64)))));
    struct Case {
        std::string text;
        const char* logged;
        bool clears;
    };
    std::vector<uint8_t> pvr = {'P', 'V', 'R', 3, 1, 2, 3, 4, 5, 6, 7, 8};
    // A text that cannot be turned into bytes, or is too long at 3145728 characters, leaves the
    // former picture in place. Bytes that decode but are no accepted picture, and a blank text,
    // remove it.
    const Case cases[] = {
        {"!!!!", "UpdateUserDetails: Could not decode avatar data.", false},
        {Base64(pvr), "UpdateUserDetails: Unrecognised image data/format", true},
        {Base64(Png(2000, 16)), "UpdateUserDetails: Unrecognised image data/format", true},
        {std::string(3u << 20, 'A'), "Avatar data too large", false},
        {"", "Blank avatar data supplied", true},
    };
    for (const Case& c : cases) {
        // Every case starts from a shown picture, as an earlier case may have removed it and a
        // missing sprite would then prove nothing.
        ASSERT_TRUE(avatar->UpdateUserDetails(PageValue(Base64(Png(64, 64)))));
        // Drops the sizes reported for the good picture just loaded, so that what is found below
        // comes from the failing call alone.
        sizes.clear();
        CapturingLogDestination log;
        EXPECT_FALSE(avatar->UpdateUserDetails(PageValue(c.text)));
        EXPECT_TRUE(log.Contains(c.logged)) << c.logged;
        EXPECT_EQ(avatar->GetAvatarSprite() == nullptr, c.clears) << c.logged;
        if (c.clears) {
            // Removal has three visible parts that must agree: no sprite, a reported width of zero
            // so the layout closes the gap, and the base detached from its parent.
            ASSERT_FALSE(sizes.empty());
            EXPECT_EQ(sizes.back().width, 0.0f);
            EXPECT_EQ(avatar->GetBase()->getParent(), nullptr);
        }
    }
}

TEST_F(AvatarTest, QueuedUpdatesCoalesceToTheLatest)
{
    HudGroup group;
    group.SetRoot(root);
    int updates = 0;
    group.Avatar().SetLayoutCallback([&](const engine2d::Size&, const engine2d::Vec2&, const engine2d::Size&) { ++updates; });
    const std::string first = Base64(Png(32, 32));
    const std::string second = Base64(Png(48, 48, 10, 200, 10));
    const auto command = [](const std::string& text) { return UTF8ToWide(AvatarCommand(text)); };
    CapturingLogDestination log;
    // Neither call is run before the queue is: both are waiting when it starts, and the widths 32
    // and 48 tell which one was shown.
    group.UpdateUserDetails(command(first));
    group.UpdateUserDetails(command(second));
    engine2d::Director::getInstance()->runAllOperations();
    size_t decoded = 0;
    // Each matching line adds one, so a total of 1 means the replaced picture was never decoded,
    // not merely painted over.
    for (const std::string& line : log.Lines())
        decoded += line.find("UpdateUserDetails: Updating user avatar") != std::string::npos;
    EXPECT_EQ(decoded, 1u);
    ASSERT_NE(group.Avatar().GetImage(), nullptr);
    EXPECT_EQ(group.Avatar().GetImage()->getWidth(), 48);
    // Clears the avatar while the root and the counter captured by its callback are still alive;
    // the counter is declared after the group and so is destroyed before it.
    group.Avatar().ClearAvatarDetails(root->visible);
}

// A large picture is read where the page's call arrives: the main thread
// takes it by its ticket, shows what the whole text shows and logs its
// lines, for a picture and for each way a text fails; a small text comes
// whole and is read on the main thread, with the same result. The largest
// picture kept is the stated bound's (kMaxSide square); one pixel wider is
// refused from its header, nothing decoded.
TEST_F(AvatarTest, APictureIsReadWhereTheCallArrivesAndShownAsTheWholeText)
{
    HudGroup group;
    group.SetRoot(root);
    const std::vector<uint8_t> pvr = {'P', 'V', 'R', 3, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::pair<const char*, std::string> cases[] = {
        {"a picture", Base64(Png(48, 48, 10, 200, 10))},
        {"the largest picture", Base64(Png(AvatarDisplay::kMaxSide, AvatarDisplay::kMaxSide, 200, 30, 30, true))},
        {"one pixel wider", Base64(Png(AvatarDisplay::kMaxSide + 1, AvatarDisplay::kMaxSide))},
        {"a large picture", Base64(Png(256, 256, 1, 2, 3, true))},
        {"not Base64", "!!!!"},
        {"not a picture", Base64(pvr)},
        {"too wide", Base64(Png(2000, 16))},
        {"too long", std::string(3u << 20, 'A')},
        {"blank", ""},
    };
    // What one run leaves behind to compare; the width stays -1 when no image is held.
    struct Seen {
        std::vector<std::string> lines;
        int width = -1;
    };
    // Runs one command from a fixed start, a shown 64 wide picture, so that both forms of a call
    // begin alike. A text that fails without removing the picture therefore gives 64 both times.
    // The log is opened after that first picture, which keeps its lines out of the comparison.
    const auto show = [&](const std::string& command) {
        EXPECT_TRUE(group.Avatar().UpdateUserDetails(PageValue(Base64(Png(64, 64)))));
        Seen seen;
        CapturingLogDestination log;
        group.UpdateUserDetails(UTF8ToWide(command));
        engine2d::Director::getInstance()->runAllOperations();
        // Not the queue's timing lines: the avatar's own.
        for (const std::string& line : log.Texts())
            if (line.rfind("Operation :", 0) != 0)
                seen.lines.push_back(line);
        if (engine2d::Image* image = group.Avatar().GetImage())
            seen.width = image->getWidth();
        return seen;
    };
    for (const auto& [name, base64] : cases) {
        SCOPED_TRACE(name);
        const std::string whole = AvatarCommand(base64);
        std::string shaped = whole;
        ShapeProtocolCommand(shaped);
        // The limit itself is still small: a command of exactly that length comes whole, and only
        // a longer one is swapped for a ticket.
        const bool prepared = whole.size() > PrepareAbove("updateUserDetails");
        EXPECT_EQ(shaped.rfind("quorvella://updateUserDetails_0gnakca?prepared=", 0) == 0, prepared);
        EXPECT_EQ(shaped == whole, !prepared);
        // Expecting exactly one also shows that the ticket of the previous case was used up, since
        // a leftover would make it two.
        EXPECT_EQ(PreparedCalls::Kept(), prepared ? 1u : 0u);
        // The whole text runs first while the prepared call is still held, then the ticket is
        // redeemed. Each run resets the picture, so the first cannot lend its result to the
        // second.
        const Seen fromWhole = show(whole), fromShaped = show(shaped);
        EXPECT_EQ(fromShaped.lines, fromWhole.lines);
        EXPECT_EQ(fromShaped.width, fromWhole.width);
        // Two empty lists would compare equal, so this makes sure the calls really ran.
        EXPECT_FALSE(fromShaped.lines.empty());
    }
    // Calls whose text failed must give up their place too, not only those that showed a picture.
    EXPECT_EQ(PreparedCalls::Kept(), 0u);
    group.Avatar().ClearAvatarDetails(root->visible);
}

TEST_F(AvatarTest, TheScenesEndClearsTheAvatarWithoutTellingItsLayout)
{
    HudGroup group;
    group.SetRoot(root);
    ASSERT_TRUE(group.Avatar().UpdateUserDetails(PageValue(Base64(Png(64, 64)))));
    ASSERT_NE(group.Avatar().GetAvatarSprite(), nullptr);
    int told = 0;
    // Set only after the picture is up, so the count covers the release alone. Other removals do
    // report a width of zero; this one must stay silent.
    group.Avatar().SetLayoutCallback([&](const engine2d::Size&, const engine2d::Vec2&, const engine2d::Size&) { ++told; });
    group.ReleaseAvatar(*root);
    EXPECT_EQ(group.Avatar().GetAvatarSprite(), nullptr);
    EXPECT_EQ(group.Avatar().GetImage(), nullptr);
    EXPECT_EQ(group.Avatar().GetBase()->getParent(), nullptr);
    EXPECT_EQ(told, 0);
}

}  // namespace

namespace {

// A set of `entries` translations with "Go" translated to `go`, as the page
// sends it.
std::string DictionaryCall(const std::string& go, int entries)
{
    // The value goes in unescaped, so it must hold no quotes or backslashes. With no entries and
    // "A" the finished text is {"native":{"Go":"A"}}; the two closing braces are added at the end.
    std::string json = "{\"native\":{\"Go\":\"" + go + "\"";
    for (int i = 0; i < entries; ++i)
        json += ",\"Text number " + std::to_string(i) + "\":\"Texte num\xC3\xA9ro " + std::to_string(i) + "\"";
    return "quorvella://translationDictionaries_u2dfqqf?dictionary=" + URLEncode(json + "}}");
}

}  // namespace

// A front end's burst in one turn of its script, every call shaped where it
// arrives before the main thread runs any: each runs, in its order, the
// avatar shown and the last set in effect, whatever was prepared; a small
// call comes whole and takes no room from a prepared one. A set a newer
// large one replaced before it ran says so in one line (what it would have
// set was replaced anyway), never an error.
TEST_F(AvatarTest, AFrontEndsBurstOfCallsAllRun)
{
    HudGroup group;
    group.SetRoot(root);
    I18N::GetInstance();
    const std::string avatar = AvatarCommand(Base64(Png(128, 128, 10, 200, 10, true)));
    const std::string skipped = "Front-end command translationDictionaries skipped: a newer call of its kind came";
    // The expected set lines are only beginnings, as a full line carries the whole dictionary.
    struct Case {
        const char* name;
        std::vector<std::string> calls;   // in the order they came
        size_t keptAfterShaping;
        const char* go;                   // the set in effect after them
        std::vector<std::string> sets;    // each set's first line, in order
        size_t skippedLines;
    };
    const std::string small1 = DictionaryCall("Los", 200), small2 = DictionaryCall("Vamos", 200);
    const std::string large1 = DictionaryCall("Los", 2000), large2 = DictionaryCall("Vamos", 2000);
    const std::string tiny1 = DictionaryCall("A", 0), tiny2 = DictionaryCall("B", 0);
    // In the second case three calls are prepared but two are kept, because the newer large set
    // takes the place of the older, which then logs the one skipped line. In the third the tiny
    // sets replace nothing that is prepared: "Go" becomes "Los", then "A", then "B".
    const std::vector<Case> cases = {
        {"avatar and a front end's two sets", {avatar, small1, small2}, 1, "Vamos",
         {"Received new translation dictionaries: {\"native\":{\"Go\":\"Los\"",
          "Received new translation dictionaries: {\"native\":{\"Go\":\"Vamos\""},
         0},
        {"avatar and two large sets", {avatar, large1, large2}, 2, "Vamos",
         {"Received new translation dictionaries: {\"native\":{\"Go\":\"Vamos\""}, 1},
        {"two tiny sets after a large one and the avatar", {large1, avatar, tiny1, tiny2}, 2, "B",
         {"Received new translation dictionaries: {\"native\":{\"Go\":\"Los\"",
          "Received new translation dictionaries: {\"native\":{\"Go\":\"A\"}}",
          "Received new translation dictionaries: {\"native\":{\"Go\":\"B\"}}"},
         0},
    };
    // Pins each text to its side of the limit. If the limits moved past these sizes, the cases
    // would no longer mix whole and prepared calls, and this says so first.
    ASSERT_LE(small1.size(), PrepareAbove("translationDictionaries"));
    ASSERT_GT(large1.size(), PrepareAbove("translationDictionaries"));
    ASSERT_GT(avatar.size(), PrepareAbove("updateUserDetails"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's picture, which has the same width of 128 and would hide an
        // avatar that failed to arrive.
        group.Avatar().ClearAvatarDetails(root->visible);
        // All calls are shaped before the first is handed on, which is what lets a newer set
        // replace an older one still waiting.
        std::vector<std::string> shaped = c.calls;
        for (std::string& text : shaped)
            ShapeProtocolCommand(text);
        EXPECT_EQ(PreparedCalls::Kept(), c.keptAfterShaping);
        CapturingLogDestination log(CGLOG_INFO);
        for (const std::string& text : shaped) {
            // The prefix stops before the parameters, so it matches the whole and the prepared
            // form alike.
            if (text.rfind("quorvella://updateUserDetails", 0) == 0)
                group.UpdateUserDetails(UTF8ToWide(text));
            else
                ReceiveTranslationDictionaries(UTF8ToWide(text));
        }
        engine2d::Director::getInstance()->runAllOperations();
        ASSERT_NE(group.Avatar().GetImage(), nullptr);
        EXPECT_EQ(group.Avatar().GetImage()->getWidth(), 128);
        EXPECT_EQ(I18N::GetInstance().Translate(false, "Go"), c.go);
        std::vector<std::string> sets;
        for (const std::string& line : log.Texts())
            if (line.rfind("Received new translation dictionaries:", 0) == 0)
                sets.push_back(line);
        ASSERT_EQ(sets.size(), c.sets.size()) << ::testing::PrintToString(log.Texts());
        for (size_t i = 0; i < sets.size(); ++i)
            EXPECT_EQ(sets[i].rfind(c.sets[i], 0), 0u) << sets[i].substr(0, 80);
        EXPECT_EQ(log.Count(skipped), c.skippedLines);
        for (const CGLogLineRecord& record : log.Records())
            EXPECT_LT(record.level, CGLOG_ERROR) << CapturingLogDestination::TextOf(record.text);
        // Nothing may stay held after the run, and that includes the place of a set that was
        // replaced.
        EXPECT_EQ(PreparedCalls::Kept(), 0u);
        // Empties the translations between cases. The first two both expect "Vamos", so a leftover
        // would let the second pass without setting anything.
        I18N::GetInstance().SetDictionaries({});
    }
    group.Avatar().ClearAvatarDetails(root->visible);
}
