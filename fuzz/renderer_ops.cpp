// Sequences of renderer calls decoded from bytes, on the recording device:
// texture sizes and update rectangles come from the streaming server and the
// page, counts from the scene. The renderer must refuse whatever the device
// would, so the device never sees a call it has to turn down.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/renderer/DXRenderer.h"
#include "platform/gfx/RecordingDevice.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t U8() { return n ? (--n, *p++) : 0; }
    int16_t I16() { return static_cast<int16_t>(U8() | (U8() << 8)); }
    int32_t I32() { return static_cast<int32_t>(static_cast<uint32_t>(I16() & 0xFFFF) | (static_cast<uint32_t>(I16()) << 16)); }
    // Mostly small values, sometimes the int32 extremes.
    int32_t Size()
    {
        const uint8_t mode = U8();
        if (mode < 8) return mode == 0 ? INT32_MAX : mode == 1 ? INT32_MIN : -static_cast<int32_t>(mode);
        return I16() & 0x1FF;
    }
    float F() { return static_cast<float>(I16()) / 64.0f; }
};

constexpr int kMaxTexture = 256;  // keeps every texture and update small
constexpr size_t kMaxStride = 2048;
std::vector<uint8_t> g_pixels(size_t(kMaxTexture + 2) * kMaxStride, 0x5A);
std::vector<uint8_t> g_vertices(size_t(70000) * 28, 0);
std::vector<uint16_t> g_indices(100000, 1);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    engine2d::DXRenderer r;
    auto owned = std::make_unique<gfx::RecordingDevice>();
    gfx::RecordingDevice* device = owned.get();
    device->maxTextureSize = kMaxTexture;
    const int w0 = (in.U8() & 63) + 1, h0 = (in.U8() & 63) + 1;
    if (!r.init(w0, h0, nullptr, std::move(owned)))
        std::abort();
    r.setFrameSize(static_cast<float>(w0), static_cast<float>(h0));

    for (int steps = 0; in.n && steps < 256; ++steps) {
        switch (in.U8() % 16) {
        case 0: {
            int w = in.Size(), h = in.Size();
            const uint8_t* rows = (in.U8() & 1) ? g_pixels.data() : nullptr;
            const int type = in.U8() % 9;
            const int before = r.textureCount();
            if (r.registerTexture(&rows, 0, type, &w, &h, in.U8() & 1) != before + 1)
                std::abort(); // indices are handed out in order, never reused
            break;
        }
        case 1: {
            const int index = in.U8() % 8;
            const int x = in.Size(), y = in.Size(), w = in.Size(), h = in.Size();
            const size_t stride = static_cast<size_t>(in.U8()) * 8 % kMaxStride;
            // The source is a whole image, rows lining up with the texture's.
            r.updateTexture(index, g_pixels.data(), x, y, w, h, false, stride);
            break;
        }
        case 2: r.releaseTexture(in.U8() % 8); break;
        case 3: r.bindTexture(in.U8() % 8); break;
        case 4: r.useShader(static_cast<int8_t>(in.U8())); break;
        case 5: {
            engine2d::Mat4 mv;
            for (float& f : mv.m) f = in.F();
            const float colour[4] = {in.F(), in.F(), in.F(), in.F()};
            r.setConstants(mv, mv, colour);
            break;
        }
        case 6:
            r.createGeometryBuffers(engine2d::DXRenderer::kVertexBufferBytes, engine2d::DXRenderer::kMaxIndices);
            break;
        case 7: {
            const int vertices = in.I32() % 70000, indices = in.I32() % 100000;
            const int stride = (in.U8() & 1) ? 20 : (in.U8() % 32);
            r.uploadGeometry(g_vertices.data(), g_indices.data(), vertices, indices, stride);
            break;
        }
        case 8: r.uploadVertices(g_vertices.data(), in.I32() % 70000, (in.U8() & 1) ? 20 : 24); break;
        case 9: r.drawIndexed(in.I32(), in.I32()); break;
        case 10: (in.U8() & 1) ? r.drawLines(in.I32()) : r.drawTriangles(in.I32()); break;
        case 11: {
            const float c[4] = {in.F(), in.F(), in.F(), in.F()};
            r.beginFrame(false, c);
            break;
        }
        case 12:
            r.overlayVisible = in.U8() & 1;
            r.overlayTexture = static_cast<int8_t>(in.U8());
            r.overlayU = in.F();
            r.overlayV = in.F();
            r.present();
            break;
        case 13: r.setFrameSize(static_cast<float>(in.Size()), static_cast<float>(in.Size())); break;
        case 14: r.setFullscreen(in.U8() & 1); break;
        case 15:
            if (in.U8() == 0xEE)
                r.shutdown();
            break;
        }
        if (device->refused != 0)
            std::abort();
    }
    return 0;
}
