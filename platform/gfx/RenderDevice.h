#pragma once
// What the Direct3D 11-shaped renderer needs of a graphics device: textures,
// one dynamic vertex and one dynamic index buffer, numbered programs, one
// 80-byte constant block, fixed pipeline state, a fixed-size render target
// that is cleared, drawn into, presented and read back. One backend over
// OpenGL 3.3 core (GlDevice) and one that records calls without a GPU
// (RecordingDevice). Main thread only; the GL backend needs its context
// current on the calling thread from Init to Shutdown.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gfx {

using TextureId = uint32_t; // 0 is "no texture"

enum class TextureFormat : uint8_t { RGBA8, R8, RG8 };
int BytesPerPixel(TextureFormat format);

// Attribute layouts of the renderer's two vertex formats: position (three or
// two floats), colour (four normalised bytes), texture coordinate (two floats).
enum class VertexLayout : uint8_t { Position3D, Position2D };
constexpr int kTexturedVertexBytes = 24;
constexpr int kVertex2DBytes = 20;

enum class Primitive : uint8_t { Triangles, Lines };
enum class Sampler : uint8_t { Point, Linear };

// Blend factors and comparison functions carry their OpenGL codes so that the
// recording backend logs what a GL trace would show.
struct BlendState {
    bool enabled = true;
    uint32_t srcColour = 0x0302, dstColour = 0x0303; // SRC_ALPHA, ONE_MINUS_SRC_ALPHA
    uint32_t srcAlpha = 1, dstAlpha = 1;             // ONE, ONE
};
struct DepthStencilState {
    bool depthTest = false;
    bool depthWrite = false;
    uint32_t depthFunc = 0x0203; // LEQUAL
    bool stencilTest = false;
    uint32_t stencilFunc = 0x0207; // ALWAYS
    int stencilRef = 0;
    uint8_t stencilReadMask = 0xFF, stencilWriteMask = 0xFF;
    uint32_t stencilFail = 0x1E00, depthFail = 0x1E00, pass = 0x1E01; // KEEP, KEEP, REPLACE
};
struct RasterState {
    bool cullBack = false;
    bool scissor = false;
    int scissorX = 0, scissorY = 0, scissorW = 0, scissorH = 0; // bottom-left origin
};
struct RenderState {
    BlendState blend;
    DepthStencilState depthStencil;
    RasterState raster;
};

// The vertex and pixel text of one program (GLSL 330 core for the GL backend).
struct ProgramSource {
    const char* vertex = nullptr;
    const char* pixel = nullptr;
    VertexLayout layout = VertexLayout::Position3D;
};

class RenderDevice {
public:
    virtual ~RenderDevice() = default;

    // Makes the render target of this size; false when the device cannot.
    virtual bool Init(int width, int height) = 0;
    // Frees every device object; afterwards every call does nothing.
    virtual void Shutdown() = 0;
    virtual int MaxTextureSize() const = 0;
    // The primary monitor's desktop size (full screen covers it).
    virtual void DesktopSize(int& width, int& height) const = 0;

    // Programs are numbered by the caller; false on a compile or link error.
    virtual bool CreateProgram(int number, const ProgramSource& source) = 0;
    virtual void UseProgram(int number) = 0;
    // The constant block: a column-major 4x4 matrix applied as M * v, then a colour.
    virtual void SetConstants(const float matrix[16], const float colour[4]) = 0;

    // Pixels: rows top first, tightly packed; null means zero-filled. 0 on failure.
    virtual TextureId CreateTexture(TextureFormat format, int width, int height, const uint8_t* pixels) = 0;
    // Writes a rectangle; source rows are srcStride bytes apart. False when refused.
    virtual bool UpdateTexture(TextureId id, int x, int y, int width, int height,
                               const uint8_t* pixels, size_t srcStride) = 0;
    virtual void ReleaseTexture(TextureId id) = 0;
    // 0 binds a transparent texture, as an empty Direct3D view samples (0,0,0,0).
    virtual void BindTexture(TextureId id) = 0;
    virtual void SetSampler(Sampler sampler) = 0;

    // Capacities of the two dynamic buffers; uploads replace their contents.
    virtual bool CreateBuffers(size_t vertexBytes, size_t indexCount) = 0;
    virtual bool UploadVertices(const void* data, size_t bytes) = 0;
    virtual bool UploadIndices(const uint16_t* data, size_t count) = 0;

    virtual void SetRenderState(const RenderState& state) = 0;
    virtual void Clear(const float colour[4]) = 0;
    virtual void DrawIndexed(Primitive primitive, int indexCount, int firstIndex, int stride) = 0;
    virtual void Draw(Primitive primitive, int vertexCount, int stride) = 0;
    // Shows the render target (scaled to the window); no vertical sync.
    virtual void Present() = 0;
    // The render target as RGBA8 rows, top row first.
    virtual bool ReadBack(std::vector<uint8_t>& rgba) = 0;
};

} // namespace gfx
