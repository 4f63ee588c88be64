// The renderer's CPU cost per frame on the recording device, and its cost on
// Mesa's llvmpipe against raw GL doing the same work: texture upload of a
// 720p frame, and sprites drawn per frame.
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <memory>
#include <vector>

#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/QuadCommand.h"
#include "engine/renderer/Renderer.h"
#include "platform/gfx/GlDevice.h"
#include "platform/gfx/HeadlessGlContext.h"
#include "platform/gfx/RecordingDevice.h"

namespace {

using engine2d::DXRenderer;
using engine2d::TexturedVertex;

// Quads laid out like a sprite batch: 4 vertices and 6 indices each.
void MakeQuads(int quads, int width, int height, std::vector<TexturedVertex>& v, std::vector<uint16_t>& idx)
{
    // Four vertices and six indices per quad; the vectors are overwritten in full, so callers may
    // reuse them.
    v.resize(size_t(quads) * 4);
    idx.resize(size_t(quads) * 6);
    for (int q = 0; q < quads; ++q) {
        // The multipliers scatter the quads and the remainders keep each origin inside the target,
        // though a quad may reach up to 16 px past its edge. Quad 1 starts at (37, 91).
        const float x = float((q * 37) % width), y = float((q * 91) % height);
        const float xs[4] = {x, x + 16, x, x + 16}, ys[4] = {y, y, y + 16, y + 16};
        for (int k = 0; k < 4; ++k) {
            TexturedVertex& t = v[size_t(q) * 4 + size_t(k)];
            // Bit 0 of k selects the right side and bit 1 the larger y, so quad 1 gets (37, 91),
            // (53, 91), (37, 107), (53, 107). The shift binds tighter than the XOR: v is 1 for the
            // first two corners and 0 for the others.
            t.x = xs[k], t.y = ys[k], t.u = float(k & 1), t.v = float(k >> 1 ^ 1);
        }
        // Indices are 16 bits and restart every 16,384 quads: quad 16,383 starts at 65,532 and
        // quad 16,384 at 0 again. They are therefore relative to a 65,536-vertex chunk, not to the
        // whole vector.
        const uint16_t base = uint16_t((q * 4) & 0xFFFF);
        // Two triangles, (0, 1, 2) and (3, 2, 1), sharing the edge between corners 1 and 2.
        const uint16_t six[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 3), uint16_t(base + 2),
                                 uint16_t(base + 1)};
        std::copy(six, six + 6, idx.begin() + q * 6);
    }
}

// One flush of 10,000 quads as the batched-triangle path issues it: one upload
// (split at the 65536-vertex capacity), then one draw per texture run.
void BM_DXRendererQuadsRecording(benchmark::State& state)
{
    const int textures = int(state.range(0));
    constexpr int kQuads = 10000;
    DXRenderer r;
    auto owned = std::make_unique<gfx::RecordingDevice>();
    // Taken before ownership moves into the renderer, as the log can be read only through this
    // pointer afterwards. It must not be used once the renderer has let the device go.
    gfx::RecordingDevice* device = owned.get();
    r.init(1280, 720, nullptr, std::move(owned));
    r.setFrameSize(1280, 720);
    r.createGeometryBuffers(DXRenderer::kVertexBufferBytes, DXRenderer::kMaxIndices);
    std::vector<int> ids;
    for (int t = 0; t < textures; ++t) {
        // The sizes go in by address, so each registration gets its own fresh pair.
        int w = 64, h = 64;
        ids.push_back(r.registerTexture(nullptr, 0, 2, &w, &h, false));
    }
    std::vector<TexturedVertex> v;
    std::vector<uint16_t> idx;
    MakeQuads(kQuads, 1280, 720, v, idx);
    const engine2d::Mat4 identity;
    const float white[4] = {1, 1, 1, 1};
    // The texture count must divide 10,000 evenly or the remainder is left undrawn: 50 gives runs
    // of 200 quads, but 3 would cover only 9,999.
    const int perRun = kQuads / textures;
    size_t draws = 0;
    for (auto _ : state) {
        // Without this the log would grow with each frame, and the count below would cover the
        // whole run instead of one frame.
        device->ClearLog();
        const float clear[4] = {0, 0, 0, 1};
        r.beginFrame(false, clear);
        r.uploadGeometry(v.data(), idx.data(), kQuads * 4, kQuads * 6, sizeof(TexturedVertex));
        for (int t = 0; t < textures; ++t) {
            r.useShader(0);
            r.setConstants(identity, identity, white);
            r.bindTexture(ids[size_t(t)]);
            // Each run takes the next slice of the single upload: with 50 textures, run t draws
            // 1200 indices from index t * 1200.
            r.drawIndexed(perRun * 6, t * perRun * 6);
        }
        r.present();
        draws = device->Count(gfx::Op::DrawIndexed);
    }
    state.counters["draws"] = double(draws);
}
BENCHMARK(BM_DXRendererQuadsRecording)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

// Renderer::render of 10,000 sprite quads (one quad command each, as
// sprites issue them), their textures in runs: CPU transform, one upload per
// 65536 vertices, one draw per texture run.
void BM_RendererRenderQuads(benchmark::State& state)
{
    const int textures = int(state.range(0));
    constexpr int kQuads = 10000;
    DXRenderer dx;
    auto owned = std::make_unique<gfx::RecordingDevice>();
    gfx::RecordingDevice* device = owned.get();
    dx.init(1280, 720, nullptr, std::move(owned));
    dx.setFrameSize(1280, 720);
    for (int t = 0; t < textures; ++t) {
        int w = 64, h = 64;
        // The returned ids are dropped. The commands below rely on registration handing out 1, 2,
        // 3 and so on in order.
        dx.registerTexture(nullptr, 0, 2, &w, &h, false);
    }
    engine2d::Renderer renderer(&dx);
    renderer.initGLView();
    std::vector<TexturedVertex> v;
    std::vector<uint16_t> idx;
    MakeQuads(kQuads, 1280, 720, v, idx);
    // Sized once, up front. The renderer is given pointers to these elements, so they must not
    // move or be destroyed between addCommand and render.
    std::vector<engine2d::QuadCommand> commands(kQuads);
    engine2d::Mat4 mv;
    // Makes the matrix differ from a default one, unlike the identity used in the frame benchmarks
    // further down.
    mv.m[12] = 3;
    const int perRun = kQuads / textures;
    size_t draws = 0;
    for (auto _ : state) {
        device->ClearLog();
        for (int q = 0; q < kQuads; ++q) {
            // Ids go up by one per run: with 50 textures, quads 0 to 199 use id 1 and quad 200
            // starts id 2. The command is pointed at its four vertices in v; the indices from
            // MakeQuads are not used here.
            commands[size_t(q)].init(0, 1 + q / perRun, nullptr, {1, 771}, &v[size_t(q) * 4], 1, mv, 0);
            renderer.addCommand(&commands[size_t(q)]);
        }
        renderer.render();
        draws = device->Count(gfx::Op::DrawIndexed);
    }
    state.counters["draws"] = double(draws);
}
BENCHMARK(BM_RendererRenderQuads)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

gfx::HeadlessGlContext* SharedContext()
{
    // One context serves all the benchmarks that call this. A failed creation leaves null for
    // good, which GlAvailable then reports each time.
    static gfx::HeadlessGlContext* context = gfx::HeadlessGlContext::Create().release(); // process lifetime
    return context;
}

bool GlAvailable() { return SharedContext() != nullptr; }

// A 720p RGBA frame through updateTexture against a bare glTexSubImage2D.
void BM_UpdateTexture720p(benchmark::State& state)
{
    if (!GlAvailable()) {
        state.SkipWithError("no headless GL context");
        return;
    }
    constexpr int kW = 1280, kH = 720;
    std::vector<uint8_t> frame(size_t(kW) * kH * 4, 0x7F);
    const bool raw = state.range(0) != 0;
    DXRenderer r;
    GLuint tex = 0;
    int index = 0;
    if (raw) {
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // A null pointer allocates storage without uploading, so only the updates in the loop
        // carry pixel data.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    } else {
        r.init(kW, kH, nullptr, gfx::CreateGlDevice());
        int w = kW, h = kH;
        index = r.registerTexture(nullptr, 0, 2, &w, &h, true);
    }
    for (auto _ : state) {
        // Gives each upload different contents; the byte wraps after 255.
        frame[0]++;
        if (raw)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        else
            r.updateTexture(index, frame.data(), 0, 0, kW, kH);
        // Applied to both paths, so neither can leave upload work pending beyond its own
        // iteration.
        glFinish();
    }
    // 3,686,400 bytes per frame, the same for both paths, which makes their throughput directly
    // comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    if (raw)
        glDeleteTextures(1, &tex);
    r.shutdown();
}
BENCHMARK(BM_UpdateTexture720p)->ArgName("raw")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The matrix yields depth from 0 to w, while GL clips from -w to w, so the shader remaps it: z = 0
// becomes -w and z = w stays w. Under std140 the uniform block is a 64-byte matrix followed by a
// 16-byte vector, 20 floats in all, the layout the raw path fills in.
const char* kRawVertex = R"(#version 330 core
layout(std140) uniform Constants { mat4 matViewProj; vec4 g_colour; };
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec4 COLOR;
layout(location = 2) in vec2 TEXCOORD;
out vec4 vColour; out vec2 vUV;
void main() { vec4 p = matViewProj * vec4(POSITION, 1.0); p.z = 2.0 * p.z - p.w; gl_Position = p; vColour = COLOR; vUV = TEXCOORD; })";
// Multiplies texel by vertex colour. The sampler is never assigned, so it reads texture unit 0,
// the default unit, where the raw path binds its texture.
const char* kRawPixel = R"(#version 330 core
uniform sampler2D t0;
in vec4 vColour; in vec2 vUV; out vec4 outColour;
void main() { outColour = texture(t0, vUV) * vColour; })";

// Sprites per frame at 1280 x 720 through the renderer against raw GL drawing
// the same vertices in one call into an FBO of the same size; a frame ends
// with glFinish. 60 fps holds while a frame takes under 16.7 ms.
void BM_SpritesPerFrameLlvmpipe(benchmark::State& state)
{
    if (!GlAvailable()) {
        state.SkipWithError("no headless GL context");
        return;
    }
    const int sprites = int(state.range(0));
    const bool raw = state.range(1) != 0;
    constexpr int kW = 1280, kH = 720;
    std::vector<TexturedVertex> v;
    std::vector<uint16_t> idx;
    MakeQuads(sprites, kW, kH, v, idx);
    std::vector<uint8_t> texels(64 * 64 * 4, 200);
    const engine2d::Mat4 identity;
    const float white[4] = {1, 1, 1, 1};
    const float clear[4] = {0, 0, 0, 1};
    DXRenderer r;
    GLuint fbo = 0, rb = 0, prog = 0, vao = 0, vbo = 0, ibo = 0, ubo = 0, tex = 0;
    int index = 0;
    if (raw) {
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &rb);
        glBindRenderbuffer(GL_RENDERBUFFER, rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kW, kH);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // A renderbuffer as colour attachment gives the raw path an off-screen target of exactly
        // 1280 x 720, whatever surface the context has.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
        glViewport(0, 0, kW, kH);
        auto stage = [](GLenum type, const char* text) {
            GLuint s = glCreateShader(type);
            glShaderSource(s, 1, &text, nullptr);
            glCompileShader(s);
            return s;
        };
        prog = glCreateProgram();
        glAttachShader(prog, stage(GL_VERTEX_SHADER, kRawVertex));
        glAttachShader(prog, stage(GL_FRAGMENT_SHADER, kRawPixel));
        glLinkProgram(prog);
        // Ties the shader's block to binding point 0; the glBindBufferBase call below attaches the
        // buffer to the same point, and the two numbers must match.
        glUniformBlockBinding(prog, glGetUniformBlockIndex(prog, "Constants"), 0);
        glUseProgram(prog);
        glGenVertexArrays(1, &vao);
        // Bound before the buffers and attributes are set up, because the index-buffer binding and
        // the attribute layout are recorded in the vertex array.
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glGenBuffers(1, &ibo);
        glGenBuffers(1, &ubo);
        // Column-major, so the fourth group of four is the translation. x maps to 2x / 1280 - 1,
        // putting 0 at -1 and 1280 at 1, and y does the same with 720. Depth maps to z / 110 + 1 /
        // 11, which takes -10 to 0 and 100 to 1. The last four floats fill g_colour.
        float block[20] = {2.0f / kW, 0, 0, 0, 0, 2.0f / kH, 0, 0, 0, 0, 1.0f / 110, 0, -1, -1, 1.0f / 11, 1, 1, 1, 1, 1};
        glBindBuffer(GL_UNIFORM_BUFFER, ubo);
        glBufferData(GL_UNIFORM_BUFFER, sizeof block, block, GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        // Only level 0 exists. The default minifying filter reads mipmaps and would leave the
        // texture incomplete, hence the level cap and the plain filters.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glEnable(GL_BLEND);
        // Colour is blended by source alpha, while the alpha channel simply adds source and
        // destination.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
        // The vertex buffer must be bound before the pointer calls below, since each one captures
        // the buffer bound at that moment.
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(2);
        // The stride and offsets mirror TexturedVertex: 12 bytes of position, 4 of colour and 8 of
        // texture coordinates make 24. Changing that struct means changing these calls and the
        // shader inputs. The colour bytes are normalised, so 255 reaches the shader as 1.0.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, reinterpret_cast<const void*>(12));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
    } else {
        r.init(kW, kH, nullptr, gfx::CreateGlDevice());
        r.setFrameSize(kW, kH);
        r.createGeometryBuffers(DXRenderer::kVertexBufferBytes, DXRenderer::kMaxIndices);
        int w = 64, h = 64;
        // registerTexture takes the address of a pointer to the pixels, so the pointer needs a
        // variable of its own.
        const uint8_t* rows = texels.data();
        index = r.registerTexture(&rows, 0, 2, &w, &h, false);
    }
    for (auto _ : state) {
        if (raw) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            // Respecifying the whole buffer each frame lets the driver supply new storage instead
            // of waiting for draws that still read the old one. It also puts the upload inside the
            // timing, as on the renderer path.
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(TexturedVertex)), v.data(), GL_DYNAMIC_DRAW);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 2), idx.data(), GL_DYNAMIC_DRAW);
            // The null pointer is a byte offset of 0 into the bound index buffer, not a client
            // array.
            glDrawElements(GL_TRIANGLES, GLsizei(idx.size()), GL_UNSIGNED_SHORT, nullptr);
        } else {
            r.beginFrame(false, clear);
            r.uploadGeometry(v.data(), idx.data(), sprites * 4, sprites * 6, sizeof(TexturedVertex));
            r.useShader(0);
            r.setConstants(identity, identity, white);
            r.bindTexture(index);
            r.drawIndexed(sprites * 6, 0);
            r.present();
        }
        glFinish();
    }
    state.counters["sprites"] = sprites;
    if (raw) {
        glDeleteProgram(prog);
        GLuint buffers[3] = {vbo, ibo, ubo};
        glDeleteBuffers(3, buffers);
        glDeleteVertexArrays(1, &vao);
        glDeleteTextures(1, &tex);
        // Returns to the default framebuffer before the off-screen one is deleted; the context is
        // shared and outlives this benchmark.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &rb);
    }
    r.shutdown();
}
// Runs each sprite count with both paths, eight runs in all. The largest, 16,000 sprites, needs
// 64,000 vertices, so it still fits one 16-bit indexed draw; more than 16,384 would make the
// indices wrap.
BENCHMARK(BM_SpritesPerFrameLlvmpipe)
    ->ArgNames({"sprites", "raw"})
    ->ArgsProduct({{1000, 5000, 10000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A frame of typical content through the whole stack on llvmpipe at 720p:
// the game picture as one full-screen quad, 300 HUD sprites over 8 textures,
// a custom draw (a draw node's lines) that splits the batch, then 400 letter
// quads of text. Three uploads per frame, as the renderer flushes before the
// custom command and at the end of the list; a frame ends with glFinish.
// window: 0 draws off-screen only; 1 into a window-system buffer (a pbuffer)
// of the target's size, straight; 2 into one a pixel wider, so each frame is
// drawn off-screen and blitted to it.
void BM_TypicalFrameLlvmpipe(benchmark::State& state)
{
    if (!GlAvailable()) {
        state.SkipWithError("no headless GL context");
        return;
    }
    constexpr int kW = 1280, kH = 720, kHud = 300, kLetters = 400, kHudTextures = 8;
    const int window = int(state.range(0));
    gfx::GlWindowHooks hooks;
    if (window != 0) {
        gfx::HeadlessGlContext* context = SharedContext();
        // One extra pixel is enough to make the window differ from the target and so select the
        // blit path.
        const int windowW = window == 1 ? kW : kW + 1;
        if (!context->UseWindowSurface(windowW, kH)) {
            state.SkipWithError("no pbuffer for the window");
            return;
        }
        // The captures are by value because windowW and context go out of scope at the end of this
        // block, while the hooks are moved into the device and called later.
        hooks.drawableSize = [windowW](int& w, int& h) { w = windowW, h = kH; };
        hooks.swapBuffers = [context] { context->SwapWindowSurface(); };
    }
    DXRenderer dx;
    if (!dx.init(kW, kH, nullptr, gfx::CreateGlDevice(std::move(hooks)))) {
        // The context is shared, so the surface chosen above is put back before leaving, as at the
        // normal end.
        SharedContext()->UseWindowSurface(0, 0);
        state.SkipWithError("renderer init failed");
        return;
    }
    dx.setFrameSize(kW, kH);
    std::vector<uint8_t> texels(64 * 64 * 4, 200);
    const uint8_t* rows = texels.data();
    std::vector<int> textures;
    // Ten textures: index 0 for the picture, 1 to 8 for the HUD, and the last, index 9, for the
    // letters.
    for (int t = 0; t < kHudTextures + 2; ++t) {
        int w = 64, h = 64;
        textures.push_back(dx.registerTexture(&rows, 0, 2, &w, &h, false));
    }
    {
        // The inner scope destroys this renderer, which was given a pointer to dx, before dx is
        // shut down.
        engine2d::Renderer renderer(&dx);
        renderer.initGLView();
        std::vector<TexturedVertex> picture, hud, letters;
        std::vector<uint16_t> unused;
        MakeQuads(1, kW, kH, picture, unused);
        // Stretches the single quad over the target: the corners become (0, 0), (1280, 0), (0,
        // 720) and (1280, 720), keeping their texture coordinates.
        for (int k = 0; k < 4; ++k)
            picture[size_t(k)].x = float(k & 1) * kW, picture[size_t(k)].y = float(k >> 1) * kH;
        MakeQuads(kHud, kW, kH, hud, unused);
        MakeQuads(kLetters, kW, kH, letters, unused);
        std::vector<engine2d::QuadCommand> hudCommands(kHud), letterCommands(kLetters);
        engine2d::QuadCommand pictureCommand;
        engine2d::CustomCommand lines;
        const float lineColour[4] = {1, 1, 1, 1};
        // Captures by reference and is stored in the command, so dx and lineColour must stay alive
        // through render. It sets shader, constants and texture and submits no vertices itself.
        lines.func = [&] {
            dx.useShader(0);
            dx.setConstants(engine2d::Mat4(), engine2d::Mat4(), lineColour);
            dx.bindTexture(0);
        };
        const engine2d::Mat4 identity;
        const float clear[4] = {0, 0, 0, 1};
        for (auto _ : state) {
            dx.beginFrame(false, clear);
            pictureCommand.init(0, textures[0], nullptr, {1, 771}, picture.data(), 1, identity, 0);
            renderer.addCommand(&pictureCommand);
            for (int q = 0; q < kHud; ++q) {
                // Integer division splits the HUD into eight consecutive runs of 37 or 38 sprites:
                // quads 0 to 37 give index 1, quad 38 gives 38 * 8 / 300 = 1 and so index 2, and
                // quad 299 gives index 8. Keeping equal textures adjacent is what allows them to
                // be batched.
                hudCommands[size_t(q)].init(0, textures[size_t(1 + q * kHudTextures / kHud)], nullptr, {1, 771},
                                             &hud[size_t(q) * 4], 1, identity, 0);
                renderer.addCommand(&hudCommands[size_t(q)]);
            }
            lines.init(0);
            // Its place between the HUD and the letters matters: added at either end, it would no
            // longer separate the two groups.
            renderer.addCommand(&lines);
            for (int q = 0; q < kLetters; ++q) {
                letterCommands[size_t(q)].init(0, textures.back(), nullptr, {1, 771}, &letters[size_t(q) * 4], 1,
                                               identity, 0);
                renderer.addCommand(&letterCommands[size_t(q)]);
            }
            // The commands were only queued until now, so their objects and vertices must still be
            // intact here; presenting has to follow, once the draws have been issued.
            renderer.render();
            dx.present();
            glFinish();
        }
    }
    dx.shutdown();
    // Done after the device has shut down, so that its window hooks are finished with the surface.
    // Later benchmarks then find the shared context without a window.
    SharedContext()->UseWindowSurface(0, 0);
}
BENCHMARK(BM_TypicalFrameLlvmpipe)->ArgName("window")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
