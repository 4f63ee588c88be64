#include "platform/gfx/GlDevice.h"
#include "support/GlTestContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using namespace gfx;

constexpr int kSize = 16;

// Positions are already clip coordinates; the pixel stage returns the sample.
const char* kVertex = R"(#version 330 core
layout(std140) uniform Constants { mat4 matViewProj; vec4 g_colour; };
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec4 aColour;
layout(location = 2) in vec2 aUV;
out vec2 vUV;
void main() { gl_Position = matViewProj * vec4(aPos, 1.0); vUV = aUV; })";
const char* kPixel = R"(#version 330 core
uniform sampler2D t0;
in vec2 vUV;
out vec4 outColour;
void main() { outColour = texture(t0, vUV); })";

struct Vertex {
    float x, y, z;
    uint8_t rgba[4];
    float u, v;
};
static_assert(sizeof(Vertex) == kTexturedVertexBytes);

class GlDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_GL();
        MakeDevice(false);
    }

    // window: draws straight into a window-system buffer (a pbuffer) of the
    // target's size, as a frame does when the window has that size.
    void MakeDevice(bool window)
    {
        if (device_)
            device_->Shutdown();
        GlWindowHooks hooks;
        HeadlessGlContext* context = SharedGlContext();
        if (window) {
            ASSERT_TRUE(context->UseWindowSurface(kSize, kSize)) << "no RGBA8 pbuffer to stand in for the window";
            hooks.drawableSize = [](int& w, int& h) { w = h = kSize; };
            hooks.swapBuffers = [context] { context->SwapWindowSurface(); };
        } else {
            context->UseWindowSurface(0, 0);
        }
        device_ = CreateGlDevice(std::move(hooks));
        ASSERT_TRUE(device_->Init(kSize, kSize));
        ASSERT_TRUE(device_->CreateProgram(0, {kVertex, kPixel, VertexLayout::Position3D}));
        ASSERT_TRUE(device_->CreateBuffers(64 * sizeof(Vertex), 96));
        device_->UseProgram(0);
        device_->SetRenderState(RenderState{});
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float white[4] = {1, 1, 1, 1};
        device_->SetConstants(identity, white);
    }
    void TearDown() override
    {
        if (device_)
            device_->Shutdown();
        if (HeadlessGlContext* context = SharedGlContext())
            context->UseWindowSurface(0, 0);
    }

    // A full-target quad sampling the whole texture.
    void DrawFullQuad()
    {
        const Vertex v[4] = {{-1, -1, 0, {255, 255, 255, 255}, 0, 1},
                             {1, -1, 0, {255, 255, 255, 255}, 1, 1},
                             {-1, 1, 0, {255, 255, 255, 255}, 0, 0},
                             {1, 1, 0, {255, 255, 255, 255}, 1, 0}};
        const uint16_t idx[6] = {0, 1, 2, 1, 3, 2};
        ASSERT_TRUE(device_->UploadVertices(v, sizeof v));
        ASSERT_TRUE(device_->UploadIndices(idx, 6));
        device_->DrawIndexed(Primitive::Triangles, 6, 0, sizeof(Vertex));
    }

    std::vector<uint8_t> Pixels()
    {
        std::vector<uint8_t> out;
        EXPECT_TRUE(device_->ReadBack(out));
        return out;
    }
    static const uint8_t* At(const std::vector<uint8_t>& p, int x, int y) { return &p[(y * kSize + x) * 4]; }

    std::unique_ptr<RenderDevice> device_;
};

TEST_F(GlDeviceTest, ClearFillsTargetAndReadBackRunsTopDown)
{
    const float red[4] = {1, 0, 0, 1};
    device_->Clear(red);
    auto p = Pixels();
    ASSERT_EQ(p.size(), size_t(kSize * kSize * 4));
    EXPECT_EQ(At(p, 3, 5)[0], 255);
    EXPECT_EQ(At(p, 3, 5)[1], 0);

    // A texture whose first row is red and the rest blue: its first row
    // (v = 0) lands at the top of the target, and readBack's row 0 is the top.
    std::vector<uint8_t> tex(4 * 4 * 4, 0);
    for (int i = 0; i < 16; ++i) {
        tex[i * 4 + (i < 4 ? 0 : 2)] = 255;
        tex[i * 4 + 3] = 255;
    }
    TextureId id = device_->CreateTexture(TextureFormat::RGBA8, 4, 4, tex.data());
    ASSERT_NE(id, 0u);
    device_->BindTexture(id);
    DrawFullQuad();
    p = Pixels();
    EXPECT_EQ(At(p, 8, 0)[0], 255);
    EXPECT_EQ(At(p, 8, 0)[2], 0);
    EXPECT_EQ(At(p, 8, kSize - 1)[2], 255);
    EXPECT_EQ(At(p, 8, kSize - 1)[0], 0);
}

// What the device's state does to the picture, the same whether the frame is
// drawn off-screen or straight into the window: clockwise triangles on
// screen are front faces, the scissor rectangle counts from the bottom left,
// and a rectangle whose edges lie on pixel centres covers the pixels on its
// top and left edges, not those on its bottom and right ones (Direct3D's
// top-left rule). Probes count from the top left, as read back.
TEST_F(GlDeviceTest, DrawStateGivesTheSamePixelsOffScreenAndInTheWindow)
{
    struct Probe { int x, y; bool covered; };
    struct Case {
        const char* name;
        bool cullBack;
        bool scissor;
        std::vector<float> xy; // triangles in target pixels, origin bottom left
        std::vector<Probe> probes;
    };
    const float n = float(kSize);
    const std::vector<float> cw = {0, 0, 0, n, n, 0}, ccw = {0, 0, n, 0, 0, n};
    const std::vector<float> whole = {0, 0, 0, n, n, 0, n, 0, 0, n, n, n};
    // Columns 2.5 .. 5.5, rows 2.5 .. 5.5 from the bottom: 10.5 .. 13.5 from the top.
    const std::vector<float> tie = {2.5f, 2.5f, 2.5f, 5.5f, 5.5f, 2.5f, 5.5f, 2.5f, 2.5f, 5.5f, 5.5f, 5.5f};
    const Case cases[] = {
        {"clockwise on screen is kept", true, false, cw, {{2, 13, true}, {13, 2, false}}},
        {"counter-clockwise on screen is culled", true, false, ccw, {{2, 13, false}}},
        {"scissor from the bottom left", false, true, whole, {{1, 15, true}, {1, 2, false}, {7, 15, false}}},
        {"edges on pixel centres", false, false, tie,
         {{2, 10, true}, {4, 12, true}, {1, 10, false}, {5, 10, false}, {2, 9, false}, {2, 13, false}}},
    };
    const uint8_t white[4] = {255, 255, 255, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frames[2];
        for (bool window : {false, true}) {
            SCOPED_TRACE(window ? "drawn into the window" : "drawn off-screen");
            MakeDevice(window);
            ASSERT_TRUE(device_);
            RenderState state;
            state.raster.cullBack = c.cullBack;
            state.raster.scissor = c.scissor;
            state.raster.scissorW = 4, state.raster.scissorH = 8;
            device_->SetRenderState(state);
            const float black[4] = {0, 0, 0, 1};
            device_->Clear(black);
            device_->BindTexture(device_->CreateTexture(TextureFormat::RGBA8, 1, 1, white));
            std::vector<Vertex> v;
            for (size_t i = 0; i + 1 < c.xy.size(); i += 2)
                v.push_back({c.xy[i] * 2 / n - 1, c.xy[i + 1] * 2 / n - 1, 0, {255, 255, 255, 255}, 0, 0});
            ASSERT_TRUE(device_->UploadVertices(v.data(), v.size() * sizeof(Vertex)));
            device_->Draw(Primitive::Triangles, int(v.size()), sizeof(Vertex));
            frames[window] = Pixels();
            ASSERT_EQ(frames[window].size(), size_t(kSize * kSize * 4));
            for (const Probe& p : c.probes)
                EXPECT_EQ(At(frames[window], p.x, p.y)[0] == 255, p.covered) << "at " << p.x << "," << p.y;
        }
        EXPECT_TRUE(frames[0] == frames[1]) << "the two paths differ";
    }
}

TEST_F(GlDeviceTest, NoTextureSamplesTransparentBlack)
{
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    device_->Clear(grey);
    RenderState opaque;
    opaque.blend.enabled = false;
    device_->SetRenderState(opaque);
    device_->BindTexture(0);
    DrawFullQuad();
    auto p = Pixels();
    EXPECT_EQ(At(p, 4, 4)[0], 0);
    EXPECT_EQ(At(p, 4, 4)[3], 0) << "GL's unbound unit would give alpha 1";
}

TEST_F(GlDeviceTest, RefusesOutOfRangeInput)
{
    TextureId id = device_->CreateTexture(TextureFormat::R8, 4, 4, nullptr);
    ASSERT_NE(id, 0u);
    uint8_t src[64] = {};
    struct Case { const char* name; int x, y, w, h; size_t stride; bool ok; };
    const Case cases[] = {
        {"whole", 0, 0, 4, 4, 4, true},
        {"band", 0, 2, 4, 2, 4, true},
        {"wide stride", 0, 0, 4, 4, 9, true},
        {"past right", 1, 0, 4, 1, 4, false},
        {"past bottom", 0, 3, 4, 2, 4, false},
        {"negative", 0, -1, 4, 1, 4, false},
        {"empty", 0, 0, 0, 1, 4, false},
        {"short stride", 0, 0, 4, 1, 3, false},
        {"overflowing", 0, 0x7fffffff, 4, 0x7fffffff, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device_->UpdateTexture(id, c.x, c.y, c.w, c.h, src, c.stride), c.ok);
    }
    EXPECT_FALSE(device_->UpdateTexture(id + 1, 0, 0, 1, 1, src, 1));
    EXPECT_EQ(device_->CreateTexture(TextureFormat::R8, 0, 4, nullptr), 0u);
    EXPECT_EQ(device_->CreateTexture(TextureFormat::R8, device_->MaxTextureSize() + 1, 4, nullptr), 0u);
    std::vector<uint8_t> big(64 * sizeof(Vertex) + 1);
    EXPECT_FALSE(device_->UploadVertices(big.data(), big.size()));
    std::vector<uint16_t> idx(97);
    EXPECT_FALSE(device_->UploadIndices(idx.data(), idx.size()));
    EXPECT_FALSE(device_->CreateProgram(1, {"#version 330 core\nnot glsl", kPixel, VertexLayout::Position3D}));
}

// Uploads share one store: each goes after the last and only a full store is
// replaced. Every draw must still see exactly its own upload, whether indexed
// (from a first index past unused ones) or not, across the wrap of both
// stores and with an upload as large as the store.
TEST_F(GlDeviceTest, ReusedVertexStoreDrawsEachUploadUnchanged)
{
    // Column i of the target shows texel i of a 16 x 1 texture.
    std::vector<uint8_t> texels(kSize * 4);
    for (int i = 0; i < kSize; ++i) {
        uint8_t* t = &texels[size_t(i) * 4];
        t[0] = uint8_t(i * 16), t[1] = uint8_t(255 - i * 16), t[2] = (i & 1) ? 255 : 0, t[3] = 255;
    }
    TextureId id = device_->CreateTexture(TextureFormat::RGBA8, kSize, 1, texels.data());
    ASSERT_NE(id, 0u);
    device_->BindTexture(id);
    const float black[4] = {0, 0, 0, 1};
    device_->Clear(black);

    auto column = [](int i, float u, Vertex* quad) {
        const float x0 = -1 + 2.0f * float(i) / kSize, x1 = -1 + 2.0f * float(i + 1) / kSize;
        const float xs[4] = {x0, x1, x0, x1}, ys[4] = {-1, -1, 1, 1};
        for (int k = 0; k < 4; ++k)
            quad[k] = {xs[k], ys[k], 0, {255, 255, 255, 255}, u, 0.5f};
    };
    for (int i = 0; i < kSize; ++i) {
        SCOPED_TRACE(i);
        Vertex quad[4];
        column(i, (float(i) + 0.5f) / kSize, quad);
        if (i % 2 == 0) {
            // The first six indices are junk that the first index skips.
            const uint16_t idx[12] = {3, 3, 3, 0, 0, 0, 0, 1, 2, 1, 3, 2};
            ASSERT_TRUE(device_->UploadVertices(quad, sizeof quad));
            ASSERT_TRUE(device_->UploadIndices(idx, 12));
            device_->DrawIndexed(Primitive::Triangles, 6, 6, sizeof(Vertex));
        } else {
            const Vertex list[6] = {quad[0], quad[1], quad[2], quad[1], quad[3], quad[2]};
            ASSERT_TRUE(device_->UploadVertices(list, sizeof list));
            device_->Draw(Primitive::Triangles, 6, sizeof(Vertex));
        }
    }
    // A whole store's worth, its last quad over column 0 showing texel 5.
    std::vector<Vertex> full(64, Vertex{0, 0, 0, {0, 0, 0, 0}, 0, 0});
    column(0, 5.5f / kSize, &full[60]);
    const uint16_t idx[6] = {60, 61, 62, 61, 63, 62};
    ASSERT_TRUE(device_->UploadVertices(full.data(), full.size() * sizeof(Vertex)));
    ASSERT_TRUE(device_->UploadIndices(idx, 6));
    device_->DrawIndexed(Primitive::Triangles, 6, 0, sizeof(Vertex));

    auto p = Pixels();
    for (int x = 0; x < kSize; ++x)
        for (int y : {0, kSize / 2, kSize - 1}) {
            const int texel = x == 0 ? 5 : x;
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            EXPECT_EQ(At(p, x, y)[0], texels[size_t(texel) * 4]);
            EXPECT_EQ(At(p, x, y)[1], texels[size_t(texel) * 4 + 1]);
            EXPECT_EQ(At(p, x, y)[2], texels[size_t(texel) * 4 + 2]);
        }
}

TEST_F(GlDeviceTest, CallsAfterShutdownDoNothing)
{
    device_->Shutdown();
    const float red[4] = {1, 0, 0, 1};
    device_->Clear(red);
    const uint16_t idx[3] = {0, 1, 2};
    EXPECT_FALSE(device_->UploadIndices(idx, 3));
    device_->DrawIndexed(Primitive::Triangles, 3, 0, sizeof(Vertex));
    std::vector<uint8_t> out;
    EXPECT_FALSE(device_->ReadBack(out));
    EXPECT_EQ(device_->CreateTexture(TextureFormat::R8, 2, 2, nullptr), 0u);
    device_->Present();
}

} // namespace

namespace {

TEST(GlDeviceWithoutContext, InitFailsOnAThreadWithNoCurrentContext)
{
    QV_REQUIRE_GL(); // the library is loaded, but not current on the new thread
    bool ok = true;
    std::thread([&] {
        auto device = gfx::CreateGlDevice();
        ok = device->Init(16, 16);
    }).join();
    EXPECT_FALSE(ok);
}

} // namespace
