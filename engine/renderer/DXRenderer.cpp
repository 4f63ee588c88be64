#include "engine/renderer/DXRenderer.h"

#include "core/log/CGLog.h"
#include "engine/base/Ref.h"

#include <cmath>
#include <cstring>

namespace engine2d {

namespace {

// The programs, GLSL 330 core. All share one vertex stage: position (w = 1)
// times matViewProj (the engine's column-major matrix, applied as M * v),
// colour and texture coordinate passed through. Direct3D clips depth to
// [0, w] and GL to [-w, w], so z is remapped after the projection.
#define QV_CONSTANTS "layout(std140) uniform Constants { mat4 matViewProj; vec4 g_colour; };\n"
#define QV_VERTEX_BODY                                                                   \
    "layout(location = 1) in vec4 COLOR;\n"                                              \
    "layout(location = 2) in vec2 TEXCOORD;\n"                                           \
    "out vec4 vColour;\n"                                                                \
    "out vec2 vUV;\n"                                                                    \
    "void main() {\n"                                                                    \
    "    vec4 p = matViewProj * vec4(POSITION_XYZ, 1.0);\n"                              \
    "    p.z = 2.0 * p.z - p.w;\n"                                                       \
    "    gl_Position = p;\n"                                                             \
    "    vColour = COLOR;\n"                                                             \
    "    vUV = TEXCOORD;\n"                                                              \
    "}\n"

const char* const kVertex3D = "#version 330 core\n" QV_CONSTANTS
                              "layout(location = 0) in vec3 POSITION;\n"
                              "#define POSITION_XYZ POSITION\n" QV_VERTEX_BODY;
const char* const kVertex2D = "#version 330 core\n" QV_CONSTANTS
                              "layout(location = 0) in vec2 POSITION;\n"
                              "#define POSITION_XYZ vec3(POSITION, 0.0)\n" QV_VERTEX_BODY;

#define QV_PIXEL_HEAD                                                                    \
    "#version 330 core\n" QV_CONSTANTS                                                   \
    "uniform sampler2D t0;\n"                                                            \
    "in vec4 vColour;\n"                                                                 \
    "in vec2 vUV;\n"                                                                     \
    "out vec4 outColour;\n"

const char* const kPixelSprite = QV_PIXEL_HEAD "void main() { outColour = texture(t0, vUV) * vColour; }\n";
const char* const kPixelGlyph =
    QV_PIXEL_HEAD "void main() { outColour = vec4(vColour.rgb, vColour.a * texture(t0, vUV).r); }\n";
const char* const kPixelShape = QV_PIXEL_HEAD "void main() { outColour = vColour * g_colour; }\n";
// The page's pixels are BGRA bytes uploaded as RGBA8.
const char* const kPixelPage = QV_PIXEL_HEAD "void main() { outColour = texture(t0, vUV).bgra * vColour; }\n";
// Planar YUV in one R8 texture: Y, then U a quarter of the height below, V half.
// BT.601 studio range.
const char* const kPixelPlanar = QV_PIXEL_HEAD
    "void main() {\n"
    "    float y = texture(t0, vUV).r * 255.0;\n"
    "    float u = texture(t0, vUV + vec2(0.0, 0.25)).r * 255.0;\n"
    "    float v = texture(t0, vUV + vec2(0.0, 0.5)).r * 255.0;\n"
    "    float c = y - 16.0;\n"
    "    float d = u - 128.0;\n"
    "    float e = v - 128.0;\n"
    "    float b = (298.0 * c + 516.0 * d + 128.0) / 255.0;\n"
    "    float g = (298.0 * c - 100.0 * d - 208.0 * e + 128.0) / 255.0;\n"
    "    float r = (298.0 * c + 409.0 * e + 128.0) / 255.0;\n"
    "    outColour = vec4(clamp(vec3(r, g, b) / 255.0, 0.0, 1.0), 1.0) * vColour;\n"
    "}\n";

const gfx::ProgramSource kPrograms[DXRenderer::kProgramCount] = {
    {kVertex3D, kPixelSprite, gfx::VertexLayout::Position3D},
    {kVertex3D, kPixelGlyph, gfx::VertexLayout::Position3D},
    {kVertex2D, kPixelShape, gfx::VertexLayout::Position2D},
    {kVertex3D, kPixelPage, gfx::VertexLayout::Position3D},
    {kVertex3D, kPixelPlanar, gfx::VertexLayout::Position3D},
};

// The fixed states: straight alpha blending for colour, additive alpha; no
// depth, stencil, culling or scissor.
gfx::RenderState FixedState()
{
    gfx::RenderState s;
    s.blend.enabled = true;
    s.blend.srcColour = 0x0302; // SRC_ALPHA
    s.blend.dstColour = 0x0303; // ONE_MINUS_SRC_ALPHA
    s.blend.srcAlpha = 1;
    s.blend.dstAlpha = 1;
    return s;
}

// The browser hands its page over with colours premultiplied by alpha: the
// straight-alpha blend would apply a translucent pixel's alpha twice.
gfx::RenderState OverlayState()
{
    gfx::RenderState s = FixedState();
    s.blend.srcColour = 1; // ONE
    return s;
}

bool FormatFor(int pixelType, gfx::TextureFormat* format, int* bpp)
{
    switch (pixelType) {
    case DXRenderer::kPixelRGBA8888: *format = gfx::TextureFormat::RGBA8; *bpp = 4; return true;
    case DXRenderer::kPixelA8:
    case DXRenderer::kPixelI8: *format = gfx::TextureFormat::R8; *bpp = 1; return true;
    case DXRenderer::kPixelAI88: *format = gfx::TextureFormat::RG8; *bpp = 2; return true;
    default: return false;
    }
}

// A texture table reserved like this needs no reallocation in a normal session.
constexpr size_t kTextureReserve = 1024;

} // namespace

DXRenderer* DXRenderer::getInstance()
{
    static DXRenderer* instance = new DXRenderer; // lives until the process ends
    return instance;
}

DXRenderer::DXRenderer() { textures_.reserve(kTextureReserve); }

DXRenderer::~DXRenderer()
{
    shutdown();
    setBrowserRef(nullptr);
}

void DXRenderer::setBrowserRef(Ref* browser)
{
    if (browser == browserRef_)
        return;
    if (browser)
        browser->retain();
    Ref* old = browserRef_;
    browserRef_ = browser;
    if (old)
        old->release();
}

bool DXRenderer::init(int width, int height, void* window, std::unique_ptr<gfx::RenderDevice> device)
{
    if (device_ || !device)
        return false;
    window_ = window;
    if (!device->Init(width, height))
        return false;
    device_ = std::move(device);
    device_->DesktopSize(desktopWidth, desktopHeight);
    windowedWidth = width;
    windowedHeight = height;
    // Every program must build: a missing one would draw nothing, silently.
    for (int n = 0; n < kProgramCount; ++n) {
        if (!device_->CreateProgram(n, kPrograms[n])) {
            shutdown();
            return false;
        }
    }
    currentShader_ = -1;
    useShader(0);
    const float transparent[4] = {0, 0, 0, 0};
    beginFrame(false, transparent);
    overlayU = overlayV = 1.0f;
    return true;
}

void DXRenderer::shutdown()
{
    if (!device_)
        return;
    device_->Shutdown();
    // Kept (shut down) until the renderer goes, so no caller holds a dangling device.
    retired_ = std::move(device_);
    for (TextureEntry& e : textures_)
        e.texture = 0;
    currentShader_ = -1;
    uploadedVertices_ = uploadedIndices_ = 0;
    // The buffers went with the device: a later init must be able to make new ones.
    vertexBufferBytes_ = 0;
    indexCapacity_ = 0;
}

void DXRenderer::setFrameSize(float width, float height)
{
    // Truncated; a size no int32 holds (or NaN) becomes 0, which leaves the
    // projection alone until a usable size arrives.
    auto toInt = [](float v) { return v >= 0 && v < 2147483520.0f ? static_cast<int32_t>(v) : 0; };
    frameWidth = toInt(width);
    frameHeight = toInt(height);
}

DXRenderer::TextureEntry* DXRenderer::entry(int index)
{
    if (index <= 0 || index > static_cast<int>(textures_.size()))
        return nullptr;
    return &textures_[static_cast<size_t>(index - 1)];
}

const DXRenderer::TextureEntry* DXRenderer::textureEntry(int index) const
{
    return const_cast<DXRenderer*>(this)->entry(index);
}

int DXRenderer::registerTexture(const uint8_t* const* pixels, int /*mipmaps*/, int pixelType, int* width, int* height,
                                bool blank)
{
    const int64_t w = *width;
    const int64_t h = *height;
    if ((w > 0 && (w & 1)) || (h > 0 && (h & 1)))
        CGLog(6, "registerTexture: Odd sized texture requested. Will render wrongly unless corrected - applying "
                 "autocorrection");
    // 64-bit so that a size near the int32 limit cannot wrap.
    const int64_t rw = (w > 0 && (w & 1)) ? w + 1 : w;
    const int64_t rh = (h > 0 && (h & 1)) ? h + 1 : h;

    TextureEntry e;
    gfx::TextureFormat format{};
    int bpp = 0;
    const int maxSize = device_ ? device_->MaxTextureSize() : 0;
    // Sizes outside what the device takes, or an unknown type, still take an
    // index, whose entry stays empty.
    if (device_ && FormatFor(pixelType, &format, &bpp) && rw > 0 && rh > 0 && rw <= maxSize && rh <= maxSize) {
        const uint8_t* rows = pixels ? *pixels : nullptr;
        const bool sameSize = rw == w && rh == h;
        std::vector<uint8_t> padded;
        const uint8_t* initial = rows;
        if (!(sameSize && rows && !blank)) {
            const size_t dstRow = static_cast<size_t>(rw) * static_cast<size_t>(bpp);
            padded.assign(dstRow * static_cast<size_t>(rh), 0);
            if (rows && !blank) {
                const size_t srcRow = static_cast<size_t>(w) * static_cast<size_t>(bpp);
                for (int64_t r = 0; r < h; ++r)
                    std::memcpy(padded.data() + static_cast<size_t>(r) * dstRow, rows + static_cast<size_t>(r) * srcRow,
                                srcRow);
            }
            initial = padded.data();
        }
        e.texture = device_->CreateTexture(format, static_cast<int>(rw), static_cast<int>(rh), initial);
        if (e.texture) {
            e.bytesPerPixel = bpp;
            e.width = static_cast<int>(rw);
            e.height = static_cast<int>(rh);
        }
    }
    if (rw <= INT32_MAX && rh <= INT32_MAX) {
        *width = static_cast<int>(rw);
        *height = static_cast<int>(rh);
    }
    textures_.push_back(e);
    return static_cast<int>(textures_.size());
}

bool DXRenderer::updateTexture(int index, const uint8_t* pixels, int x, int y, int width, int height, bool /*flag*/,
                               size_t srcStride)
{
    TextureEntry* e = entry(index);
    if (!e || !e->texture || !device_ || !pixels)
        return false;
    // The server sends these sizes: refuse anything outside the entry.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || width > e->width || x > e->width - width ||
        y > e->height - height)
        return false;
    const size_t bpp = static_cast<size_t>(e->bytesPerPixel);
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    // Without a stride the source is exactly the rectangle's width wide,
    // so only a rectangle at x = 0 can line up with it.
    if (!srcStride && x != 0)
        return false;
    const size_t stride = srcStride ? srcStride : rowBytes;
    if (stride < rowBytes + static_cast<size_t>(x) * bpp)
        return false;
    // The source's rows and columns line up with the texture's: pixel
    // (x, y) is y strides and x pixels in.
    return device_->UpdateTexture(e->texture, x, y, width, height,
                                  pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bpp, stride);
}

void DXRenderer::releaseTexture(int index)
{
    TextureEntry* e = entry(index);
    if (!e || !e->texture || !device_)
        return;
    device_->ReleaseTexture(e->texture);
    e->texture = 0;
}

void DXRenderer::bindTexture(int index)
{
    TextureEntry* e = entry(index);
    if (!e || !device_)
        return;
    device_->BindTexture(e->texture); // an empty entry binds "no texture"
}

void DXRenderer::useShader(int program)
{
    if (!device_ || program < 0 || program >= kProgramCount || program == currentShader_)
        return;
    device_->UseProgram(program);
    currentShader_ = program;
}

void DXRenderer::setConstants(const Mat4& modelView, const Mat4& /*projection*/, const float colour[4])
{
    // Before the view has a frame size the projection would divide by zero:
    // keep the previous constants.
    if (!device_ || frameWidth <= 0 || frameHeight <= 0)
        return;
    // Frame pixels (origin bottom-left) to clip space; depths -10 .. 100 to 0 .. 1.
    // Where a texel lands: a picture drawn 1:1 with its edges on pixel
    // centres (an odd sprite or glyph at a whole position) has every pixel
    // centre on a border between texels and on its edges. Which pixel and
    // texel win such a tie then depends on float rounding, which differs
    // with the frame size (exact only for powers of two) and between the
    // window and the off-screen target. Moving everything by kTieNudge
    // left and up settles every tie one way on every target: the pixels on
    // the top and left edges are taken (Direct3D's top-left rule) and each
    // samples the texel right of and below its centre, so texel (x, y)
    // lands on the pixel x, y from the picture's top-left pixel.
    const float nudgeX = -kTieNudge * 2.0f / static_cast<float>(frameWidth);
    const float nudgeY = kTieNudge * 2.0f / static_cast<float>(frameHeight);
    float p[16] = {2.0f / static_cast<float>(frameWidth), 0, 0, 0, 0, 2.0f / static_cast<float>(frameHeight), 0, 0,
                   0, 0, 1.0f / 110.0f, 0, -1.0f + nudgeX, -1.0f + nudgeY, 1.0f / 11.0f, 1};
    float out[16];
    const float* mv = modelView.m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out[c * 4 + r] = p[r] * mv[c * 4] + p[4 + r] * mv[c * 4 + 1] + p[8 + r] * mv[c * 4 + 2] +
                             p[12 + r] * mv[c * 4 + 3];
    device_->SetConstants(out, colour);
}

void DXRenderer::createGeometryBuffers(size_t vertexBytes, int indexCount)
{
    if (!device_ || vertexBufferBytes_ || vertexBytes == 0 || indexCount <= 0)
        return;
    if (device_->CreateBuffers(vertexBytes, static_cast<size_t>(indexCount))) {
        vertexBufferBytes_ = vertexBytes;
        indexCapacity_ = indexCount;
    }
}

void DXRenderer::uploadVertices(const void* vertices, int vertexCount, int stride)
{
    uploadedVertices_ = 0;
    if (!device_ || !vertexBufferBytes_ || !vertices || vertexCount < 0 || vertexCount > kMaxVertices || stride <= 0)
        return;
    const size_t bytes = static_cast<size_t>(vertexCount) * static_cast<size_t>(stride);
    if (bytes > vertexBufferBytes_ || !device_->UploadVertices(vertices, bytes))
        return;
    currentStride_ = stride;
    uploadedVertices_ = vertexCount;
}

void DXRenderer::uploadGeometry(const void* vertices, const uint16_t* indices, int vertexCount, int indexCount,
                                int stride)
{
    // A refused upload leaves nothing drawable rather than the previous batch.
    uploadedIndices_ = 0;
    if (indexCount < 0 || indexCount > indexCapacity_ || (!indices && indexCount)) {
        uploadedVertices_ = 0;
        return;
    }
    uploadVertices(vertices, vertexCount, stride);
    if (!uploadedVertices_)
        return;
    if (device_->UploadIndices(indices, static_cast<size_t>(indexCount)))
        uploadedIndices_ = indexCount;
}

void DXRenderer::drawIndexed(int indexCount, int firstIndex)
{
    if (!device_ || !uploadedVertices_ || indexCount <= 0 || firstIndex < 0 || firstIndex > uploadedIndices_ - indexCount)
        return;
    device_->DrawIndexed(gfx::Primitive::Triangles, indexCount, firstIndex, currentStride_);
}

void DXRenderer::drawLines(int vertexCount)
{
    if (!device_ || vertexCount <= 0 || vertexCount > uploadedVertices_)
        return;
    device_->Draw(gfx::Primitive::Lines, vertexCount, currentStride_);
}

void DXRenderer::drawTriangles(int vertexCount)
{
    if (!device_ || vertexCount <= 0 || vertexCount > uploadedVertices_)
        return;
    device_->Draw(gfx::Primitive::Triangles, vertexCount, currentStride_);
}

void DXRenderer::beginFrame(bool /*clearDepth*/, const float colour[4])
{
    if (runAllOperations)
        runAllOperations();
    if (!device_)
        return;
    device_->SetRenderState(FixedState());
    device_->SetSampler(gfx::Sampler::Point);
    device_->Clear(colour);
}

void DXRenderer::present()
{
    if (!device_)
        return;
    // Without a registered page texture the overlay would stretch whatever
    // texture is still bound over the window: skip it.
    const TextureEntry* page = entry(overlayTexture);
    if (overlayVisible && vertexBufferBytes_ && page) {
        const float w = static_cast<float>(frameWidth);
        const float h = static_cast<float>(frameHeight);
        const float u = overlayU < 1.0f ? overlayU : 1.0f;
        const float v = overlayV < 1.0f ? overlayV : 1.0f;
        // The page's top row (v = 0) at the top of the frame.
        TexturedVertex quad[4];
        quad[0].u = 0, quad[0].v = v;
        quad[1].x = w, quad[1].u = u, quad[1].v = v;
        quad[2].y = h, quad[2].u = 0, quad[2].v = 0;
        quad[3].x = w, quad[3].y = h, quad[3].u = u, quad[3].v = 0;
        static const uint16_t kIndices[6] = {0, 1, 2, 1, 3, 2};
        device_->SetRenderState(OverlayState());
        // Texel for pixel (a page smaller than its texture, drawn 1:1): point
        // sampling, as linear filtering would blend in the texels beyond the
        // page's edge, which still hold an older, larger page.
        const bool oneToOne = std::fabs(u * static_cast<float>(page->width) - w) < 0.5f &&
                              std::fabs(v * static_cast<float>(page->height) - h) < 0.5f;
        device_->SetSampler(oneToOne ? gfx::Sampler::Point : gfx::Sampler::Linear);
        useShader(3);
        bindTexture(overlayTexture);
        uploadGeometry(quad, kIndices, 4, 6, sizeof(TexturedVertex));
        const Mat4 identity;
        const float white[4] = {1, 1, 1, 1};
        setConstants(identity, identity, white);
        drawIndexed(6, 0);
        device_->SetRenderState(FixedState());
    }
    device_->Present();
}

void DXRenderer::setFullscreen(bool on)
{
    fullscreen = on;
    // A window covering the monitor, never an exclusive display mode.
    if (placeWindow) {
        if (on)
            placeWindow(true, 0, 0, desktopWidth, desktopHeight);
        else
            placeWindow(false, 0, 0, windowedWidth, windowedHeight);
    }
}

} // namespace engine2d
