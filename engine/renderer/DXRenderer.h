#pragma once
// The engine's only path to the screen: five numbered programs, one dynamic
// vertex and one dynamic index buffer, one constant block, a table of
// registered textures and the web page overlay, over a gfx::RenderDevice
// (OpenGL 3.3 on this platform; a recording device in tests).
//
// Main thread only. Texture indices are 1-based, 0 means none, and an index
// is never reused: releasing empties its entry in place.
#include "engine/renderer/VertexFormats.h"
#include "platform/gfx/RenderDevice.h"

#include "engine/base/Mat4.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine2d {

class Ref;

class DXRenderer {
public:
    // Capacities of the dynamic buffers: the renderer batches exactly this much per upload.
    static constexpr int kMaxVertices = 65536;
    static constexpr size_t kVertexBufferBytes = 1572864; // 65536 vertices of 24 bytes
    static constexpr int kMaxIndices = 98304;
    static constexpr int kProgramCount = 5;
    // How far, in frame pixels, the projection moves everything left and up
    // so ties for pixel centres on an edge or a texel border fall one way on
    // every target (see setConstants). A sixty-fourth of a pixel: four steps
    // of the 1/256 pixel grid rasterizers snap vertices to, far above the
    // float rounding of a frame's coordinates, yet so small that only an
    // edge that close to a pixel centre moves across it.
    static constexpr float kTieNudge = 1.0f / 64.0f;

    // The engine's pixel-format numbers that can be registered.
    static constexpr int kPixelRGBA8888 = 2;
    static constexpr int kPixelA8 = 5;
    static constexpr int kPixelI8 = 6;
    static constexpr int kPixelAI88 = 7;

    // The process's renderer, created on first use and never destroyed.
    static DXRenderer* getInstance();

    DXRenderer();
    ~DXRenderer();
    DXRenderer(const DXRenderer&) = delete;
    DXRenderer& operator=(const DXRenderer&) = delete;

    // The device's context (if any) is current. False when the device cannot
    // be made ready or any program fails to compile or link.
    bool init(int width, int height, void* window, std::unique_ptr<gfx::RenderDevice> device);
    // Frees the device's objects while its context lives; later calls do nothing.
    void shutdown();

    // The view's frame size, truncated; the projection and the overlay follow it.
    void setFrameSize(float width, float height);

    // pixels: address of the first row's pointer (either may be null). width
    // and height are in-out: the size actually created (odd sizes round up).
    int registerTexture(const uint8_t* const* pixels, int mipmaps, int pixelType, int* width, int* height,
                        bool blank);
    // The rectangle (x, y, width, height) of an image whose rows and
    // columns line up with the texture's; srcStride 0 means width x bytes
    // per pixel (then only x = 0 lines up). False when refused.
    bool updateTexture(int index, const uint8_t* pixels, int x, int y, int width, int height, bool flag = false,
                       size_t srcStride = 0);
    void releaseTexture(int index);
    void bindTexture(int index);
    void useShader(int program);
    void setConstants(const Mat4& modelView, const Mat4& projection, const float colour[4]);
    void createGeometryBuffers(size_t vertexBytes, int indexCount);
    void uploadGeometry(const void* vertices, const uint16_t* indices, int vertexCount, int indexCount, int stride);
    void uploadVertices(const void* vertices, int vertexCount, int stride);
    void drawIndexed(int indexCount, int firstIndex);
    void drawLines(int vertexCount);
    void drawTriangles(int vertexCount);
    void beginFrame(bool clearDepth, const float colour[4]);
    void present();
    void setFullscreen(bool on);

    // Filled by the window layer: the director's runAllOperations, run first
    // in every beginFrame; and the window move of setFullscreen (monitor
    // position and size when on, the windowed size when off).
    std::function<void()> runAllOperations;
    std::function<void(bool fullscreen, int x, int y, int width, int height)> placeWindow;

    // The registered texture's entry, for tests and diagnostics: the device
    // texture (0 when empty), bytes per pixel and the created size.
    struct TextureEntry {
        gfx::TextureId texture = 0;
        int bytesPerPixel = 0;
        int width = 0;
        int height = 0;
    };
    const TextureEntry* textureEntry(int index) const;

    // The web view's browser object: the renderer holds one reference on it;
    // replacing it retains the new one before releasing the old; null clears it.
    void setBrowserRef(Ref* browser);
    Ref* browserRef() const { return browserRef_; }
    int textureCount() const { return static_cast<int>(textures_.size()); }
    int currentShader() const { return currentShader_; }

    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    int desktopWidth = 0, desktopHeight = 0;
    int windowedWidth = 0, windowedHeight = 0;
    bool fullscreen = false;
    // Written by the web view.
    bool overlayVisible = false;
    int32_t overlayTexture = 0;
    float overlayU = 0, overlayV = 0;

private:
    TextureEntry* entry(int index);

    Ref* browserRef_ = nullptr;
    std::unique_ptr<gfx::RenderDevice> device_;
    std::unique_ptr<gfx::RenderDevice> retired_;
    void* window_ = nullptr;
    std::vector<TextureEntry> textures_;
    int currentShader_ = -1;
    int currentStride_ = 0;
    size_t vertexBufferBytes_ = 0;
    int indexCapacity_ = 0;
    // What the last upload left drawable: draws beyond it are refused.
    int uploadedVertices_ = 0;
    int uploadedIndices_ = 0;
};

} // namespace engine2d
