// The renderer's programs and rules drawn for real on Mesa's llvmpipe through
// a headless GL 3.3 context, 64 x 64 unless a case names the window's size,
// read back top row first. Expected values are computed from the blend
// equation and the BT.601 formula. Every
// scene is drawn twice: into the device's off-screen target, and straight
// into a window-system buffer of the target's size (a pbuffer), as a frame
// is when the window has the target's size; both must give the same pixels.
#include "engine/renderer/DXRenderer.h"
#include "platform/gfx/GlDevice.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using engine2d::DXRenderer;
using engine2d::Mat4;
using engine2d::TexturedVertex;

constexpr int kSize = 64;

struct Rgba {
    int r, g, b, a;
};

struct Probe {
    int x, y; // top-left origin, as read back
    Rgba want;
};

enum class Path { Offscreen, Window };

class DXRendererPixels : public ::testing::Test {
protected:
    void SetUp() override { QV_REQUIRE_GL(); }
    void TearDown() override { EndPath(); }

    // Runs the scene on each path; every frame it reads back must be the
    // same on both, pixel for pixel.
    void OnBothPaths(const std::function<void()>& scene, int width = kSize, int height = kSize)
    {
        width_ = width;
        height_ = height;
        std::vector<std::vector<uint8_t>> frames[2];
        for (Path path : {Path::Offscreen, Path::Window}) {
            SCOPED_TRACE(path == Path::Window ? "drawn into the window" : "drawn off-screen");
            ASSERT_TRUE(BeginPath(path));
            frames_.clear();
            scene();
            frames[int(path)] = std::move(frames_);
            EndPath();
        }
        ASSERT_EQ(frames[0].size(), frames[1].size());
        for (size_t f = 0; f < frames[0].size(); ++f)
            ExpectSamePixels(frames[0][f], frames[1][f], f);
    }

    bool BeginPath(Path path)
    {
        gfx::GlWindowHooks hooks;
        if (path == Path::Window) {
            gfx::HeadlessGlContext* context = SharedGlContext();
            if (!context->UseWindowSurface(width_, height_)) {
                ADD_FAILURE() << "no RGBA8 pbuffer to stand in for the window";
                return false;
            }
            hooks.drawableSize = [w = width_, h = height_](int& dw, int& dh) { dw = w, dh = h; };
            hooks.swapBuffers = [context] { context->SwapWindowSurface(); };
        }
        auto device = gfx::CreateGlDevice(std::move(hooks));
        device_ = device.get();
        renderer_ = std::make_unique<DXRenderer>();
        if (!renderer_->init(width_, height_, nullptr, std::move(device)))
            return false;
        renderer_->setFrameSize(float(width_), float(height_));
        renderer_->createGeometryBuffers(DXRenderer::kVertexBufferBytes, DXRenderer::kMaxIndices);
        return true;
    }

    void EndPath()
    {
        if (renderer_)
            renderer_->shutdown();
        renderer_.reset();
        device_ = nullptr;
        if (gfx::HeadlessGlContext* context = SharedGlContext())
            context->UseWindowSurface(0, 0);
    }

    void ExpectSamePixels(const std::vector<uint8_t>& offscreen, const std::vector<uint8_t>& window, size_t frame) const
    {
        ASSERT_EQ(offscreen.size(), window.size());
        int differing = 0, firstAt = -1;
        for (size_t i = 0; i < offscreen.size(); i += 4)
            if (!std::equal(&offscreen[i], &offscreen[i] + 4, &window[i]) && differing++ == 0)
                firstAt = int(i / 4);
        EXPECT_EQ(differing, 0) << "frame " << frame << " differs between the paths in " << differing
                                << " pixels, the first at " << firstAt % width_ << "," << firstAt / width_;
    }

    void Clear(float r, float g, float b, float a)
    {
        const float c[4] = {r, g, b, a};
        renderer_->beginFrame(false, c);
    }

    int Texture(int type, int w, int h, const std::vector<uint8_t>& pixels)
    {
        const uint8_t* rows = pixels.data();
        return renderer_->registerTexture(&rows, 0, type, &w, &h, false);
    }

    // A rectangle in frame pixels (origin bottom-left) sampling u 0..u1, v v0..v1
    // with the texture's first row (v = 0) at the top.
    void Quad(int program, int texture, float x0, float y0, float x1, float y1, float z = 0,
              Rgba colour = {255, 255, 255, 255}, float u1 = 1, float v0 = 0, float v1 = 1)
    {
        const float us[4] = {0, u1, 0, u1}, vs[4] = {v1, v1, v0, v0};
        Quad(program, texture, x0, y0, x1, y1, us, vs, z, colour);
    }

    // The same with each corner's texture coordinate given: bottom-left,
    // bottom-right, top-left, top-right.
    void Quad(int program, int texture, float x0, float y0, float x1, float y1, const float us[4], const float vs[4],
              float z = 0, Rgba colour = {255, 255, 255, 255})
    {
        TexturedVertex v[4];
        const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
        for (int i = 0; i < 4; ++i) {
            v[i].x = xs[i], v[i].y = ys[i], v[i].z = z, v[i].u = us[i], v[i].v = vs[i];
            v[i].r = uint8_t(colour.r), v[i].g = uint8_t(colour.g), v[i].b = uint8_t(colour.b), v[i].a = uint8_t(colour.a);
        }
        const uint16_t idx[6] = {0, 1, 2, 1, 3, 2};
        renderer_->uploadGeometry(v, idx, 4, 6, sizeof(TexturedVertex));
        renderer_->useShader(program);
        const Mat4 identity;
        const float white[4] = {1, 1, 1, 1};
        renderer_->setConstants(identity, identity, white);
        if (texture >= 0)
            renderer_->bindTexture(texture);
        renderer_->drawIndexed(6, 0);
    }

    // The frame as read back, kept for the comparison of the two paths.
    std::vector<uint8_t> Frame()
    {
        std::vector<uint8_t> px;
        EXPECT_TRUE(device_->ReadBack(px));
        EXPECT_EQ(px.size(), size_t(width_ * height_ * 4));
        px.resize(size_t(width_ * height_ * 4));
        frames_.push_back(px);
        return px;
    }

    void Check(const std::vector<Probe>& probes, int tolerance = 2)
    {
        const std::vector<uint8_t> px = Frame();
        for (const Probe& p : probes) {
            const uint8_t* got = &px[size_t(p.y * width_ + p.x) * 4];
            SCOPED_TRACE(::testing::Message() << "at " << p.x << "," << p.y << " got " << int(got[0]) << " "
                                              << int(got[1]) << " " << int(got[2]) << " " << int(got[3]));
            EXPECT_NEAR(got[0], p.want.r, tolerance);
            EXPECT_NEAR(got[1], p.want.g, tolerance);
            EXPECT_NEAR(got[2], p.want.b, tolerance);
            EXPECT_NEAR(got[3], p.want.a, tolerance);
        }
    }

    std::unique_ptr<DXRenderer> renderer_;
    gfx::RenderDevice* device_ = nullptr;
    int width_ = kSize, height_ = kSize; // the frame's, the target's and the window's size
    std::vector<std::vector<uint8_t>> frames_;
};

// Straight alpha blend of colour, additive alpha, in bytes.
Rgba Blend(Rgba src, Rgba dst)
{
    const double a = src.a / 255.0;
    auto ch = [a](int s, int d) { return int(std::lround(s * a + d * (1 - a))); };
    return {ch(src.r, dst.r), ch(src.g, dst.g), ch(src.b, dst.b), std::min(255, src.a + dst.a)};
}

// The planar program's formula, computed on the CPU.
Rgba Yuv(int y, int u, int v)
{
    const double c = y - 16, d = u - 128, e = v - 128;
    auto ch = [](double x) { return int(std::lround(std::clamp(x / 255.0 / 255.0, 0.0, 1.0) * 255)); };
    return {ch(298 * c + 409 * e + 128), ch(298 * c - 100 * d - 208 * e + 128), ch(298 * c + 516 * d + 128), 255};
}

TEST_F(DXRendererPixels, ClearFillsTheFrame)
{
    OnBothPaths([&] {
        Clear(0.2f, 0.4f, 0.6f, 1.0f);
        Check({{0, 0, {51, 102, 153, 255}}, {63, 63, {51, 102, 153, 255}}}, 1);
    });
}

TEST_F(DXRendererPixels, SpriteProgramMultipliesSampleByVertexColourFirstRowOnTop)
{
    OnBothPaths([&] {
        Clear(0, 0, 0, 1);
        // 2 x 2: red, green on the first row; blue, white on the second.
        const int t = Texture(2, 2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
        Quad(0, t, 0, 0, kSize, kSize, 0, {255, 128, 255, 255});
        Check({{16, 16, {255, 0, 0, 255}}, {48, 16, {0, 128, 0, 255}}, {16, 48, {0, 0, 255, 255}},
               {48, 48, {255, 128, 255, 255}}});
    });
}

TEST_F(DXRendererPixels, GlyphProgramTakesAlphaFromTheRedChannel)
{
    OnBothPaths([&] {
        Clear(0, 0, 0, 0);
        const int t = Texture(5, 2, 2, {128, 128, 128, 128});
        Quad(1, t, 0, 0, kSize, kSize, 0, {255, 0, 0, 255});
        Check({{32, 32, Blend({255, 0, 0, 128}, {0, 0, 0, 0})}});
    });
}

TEST_F(DXRendererPixels, ShapeProgramMultipliesVertexColourByTheConstantColour)
{
    OnBothPaths([&] {
        Clear(0, 0, 0, 1);
        engine2d::Vertex2D v[3];
        v[1].x = kSize * 2;
        v[2].y = kSize * 2;
        renderer_->uploadVertices(v, 3, sizeof(engine2d::Vertex2D));
        renderer_->useShader(2);
        const Mat4 identity;
        const float colour[4] = {0.5f, 1.0f, 0.0f, 1.0f};
        renderer_->setConstants(identity, identity, colour);
        renderer_->drawTriangles(3);
        Check({{10, 50, {128, 255, 0, 255}}});
    });
}

TEST_F(DXRendererPixels, PageProgramSwapsRedAndBlue)
{
    OnBothPaths([&] {
        Clear(0, 0, 0, 1);
        // BGRA bytes of (r 30, g 20, b 10).
        const int t = Texture(2, 2, 2, {10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255});
        Quad(3, t, 0, 0, kSize, kSize);
        Check({{32, 32, {30, 20, 10, 255}}});
    });
}

TEST_F(DXRendererPixels, PlanarProgramMatchesTheBt601Formula)
{
    OnBothPaths([&] {
        struct Case { int y, u, v; };
        const Case cases[] = {{16, 128, 128}, {235, 128, 128}, {180, 90, 200}, {81, 90, 240}, {145, 54, 34},
                              {41, 240, 110}, {128, 16, 16}, {128, 240, 240}};
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "yuv " << c.y << " " << c.u << " " << c.v);
            Clear(0, 0, 0, 1);
            // 4 x 8 R8: rows 0-1 Y, 2-3 U, 4-5 V; the quad samples the Y quarter.
            std::vector<uint8_t> planes(32, 0);
            std::fill(planes.begin(), planes.begin() + 8, uint8_t(c.y));
            std::fill(planes.begin() + 8, planes.begin() + 16, uint8_t(c.u));
            std::fill(planes.begin() + 16, planes.begin() + 24, uint8_t(c.v));
            const int t = Texture(6, 4, 8, planes);
            Quad(4, t, 0, 0, kSize, kSize, 0, {255, 255, 255, 255}, 1, 0, 0.25f);
            Check({{32, 32, Yuv(c.y, c.u, c.v)}, {5, 60, Yuv(c.y, c.u, c.v)}});
        }
    });
}

TEST_F(DXRendererPixels, DepthsOutsideMinus10To100AreClipped)
{
    OnBothPaths([&] {
        struct Case { float z; bool drawn; };
        const Case cases[] = {{-11, false}, {-9.5f, true}, {0, true}, {99.5f, true}, {101, false}};
        const int white = Texture(2, 2, 2, std::vector<uint8_t>(16, 255));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.z);
            Clear(0, 0, 0, 1);
            Quad(0, white, 0, 0, kSize, kSize, c.z);
            const int v = c.drawn ? 255 : 0;
            Check({{32, 32, {v, v, v, 255}}});
        }
    });
}

TEST_F(DXRendererPixels, TextureBindingRules)
{
    OnBothPaths([&] {
        const int red = Texture(2, 2, 2, {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255});
        const int released = Texture(2, 2, 2, std::vector<uint8_t>(16, 255));
        renderer_->releaseTexture(released);

        // bindTexture(0) keeps the previous binding.
        Clear(0.5f, 0.5f, 0.5f, 1);
        renderer_->bindTexture(red);
        renderer_->bindTexture(0);
        Quad(0, -1, 0, 0, kSize, kSize);
        Check({{32, 32, {255, 0, 0, 255}}});

        // A released entry samples transparent black, so the frame stays grey
        // (GL's unbound unit would give opaque black).
        Clear(0.5f, 0.5f, 0.5f, 1);
        Quad(0, released, 0, 0, kSize, kSize);
        Check({{32, 32, {128, 128, 128, 255}}});
    });
}

TEST_F(DXRendererPixels, OddTexturePaddingIsTransparent)
{
    OnBothPaths([&] {
        Clear(0, 0, 1, 1);
        // 3 x 3 white becomes 4 x 4: the last column and row are zero.
        const int t = Texture(2, 3, 3, std::vector<uint8_t>(36, 255));
        Quad(0, t, 0, 0, kSize, kSize);
        Check({{8, 8, {255, 255, 255, 255}}, {56, 8, {0, 0, 255, 255}}, {8, 56, {0, 0, 255, 255}}});
    });
}

// Drawn 1:1 with its edges on pixel centres, as a sprite (packed turned in
// its texture or not) or a label's glyph of odd size at a whole-number
// position is, a picture shows every texel exactly once, at the same pixels
// on both paths and at every frame size:
// the pixels on its top and left edges are taken (Direct3D's top-left rule)
// and show its first row and column, and the padding of an odd texture is
// never reached. Every pixel centre of such a picture falls on a border
// between texels, so a tie broken the other way, or broken differently by
// the rounding of a frame size that is not a power of two, shows the
// padding instead of a row or column, or moves the picture by a pixel.
TEST_F(DXRendererPixels, PictureAtHalfPixelEdgesShowsEachTexelOnce)
{
    struct Picture {
        int program; // 0 sprite (RGBA), 1 glyph (alpha in one channel)
        int w, h;
        // Stored turned in its texture (h x w), as a sprite frame packed
        // rotated is: picture pixel (x, y) shows texel (y, w - 1 - x).
        bool rotated = false;
    };
    const Picture kinds[] = {{0, 31, 17}, {1, 5, 9}, {0, 1, 1}, {1, 6, 8},
                             {0, 8, 3},   {1, 7, 12}, {0, 7, 5, true}, {0, 4, 9, true}};
    struct Case {
        int width, height;
        std::vector<float> lefts, bottoms; // one picture at each pair, the kinds in turn, 33 and 20 apart
        size_t firstKind;
    };
    const Case cases[] = {
        {64, 64, {16.5f}, {20.5f}, 0},
        {64, 64, {40.5f}, {50.5f}, 2},
        {64, 64, {10.5f, 30.5f}, {10.5f, 40.5f}, 1},
        // The window's size, where frame pixels are no power of two of clip space.
        {1280, 720,
         {0.5f, 40.5f, 101.5f, 250.5f, 333.5f, 479.5f, 600.5f, 639.5f, 777.5f, 901.5f, 1023.5f, 1111.5f, 1240.5f},
         {0.5f, 20.5f, 101.5f, 200.5f, 287.5f, 359.5f, 433.5f, 519.5f, 600.5f, 690.5f},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.width << " x " << c.height);
        OnBothPaths(
            [&] {
                Clear(0, 0, 0, 1);
                struct Placed {
                    Picture kind;
                    int x0, y0; // the pixel of its first texel, top-left origin
                };
                std::vector<Placed> placed;
                size_t turn = c.firstKind;
                for (float left : c.lefts)
                    for (float bottom : c.bottoms) {
                        const Picture& k = kinds[turn++ % std::size(kinds)];
                        const int tw = k.rotated ? k.h : k.w, th = k.rotated ? k.w : k.h;
                        std::vector<uint8_t> texels;
                        for (int y = 0; y < th; ++y)
                            for (int x = 0; x < tw; ++x) {
                                if (k.program == 0)
                                    texels.insert(texels.end(), {uint8_t(x), uint8_t(y), 255, 255});
                                else
                                    texels.push_back(uint8_t(3 + 3 * (y * k.w + x)));
                            }
                        const int t = Texture(k.program == 0 ? 2 : 5, tw, th, texels);
                        const float pw = float(tw + (tw & 1)), ph = float(th + (th & 1));
                        if (k.rotated) {
                            // Corners to texels: top-left (0, w), top-right (0, 0),
                            // bottom-left (h, w), bottom-right (h, 0).
                            const float us[4] = {float(k.h) / pw, float(k.h) / pw, 0, 0};
                            const float vs[4] = {float(k.w) / ph, 0, float(k.w) / ph, 0};
                            Quad(k.program, t, left, bottom, left + float(k.w), bottom + float(k.h), us, vs);
                        } else {
                            Quad(k.program, t, left, bottom, left + float(k.w), bottom + float(k.h), 0,
                                 {255, 255, 255, 255}, float(k.w) / pw, 0, float(k.h) / ph);
                        }
                        // The top-left rule's pixels: the first column whose centre is on
                        // or right of the left edge, the first row on or below the top one.
                        placed.push_back({k, int(std::ceil(left - 0.5f)),
                                          int(std::ceil(float(c.height) - bottom - float(k.h) - 0.5f))});
                    }
                const std::vector<uint8_t> px = Frame();
                auto at = [&](int x, int y) -> const uint8_t* {
                    return x < 0 || y < 0 || x >= c.width || y >= c.height ? nullptr
                                                                            : &px[size_t(y * c.width + x) * 4];
                };
                int wrong = 0;
                for (const Placed& p : placed) {
                    const Picture& k = p.kind;
                    // Each texel at its pixel, and the background all round.
                    for (int y = -1; y <= k.h; ++y)
                        for (int x = -1; x <= k.w; ++x) {
                            const uint8_t* got = at(p.x0 + x, p.y0 + y);
                            if (!got)
                                continue;
                            const bool inside = x >= 0 && y >= 0 && x < k.w && y < k.h;
                            bool ok;
                            if (!inside)
                                ok = got[0] == 0 && got[1] == 0 && got[2] == 0;
                            else if (k.rotated)
                                ok = got[0] == y && got[1] == k.w - 1 - x && got[2] == 255;
                            else if (k.program == 0)
                                ok = got[0] == x && got[1] == y && got[2] == 255;
                            else
                                ok = std::abs(int(got[0]) - (3 + 3 * (y * k.w + x))) <= 1;
                            if (!ok && wrong++ < 8)
                                ADD_FAILURE() << (k.rotated ? "rotated sprite " : k.program == 0 ? "sprite " : "glyph ")
                                              << k.w << " x " << k.h
                                              << " at " << p.x0 << "," << p.y0 << ": "
                                              << (inside ? "texel " : "background ") << x << "," << y
                                              << " shows " << int(got[0]) << " " << int(got[1]) << " "
                                              << int(got[2]);
                        }
                }
                EXPECT_EQ(wrong, 0) << "pixels out of place";
            },
            c.width, c.height);
    }
}

TEST_F(DXRendererPixels, BandUpdateWritesOnlyItsRows)
{
    OnBothPaths([&] {
        const int t = Texture(2, 4, 4, std::vector<uint8_t>(64, 0));
        // A whole image of green whose rows 2 and 3 are the band.
        std::vector<uint8_t> image(64, 0);
        for (int i = 0; i < 16; ++i)
            image[size_t(i) * 4 + 1] = 255, image[size_t(i) * 4 + 3] = 255;
        ASSERT_TRUE(renderer_->updateTexture(t, image.data(), 0, 2, 4, 2));
        Clear(0, 0, 0, 1);
        Quad(0, t, 0, 0, kSize, kSize);
        Check({{32, 8, {0, 0, 0, 255}}, {32, 24, {0, 0, 0, 255}}, {32, 40, {0, 255, 0, 255}}, {32, 56, {0, 255, 0, 255}}});
    });
}

TEST_F(DXRendererPixels, OverlayShowsThePageTopRowAtTheTop)
{
    OnBothPaths([&] {
        // BGRA page: top row red, bottom row blue.
        const int page = Texture(2, 2, 2, {0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255});
        renderer_->overlayTexture = page;
        renderer_->overlayVisible = true;
        Clear(0, 0, 0, 1);
        renderer_->present();
        // The linear sampler blends across the middle; the quarters are pure.
        Check({{32, 4, {255, 0, 0, 255}}, {32, 60, {0, 0, 255, 255}}});
    });
}

TEST_F(DXRendererPixels, BlendIsStraightAlphaWithAdditiveAlpha)
{
    OnBothPaths([&] {
        Clear(0, 0, 1, 1);
        const int white = Texture(2, 2, 2, std::vector<uint8_t>(16, 255));
        Quad(0, white, 0, 0, kSize, kSize, 0, {255, 0, 0, 128});
        Check({{32, 32, Blend({255, 0, 0, 128}, {0, 0, 255, 255})}}, 1);
    });
}

} // namespace
