/*
 * Checks what DXRenderer asks of its device without drawing anything: the renderer is given a
 * gfx::RecordingDevice, and the tests compare the calls, state, texture bytes and uploads recorded
 * there with the expected ones. The device is moved into init, so a test that looks at it later
 * does so through a raw pointer, its own or the one in RecordedRenderer. RecordedRenderer hands
 * over an initialised renderer with the calls of init already gone from the log, and ClearLog
 * drops further setup calls before the step under test. Tests of init, window placement and
 * browser references build a bare DXRenderer, since they control the setup themselves or need no
 * device.
 */
#include "engine/renderer/DXRenderer.h"
#include "engine/base/Ref.h"
#include "RendererTestSupport.h"
#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace {

using engine2d::DXRenderer;
using engine2d::Mat4;
using engine2d::TexturedVertex;
using gfx::Op;
using Lines = std::vector<std::string>;

// Neutral constant colour, for calls where the colour has no bearing on the result.
const float kWhite[4] = {1, 1, 1, 1};

// Pins the whole call sequence of init. The programs are created in index order before program 0
// is selected, and init ends inside a started frame: the clear is there, but no Present.
TEST(DXRendererInit, CompilesFiveProgramsAndStartsAFrame)
{
    int operations = 0;
    DXRenderer r;
    auto d = std::make_unique<gfx::RecordingDevice>();
    // Taken before the move below, because the unique_ptr is empty once init has the device.
    gfx::RecordingDevice* device = d.get();
    // Has to be set before init, which already runs the queued operations once for the frame it
    // starts.
    r.runAllOperations = [&] { ++operations; };
    ASSERT_TRUE(r.init(64, 32, nullptr, std::move(d)));
    EXPECT_EQ(device->Log(), (Lines{"Init 64 32", "CreateProgram 0", "CreateProgram 1", "CreateProgram 2",
                                    "CreateProgram 3", "CreateProgram 4", "UseProgram 0", "SetRenderState",
                                    "SetSampler 0", "Clear 0 0 0"}));
    EXPECT_EQ(operations, 1);
    EXPECT_EQ(r.currentShader(), 0);
    EXPECT_EQ(r.overlayU, 1.0f);
    EXPECT_EQ(r.overlayV, 1.0f);
    EXPECT_EQ(r.windowedWidth, 64);
    const gfx::RenderState& s = device->State();
    EXPECT_TRUE(s.blend.enabled);
    // The colour factors are source alpha and one minus source alpha, while both alpha factors are
    // one. Colour is therefore mixed by straight alpha and alpha adds up: 128 over 255 saturates
    // at 255.
    EXPECT_EQ(s.blend.srcColour, 0x0302u);
    EXPECT_EQ(s.blend.dstColour, 0x0303u);
    EXPECT_EQ(s.blend.srcAlpha, 1u);
    EXPECT_EQ(s.blend.dstAlpha, 1u);
    EXPECT_FALSE(s.depthStencil.depthTest);
    EXPECT_FALSE(s.depthStencil.stencilTest);
    EXPECT_FALSE(s.raster.cullBack);
    EXPECT_FALSE(s.raster.scissor);
    // A renderer that already has a device refuses another one, even if that device would work.
    EXPECT_FALSE(r.init(64, 32, nullptr, std::make_unique<gfx::RecordingDevice>())) << "second init";
}

TEST(DXRendererInit, AnyProgramThatFailsToBuildFailsInit)
{
    // Lets a different program fail in each round, so a missing check on a single CreateProgram
    // result would show up under its index.
    for (int failing = 0; failing < DXRenderer::kProgramCount; ++failing) {
        SCOPED_TRACE(failing);
        DXRenderer r;
        auto d = std::make_unique<gfx::RecordingDevice>();
        d->failProgram = failing;
        EXPECT_FALSE(r.init(64, 64, nullptr, std::move(d)));
        // Nothing reaches a device afterwards.
        int w = 2, h = 2;
        // After a failed init the call still hands out index 1, but the entry behind it has
        // texture 0, meaning that no device texture was made.
        EXPECT_EQ(r.registerTexture(nullptr, 0, 2, &w, &h, false), 1);
        EXPECT_EQ(r.textureEntry(1)->texture, 0u);
    }
    DXRenderer r;
    auto d = std::make_unique<gfx::RecordingDevice>();
    // The device itself can fail too, and a null device is refused with false rather than
    // dereferenced.
    d->failInit = true;
    EXPECT_FALSE(r.init(64, 64, nullptr, std::move(d)));
    EXPECT_FALSE(r.init(64, 64, nullptr, nullptr));
}

TEST(DXRendererFrame, EveryBeginFrameRunsQueuedOperationsFirst)
{
    RecordedRenderer rr;
    int operations = 0;
    size_t clearsSeen = 0;
    // The callback notes how many clears the device has seen at the moment it runs, which is what
    // reveals the order inside beginFrame.
    rr.renderer.runAllOperations = [&] {
        ++operations;
        clearsSeen = rr.device->Count(Op::Clear);
    };
    const float blue[4] = {0, 0, 1, 1};
    for (int frame = 1; frame <= 3; ++frame) {
        rr.renderer.beginFrame(true, blue);
        rr.renderer.present();
        EXPECT_EQ(operations, frame);
        // In frame 3 the callback must see the 2 clears of the earlier frames. Seeing 3 would mean
        // that the operations ran after the clear of their own frame.
        EXPECT_EQ(clearsSeen, size_t(frame - 1)) << "operations run before the clear";
    }
    EXPECT_EQ(rr.device->Count(Op::Clear), 3u);
    EXPECT_EQ(rr.device->Count(Op::Present), 3u);
    EXPECT_EQ(rr.device->Log().back(), "Present");
}

// One call of registerTexture and its expected outcome. The width and height are in-out arguments,
// so the sizes after the call are part of the result, and bytesPerPixel is compared only when a
// texture is created.
struct RegisterCase {
    const char* name;
    int type, width, height;
    bool withPixels, blank;
    int wantWidth, wantHeight; // after the call
    bool created;
    int bytesPerPixel;
    bool warns;
};

TEST(DXRendererTextures, RegisterTable)
{
    // An odd side is rounded up to the next even number, so 3 x 5 becomes 4 x 6 with a warning. A
    // refused size or type keeps the caller's numbers. INT_MAX is odd and does warn, but adding 1
    // would overflow, so it stays as it is and no texture is made. 16386 is even, so it is refused
    // for its size alone.
    const RegisterCase cases[] = {
        {"rgba even", 2, 4, 2, true, false, 4, 2, true, 4, false},
        {"odd rounds up", 2, 3, 5, true, false, 4, 6, true, 4, true},
        {"blank starts zero", 2, 4, 4, true, true, 4, 4, true, 4, false},
        {"null pixels", 5, 2, 2, false, false, 2, 2, true, 1, false},
        {"a8", 5, 8, 2, true, false, 8, 2, true, 1, false},
        {"i8", 6, 2, 2, true, false, 2, 2, true, 1, false},
        {"ai88 odd", 7, 1, 1, true, false, 2, 2, true, 2, true},
        {"unsupported type", 3, 4, 4, true, false, 4, 4, false, 0, false},
        {"zero width", 2, 0, 4, true, false, 0, 4, false, 0, false},
        {"negative height", 2, 4, -3, true, false, 4, -3, false, 0, false},
        {"over max size", 2, 16386, 2, false, false, 16386, 2, false, 0, false},
        {"odd int max does not wrap", 2, INT_MAX, 2, false, false, INT_MAX, 2, false, 0, true},
    };
    RecordedRenderer rr;
    // Runs across the whole table on one renderer: a refused registration uses up an index as
    // well, so the expected index grows by one per case.
    int expectedIndex = 0;
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        // Keeps zero and negative sides out of the size_t product below, where a negative value
        // would turn into a huge allocation.
        const bool positive = c.width > 0 && c.height > 0;
        // Four bytes per pixel is the largest format in the table, so the buffer is long enough
        // for the one- and two-byte types too.
        std::vector<uint8_t> src(c.withPixels && positive ? size_t(c.width) * size_t(c.height) * 4 : 0);
        // Counts up from 1. The largest source here is 64 bytes, so no value wraps to 0 and a
        // source byte can't be mistaken for zero padding.
        std::iota(src.begin(), src.end(), uint8_t(1));
        const uint8_t* rows = c.withPixels && positive ? src.data() : nullptr;
        int w = c.width, h = c.height;
        // The argument is the address of a row pointer, so the case without pixels passes a valid
        // address that holds null.
        const int index = rr.renderer.registerTexture(&rows, 0, c.type, &w, &h, c.blank);
        EXPECT_EQ(index, ++expectedIndex);
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(h, c.wantHeight);
        EXPECT_EQ(log.Contains("registerTexture: Odd sized texture requested. Will render wrongly unless corrected - "
                               "applying autocorrection"),
                  c.warns);
        const DXRenderer::TextureEntry* e = rr.renderer.textureEntry(index);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->texture != 0, c.created);
        // The remaining checks read the device texture, which a refused registration doesn't have.
        if (!c.created)
            continue;
        EXPECT_EQ(e->bytesPerPixel, c.bytesPerPixel);
        const gfx::RecordingDevice::Texture* t = rr.device->TextureAt(e->texture);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->width, c.wantWidth);
        // Each source row at the start of its row, padding zero; blank or no pixels: all zero.
        const size_t bpp = size_t(c.bytesPerPixel);
        for (int y = 0; y < t->height; ++y)
            for (size_t x = 0; x < size_t(t->width) * bpp; ++x) {
                const uint8_t got = t->pixels[size_t(y) * size_t(t->width) * bpp + x];
                // Compares with the source size, not the rounded one. For 3 x 5 RGBA, bytes 0 to
                // 11 of a 16-byte texture row come from the source, while bytes 12 to 15 and the
                // whole of row 5 are padding.
                const bool inside = c.withPixels && !c.blank && y < c.height && x < size_t(c.width) * bpp;
                // Source rows are packed at the source width, so the two offsets drift apart: in
                // the 3 x 5 case, row 1 starts at source byte 12 but at texture byte 16.
                const uint8_t want = inside ? src[size_t(y) * size_t(c.width) * bpp + x] : 0;
                ASSERT_EQ(got, want) << "row " << y << " byte " << x;
            }
    }
}

// Callers keep plain indices, so giving a released one to a new texture would make an old index
// show the wrong picture. After 2 is released, the next registration gets 4.
TEST(DXRendererTextures, IndicesAreNeverReused)
{
    RecordedRenderer rr;
    DXRenderer& r = rr.renderer;
    int w = 2, h = 2;
    EXPECT_EQ(r.registerTexture(nullptr, 0, 2, &w, &h, false), 1);
    EXPECT_EQ(r.registerTexture(nullptr, 0, 2, &w, &h, false), 2);
    EXPECT_EQ(r.registerTexture(nullptr, 0, 2, &w, &h, false), 3);
    r.releaseTexture(2);
    EXPECT_EQ(r.textureEntry(2)->texture, 0u);
    EXPECT_EQ(r.registerTexture(nullptr, 0, 2, &w, &h, false), 4);
    rr.device->ClearLog();
    r.bindTexture(3);
    r.bindTexture(2); // the released entry binds "no texture"
    r.bindTexture(0); // these keep the previous binding
    // The table ends at index 4 here, so 5 is the first index past it.
    r.bindTexture(5);
    r.releaseTexture(2);
    r.releaseTexture(0);
    r.releaseTexture(9);
    const uint8_t px[16] = {};
    EXPECT_FALSE(r.updateTexture(2, px, 0, 0, 2, 2));
    // Only the first two binds reach the device. Repeated or out-of-table releases and an update
    // of a released entry leave no trace in the log.
    EXPECT_EQ(rr.device->Log(), (Lines{"BindTexture 3", "BindTexture 0"}));
}

// One call of updateTexture: the rectangle is in texels, the stride in bytes, and a stride of 0
// means that none is given.
struct UpdateCase {
    const char* name;
    int index, x, y, w, h;
    size_t stride;
    bool ok;
};

TEST(DXRendererTextures, UpdateRefusesRectanglesOutsideTheEntry)
{
    RecordedRenderer rr;
    int w = 4, h = 4;
    ASSERT_EQ(rr.renderer.registerTexture(nullptr, 0, 2, &w, &h, false), 1);
    // 128 bytes, exactly what the wide-stride case spans with 4 rows of 32 bytes.
    std::vector<uint8_t> src(4 * 4 * 4 * 2, 7);
    // The entry is 4 x 4 with 4 bytes per texel. A moved x needs a stride that reaches the
    // rectangle's right edge: x 1 and width 2 end at byte 12, which fits 16, while x 2 and width 2
    // end at byte 16, which doesn't fit 12. In the last row y + h would overflow an int and could
    // come out negative, so a plain comparison of the sum with the height would let it through.
    const UpdateCase cases[] = {
        {"whole", 1, 0, 0, 4, 4, 0, true},
        {"band", 1, 0, 2, 4, 2, 0, true},
        {"narrow", 1, 0, 0, 2, 4, 0, true},
        {"wide stride", 1, 0, 0, 2, 4, 32, true},
        {"index 0", 0, 0, 0, 4, 4, 0, false},
        {"one past the table", 2, 0, 0, 4, 4, 0, false},
        {"x moved without a stride", 1, 1, 0, 2, 1, 0, false},
        {"x moved", 1, 1, 0, 2, 1, 16, true},
        {"x moved past the stride", 1, 2, 0, 2, 1, 12, false},
        {"past the right", 1, 3, 0, 2, 1, 32, false},
        {"negative x", 1, -1, 0, 2, 1, 0, false},
        {"negative y", 1, 0, -1, 4, 1, 0, false},
        {"past the bottom", 1, 0, 3, 4, 2, 0, false},
        {"wider than the entry", 1, 0, 0, 5, 1, 0, false},
        {"empty", 1, 0, 0, 0, 1, 0, false},
        {"short stride", 1, 0, 0, 4, 1, 15, false},
        {"y plus h wraps", 1, 0, INT_MAX, 4, INT_MAX, 0, false},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        rr.device->ClearLog();
        EXPECT_EQ(rr.renderer.updateTexture(c.index, src.data(), c.x, c.y, c.w, c.h, false, c.stride), c.ok);
        // A refused rectangle must be stopped before the device, not merely reported as false.
        EXPECT_EQ(rr.device->Count(Op::UpdateTexture), c.ok ? 1u : 0u);
    }
    EXPECT_FALSE(rr.renderer.updateTexture(1, nullptr, 0, 0, 4, 4));
}

// The pixel pointer stands for the origin of the whole image, and the renderer itself steps to the
// rectangle in it. A caller that advanced the pointer to the band first would have the offset
// applied twice.
TEST(DXRendererTextures, BandUpdateReadsRowsThatLineUpWithTheTexture)
{
    RecordedRenderer rr;
    int w = 2, h = 4;
    ASSERT_EQ(rr.renderer.registerTexture(nullptr, 0, 5, &w, &h, false), 1);
    // A whole atlas image; the band is rows 2 and 3, read from rows 2 and 3 of it.
    const uint8_t image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Without a stride the rows are 2 bytes long here, so row 2 starts at byte 4 and the values 5
    // to 8 are copied.
    ASSERT_TRUE(rr.renderer.updateTexture(1, image, 0, 2, 2, 2));
    const auto* t = rr.device->TextureAt(rr.renderer.textureEntry(1)->texture);
    EXPECT_EQ(t->pixels, (std::vector<uint8_t>{0, 0, 0, 0, 5, 6, 7, 8}));
    // With a stride: rows of 3 bytes, 2 taken from each.
    const uint8_t strided[12] = {0, 0, 0, 0, 0, 0, 9, 10, 99, 11, 12, 99};
    // Row 2 starts at byte 2 * 3 = 6 and row 3 at byte 9, which gives 9, 10 and 11, 12. The 99 at
    // the end of each row must be skipped.
    ASSERT_TRUE(rr.renderer.updateTexture(1, strided, 0, 2, 2, 2, false, 3));
    EXPECT_EQ(t->pixels, (std::vector<uint8_t>{0, 0, 0, 0, 9, 10, 11, 12}));
    // A damaged column: column 1 of rows 0 and 1, read from the same place.
    const uint8_t image2[8] = {21, 22, 23, 24, 25, 26, 27, 28};
    // Row 0 is read at byte 1 and row 1 at byte 2 + 1 = 3, giving 22 and 24. Column 0 and the band
    // written before stay as they were.
    ASSERT_TRUE(rr.renderer.updateTexture(1, image2, 1, 0, 1, 2, false, 2));
    EXPECT_EQ(t->pixels, (std::vector<uint8_t>{0, 22, 0, 24, 9, 10, 11, 12}));
}

TEST(DXRendererPrograms, SameProgramIssuesNothingAndOutOfRangeIsRefused)
{
    RecordedRenderer rr;
    // Issues nothing, because init has left program 0 selected.
    rr.renderer.useShader(0);
    rr.renderer.useShader(3);
    rr.renderer.useShader(3);
    // Valid programs are 0 to 4, so 5 is the first one out of range. A refused number also leaves
    // program 3 current.
    rr.renderer.useShader(5);
    rr.renderer.useShader(-1);
    rr.renderer.useShader(INT_MAX);
    EXPECT_EQ(rr.device->Log(), (Lines{"UseProgram 3"}));
    EXPECT_EQ(rr.renderer.currentShader(), 3);
}

TEST(DXRendererConstants, ProjectionMapsFramePixelsAndDepths)
{
    RecordedRenderer rr(800, 600);
    Mat4 mv;
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1};
    rr.renderer.setConstants(mv, mv, colour);
    // This pointer is read again after the second setConstants below, so the test relies on the
    // device overwriting its matrix in place.
    const float* m = rr.device->Matrix();
    // One row of the matrix times (x, y, z, 1). The matrix is stored by columns, so neighbours in
    // a row are 4 apart and the translation sits at 12 to 14.
    auto apply = [m](float x, float y, float z, int row) {
        return m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
    };
    // Every point sits kTieNudge pixels left of and above where it is drawn
    // (the top-left rule for ties, on every target).
    const float nx = 2 * DXRenderer::kTieNudge / 800, ny = 2 * DXRenderer::kTieNudge / 600;
    struct Point { float x, y, z, cx, cy, cz; };
    // Depth maps -10 to 0 and 100 to 1, that is (z + 10) / 110, so z = 0 gives 10 / 110 = 1 / 11.
    // In x and y the frame spans -1 to 1 with y upwards, shifted by the nudge, where one pixel is
    // 2 / 800 or 2 / 600.
    const Point points[] = {
        {0, 0, 0, -1 - nx, -1 + ny, 1.0f / 11},
        {800, 600, 0, 1 - nx, 1 + ny, 1.0f / 11},
        {400, 300, -10, -nx, ny, 0},
        {0, 0, 100, -1 - nx, -1 + ny, 1},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(::testing::Message() << p.x << "," << p.y << "," << p.z);
        EXPECT_NEAR(apply(p.x, p.y, p.z, 0), p.cx, 1e-6);
        EXPECT_NEAR(apply(p.x, p.y, p.z, 1), p.cy, 1e-6);
        EXPECT_NEAR(apply(p.x, p.y, p.z, 2), p.cz, 1e-6);
    }
    EXPECT_EQ(rr.device->Colour()[2], 0.75f);

    // The model-view applies first: a translation by (400, 300) moves the origin to the centre.
    Mat4 moved;
    // Elements 12 and 13 hold the x and y translation. Half of 800 x 600 lands on clip position 0,
    // 0, so just the nudge remains.
    moved.m[12] = 400;
    moved.m[13] = 300;
    rr.renderer.setConstants(moved, mv, colour);
    EXPECT_NEAR(apply(0, 0, 0, 0), -nx, 1e-6);
    EXPECT_NEAR(apply(0, 0, 0, 1), ny, 1e-6);
}

TEST(DXRendererConstants, FrameSizesNoInt32HoldsBecomeZero)
{
    DXRenderer r;
    struct Case { float w, h; int32_t wantW, wantH; };
    // Fractions are cut off, not rounded: 800.9 becomes 800. 3e9 is above the int32 maximum of
    // 2147483647, and converting it or NaN directly would be undefined behaviour. Negative sizes
    // become 0 as well, and a bad width leaves the height alone.
    const Case cases[] = {{800.9f, 600.2f, 800, 600}, {3e9f, 10, 0, 10}, {-5, 10, 0, 10}, {NAN, 10, 0, 10}};
    for (const Case& c : cases) {
        r.setFrameSize(c.w, c.h);
        EXPECT_EQ(r.frameWidth, c.wantW);
        EXPECT_EQ(r.frameHeight, c.wantH);
    }
}

// The projection divides by the frame size, so with a size of 0 it would hold infinities or NaN.
// setConstants sends nothing in that state, and the device keeps the last usable matrix.
TEST(DXRendererConstants, BeforeTheFrameSizeKeepsThePreviousConstants)
{
    RecordedRenderer rr(64, 64);
    Mat4 mv;
    rr.renderer.setConstants(mv, mv, kWhite);
    const float before = rr.device->Matrix()[0];
    rr.renderer.setFrameSize(0, 0);
    rr.device->ClearLog();
    Mat4 other;
    // Makes this model-view differ from the first one, so that a matrix sent by mistake would
    // change the element compared below.
    other.m[0] = 5;
    rr.renderer.setConstants(other, mv, kWhite);
    EXPECT_EQ(rr.device->Count(Op::SetConstants), 0u);
    EXPECT_EQ(rr.device->Matrix()[0], before);
    EXPECT_TRUE(std::isfinite(before));
}

// Default vertices, four to a quad; the test that uses them looks at counts and not at positions.
std::vector<TexturedVertex> Quads(int n)
{
    return std::vector<TexturedVertex>(size_t(n) * 4);
}

TEST(DXRendererGeometry, UploadsAndDrawsWithinTheLastUpload)
{
    // One upload followed by one draw on a fresh renderer. The two flags are separate because a
    // good upload can still be followed by a draw range that is refused.
    struct Case {
        const char* name;
        int vertices, indices, stride;
        int drawCount, drawFirst;
        bool uploaded, drawn;
    };
    // The limits are tested one at a time. 65537 vertices of 20 bytes take less room than the
    // accepted 65536 of 24, so the count alone refuses them; 65536 of 28 bytes have a valid count
    // but too many bytes. A draw needs first + count within the uploaded indices: 6 + 6 fits 12,
    // while 1 + 6 is past 6.
    const Case cases[] = {
        {"one quad", 4, 6, 24, 6, 0, true, true},
        {"second of two quads", 8, 12, 24, 6, 6, true, true},
        {"full buffers", 65536, 98304, 24, 98304, 0, true, true},
        {"past 65536 vertices", 65537, 6, 20, 6, 0, false, false},
        {"past 98304 indices", 4, 98305, 24, 6, 0, false, false},
        {"bytes past the buffer", 65536, 6, 28, 6, 0, false, false},
        {"negative count", -4, 6, 24, 6, 0, false, false},
        {"draw past the indices", 4, 6, 24, 6, 1, true, false},
        {"draw more than uploaded", 4, 6, 24, 12, 0, true, false},
        {"negative first", 4, 6, 24, 3, -3, true, false},
        {"zero stride", 4, 6, 0, 6, 0, false, false},
    };
    // Sized for the largest count and stride in the table, so even a case that must be refused
    // points at enough memory.
    std::vector<uint8_t> vertices(size_t(65537) * 28);
    std::vector<uint16_t> indices(98305);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedRenderer rr;
        rr.renderer.uploadGeometry(vertices.data(), indices.data(), c.vertices, c.indices, c.stride);
        EXPECT_EQ(rr.device->Count(Op::UploadIndices), c.uploaded ? 1u : 0u);
        rr.renderer.drawIndexed(c.drawCount, c.drawFirst);
        EXPECT_EQ(rr.device->Count(Op::DrawIndexed), c.drawn ? 1u : 0u);
    }
}

// A refused upload also withdraws the geometry uploaded before it. Otherwise the draw that follows
// would show the old quads in place of the ones that were refused.
TEST(DXRendererGeometry, ARefusedUploadLeavesNothingDrawable)
{
    RecordedRenderer rr;
    auto quads = Quads(2);
    const uint16_t idx[12] = {0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5};
    rr.renderer.uploadGeometry(quads.data(), idx, 8, 12, 24);
    std::vector<uint8_t> tooMany(size_t(65537) * 24);
    rr.renderer.uploadGeometry(tooMany.data(), idx, 65537, 12, 24);
    rr.renderer.drawIndexed(6, 0);
    // The plain vertex path has to behave the same way, so the triangles after it must not fall
    // back on the earlier 8 vertices.
    rr.renderer.uploadVertices(tooMany.data(), 65537, 24);
    rr.renderer.drawTriangles(3);
    EXPECT_EQ(rr.device->Count(Op::DrawIndexed), 0u);
    EXPECT_EQ(rr.device->Count(Op::Draw), 0u);
}

TEST(DXRendererGeometry, ShapesDrawVerticesWithTheirStride)
{
    RecordedRenderer rr;
    std::vector<engine2d::Vertex2D> shape(6);
    // Six vertices of 20 bytes make the 120 bytes expected in the log.
    rr.renderer.uploadVertices(shape.data(), 6, sizeof(engine2d::Vertex2D));
    rr.renderer.useShader(2);
    rr.renderer.drawTriangles(6);
    rr.renderer.drawLines(2);
    rr.renderer.drawLines(7); // more than uploaded
    // The first number after Draw tells triangles (0) from lines (1), and the second is the vertex
    // count. The 7 lines vertices exceed the 6 uploaded, so that call is missing here.
    EXPECT_EQ(rr.device->Log(), (Lines{"UploadVertices 120", "UseProgram 2", "Draw 0 6", "Draw 1 2"}));
    rr.device->ClearLog();
    rr.renderer.uploadVertices(shape.data(), 6, sizeof(engine2d::Vertex2D));
    rr.renderer.drawIndexed(3, 0); // no indices were uploaded with these vertices
    EXPECT_EQ(rr.device->Count(Op::DrawIndexed), 0u);
}

TEST(DXRendererOverlay, PresentDrawsTheOverlayOnlyWhenItCan)
{
    // One present call. The buffers flag decides whether the fixture creates the geometry buffers,
    // which the overlay quad needs for its upload.
    struct Case {
        const char* name;
        bool visible, buffers;
        int texture; // 0 none, 1 registered, 9 past the table
        bool drawn;
    };
    const Case cases[] = {
        {"hidden", false, true, 1, false},
        {"no vertex buffer yet", true, false, 1, false},
        {"no page texture", true, true, 0, false},
        {"texture past the table", true, true, 9, false},
        {"shown", true, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedRenderer rr(64, 64, c.buffers);
        int w = 4, h = 4;
        rr.renderer.registerTexture(nullptr, 0, 2, &w, &h, false);
        rr.renderer.overlayVisible = c.visible;
        rr.renderer.overlayTexture = c.texture;
        rr.device->ClearLog();
        rr.renderer.present();
        // Whatever keeps the overlay from being drawn, the frame itself is still presented, and no
        // state is touched on the way.
        if (!c.drawn) {
            EXPECT_EQ(rr.device->Log(), (Lines{"Present"}));
            continue;
        }
        // The page's premultiplied colours blend with ONE for the overlay
        // only; the frame's straight-alpha blend is back afterwards.
        EXPECT_EQ(rr.device->Log(),
                  (Lines{"SetRenderState", "SetSampler 1", "UseProgram 3", "BindTexture 1", "UploadVertices 96",
                         "UploadIndices 6", "SetConstants", "DrawIndexed 6 0 24", "SetRenderState", "Present"}));
        // Checked by value too, because the log shows that a second SetRenderState was issued but
        // not which blend it carried.
        EXPECT_EQ(rr.device->State().blend.srcColour, 0x0302u);
    }
}

TEST(DXRendererOverlay, QuadPutsThePageTopRowAtTheTopAndClampsExtents)
{
    RecordedRenderer rr(800, 600);
    int w = 4, h = 4;
    rr.renderer.registerTexture(nullptr, 0, 2, &w, &h, false);
    rr.renderer.overlayVisible = true;
    rr.renderer.overlayTexture = 1;
    // The extents are the part of the page texture that is shown. 0.5 is within range and used as
    // given, while 3.0 has to come out as 1.
    rr.renderer.overlayU = 0.5f;
    rr.renderer.overlayV = 3.0f;
    rr.renderer.present();
    // Must stop the test on failure, since the cast below reads four vertices of 24 bytes from
    // this data.
    ASSERT_EQ(rr.device->Vertices().size(), 96u);
    const auto* v = reinterpret_cast<const TexturedVertex*>(rr.device->Vertices().data());
    struct Want { float x, y, u, v; };
    // Corners run bottom-left, bottom-right, top-left, top-right with y upwards. The page's first
    // row is at v = 0, so v is 0 at y = 600 and 1 at y = 0.
    const Want want[4] = {{0, 0, 0, 1}, {800, 0, 0.5f, 1}, {0, 600, 0, 0}, {800, 600, 0.5f, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].x, want[i].x);
        EXPECT_EQ(v[i].y, want[i].y);
        EXPECT_EQ(v[i].z, 0.0f);
        EXPECT_EQ(v[i].u, want[i].u);
        EXPECT_EQ(v[i].v, want[i].v);
        EXPECT_EQ(v[i].a, 255);
    }
    EXPECT_EQ(rr.device->Indices(), (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
}

// The windowed size restored here is the 640 x 480 given to init; the fullscreen size comes from
// the device's desktop.
TEST(DXRendererWindow, FullscreenCoversTheDesktopAndLeavingRestoresTheWindowedSize)
{
    DXRenderer r;
    auto d = std::make_unique<gfx::RecordingDevice>();
    d->desktopWidth = 1920;
    d->desktopHeight = 1080;
    ASSERT_TRUE(r.init(640, 480, nullptr, std::move(d)));
    std::vector<std::string> moves;
    // Writes each request down as the flag, the position and the size, so a single comparison
    // covers both the values and their order.
    r.placeWindow = [&](bool on, int x, int y, int w, int h) {
        moves.push_back(std::to_string(on) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                        std::to_string(w) + "x" + std::to_string(h));
    };
    r.setFullscreen(true);
    EXPECT_TRUE(r.fullscreen);
    r.setFullscreen(false);
    EXPECT_FALSE(r.fullscreen);
    EXPECT_EQ(moves, (Lines{"1 0 0 1920x1080", "0 0 0 640x480"}));
}

// Reports its own destruction through an outside counter, since the object can't be asked once its
// last reference is gone. The counter has to outlive the object.
class Browser : public engine2d::Ref {
public:
    explicit Browser(int* destroyed) : destroyed_(destroyed) {}
    ~Browser() override { ++*destroyed_; }

private:
    int* destroyed_;
};

TEST(DXRendererLifecycle, BrowserReferenceIsHeldAndReplaced)
{
    int destroyed = 0;
    DXRenderer r;
    auto* a = new Browser(&destroyed);
    auto* b = new Browser(&destroyed);
    // The renderer takes a reference of its own: the count goes from 1 to 2, and the release below
    // brings it back to 1, held by the renderer alone.
    r.setBrowserRef(a);
    a->release(); // the web view's own reference
    EXPECT_EQ(a->getReferenceCount(), 1);
    r.setBrowserRef(a);
    EXPECT_EQ(a->getReferenceCount(), 1) << "the same object again takes no second reference";
    // Dropping the renderer's reference to a was the last one, so a is destroyed here, while b
    // goes from 1 to 2.
    r.setBrowserRef(b);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(b->getReferenceCount(), 2);
    // Null clears the reference without storing a new one; b lives on through the reference the
    // test still holds.
    r.setBrowserRef(nullptr);
    EXPECT_EQ(b->getReferenceCount(), 1);
    b->release();
    EXPECT_EQ(destroyed, 2);
}

TEST(DXRendererLifecycle, CallsAfterShutdownReachNoDevice)
{
    RecordedRenderer rr;
    int w = 2, h = 2;
    rr.renderer.registerTexture(nullptr, 0, 2, &w, &h, false);
    rr.renderer.shutdown();
    // The device object is still read after shutdown, so the fixture's pointer has to stay valid
    // beyond that call.
    EXPECT_FALSE(rr.device->Live());
    rr.device->ClearLog();
    rr.renderer.bindTexture(1);
    rr.renderer.useShader(1);
    rr.renderer.beginFrame(false, kWhite);
    rr.renderer.present();
    // Shutdown doesn't restart the numbering: index 1 was handed out before it, so the next one is
    // 2, although no device texture is made.
    EXPECT_EQ(rr.renderer.registerTexture(nullptr, 0, 2, &w, &h, false), 2);
    // A second shutdown must do nothing to the device, which the empty call list confirms.
    rr.renderer.shutdown();
    EXPECT_TRUE(rr.device->calls.empty());
}

// Whether the buffers exist belongs to the current device. If that knowledge survived shutdown,
// the second createGeometryBuffers would be skipped and the new device would have nothing to
// upload into.
TEST(DXRendererInit, GeometryBuffersAreMadeAgainAfterShutdownAndInit)
{
    DXRenderer r;
    ASSERT_TRUE(r.init(64, 64, nullptr, std::make_unique<gfx::RecordingDevice>()));
    r.createGeometryBuffers(DXRenderer::kVertexBufferBytes, DXRenderer::kMaxIndices);
    r.shutdown();
    auto d = std::make_unique<gfx::RecordingDevice>();
    gfx::RecordingDevice* device = d.get();
    ASSERT_TRUE(r.init(64, 64, nullptr, std::move(d)));
    r.createGeometryBuffers(DXRenderer::kVertexBufferBytes, DXRenderer::kMaxIndices);
    EXPECT_EQ(device->Count(Op::CreateBuffers), 1u) << "the new device gets its own buffers";
}

} // namespace
