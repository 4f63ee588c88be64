#include "platform/gfx/GlDevice.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace gfx {

namespace {

constexpr int kProgramSlots = 8;
constexpr size_t kConstantBytes = 80;
// Uploads start on this boundary so every attribute offset stays aligned.
constexpr size_t kUploadAlign = 64;

struct GlFormat {
    GLint internal;
    GLenum format;
};

GlFormat ToGl(TextureFormat f)
{
    switch (f) {
    case TextureFormat::RGBA8: return {GL_RGBA8, GL_RGBA};
    case TextureFormat::RG8: return {GL_RG8, GL_RG};
    case TextureFormat::R8: return {GL_R8, GL_RED};
    }
    return {GL_RGBA8, GL_RGBA};
}

GLenum ToGl(Primitive p) { return p == Primitive::Lines ? GL_LINES : GL_TRIANGLES; }

GLuint CompileStage(GLenum stage, const char* text)
{
    GLuint s = glCreateShader(stage);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        std::fprintf(stderr, "GlDevice: shader compile failed: %s\n", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

class GlDevice final : public RenderDevice {
public:
    explicit GlDevice(GlWindowHooks hooks) : hooks_(std::move(hooks)) {}
    ~GlDevice() override = default; // Shutdown is the owner's job while the context lives

    bool Init(int width, int height) override
    {
        if (live_ || width <= 0 || height <= 0)
            return false;
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        if (maxSize <= 0)
            return false; // no current context
        maxTextureSize_ = maxSize;
        if (width > maxSize || height > maxSize)
            return false;
        width_ = width;
        height_ = height;
        live_ = true;

        glGenFramebuffers(1, &fbo_);
        glGenRenderbuffers(1, &colour_);
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        target_ = fbo_;
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            Shutdown();
            return false;
        }
        glViewport(0, 0, width, height);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_DITHER);
        // The driver breaks ties for pixel centres on an edge by its own
        // rows, which run the other way from the picture: a picture with
        // its edges on pixel centres (an odd sprite at a whole position)
        // lost its top row and showed the texture's padding below, where
        // Direct3D's top-left rule keeps the top row. The upper-left origin
        // turns the driver's rows round, and SetConstants turns clip space
        // y round again, so the same pixels are covered up to those ties.
        upperLeft_ = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
        if (upperLeft_)
            glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);

        glGenVertexArrays(1, &vao_);
        glBindVertexArray(vao_);
        glGenBuffers(1, &ubo_);
        glBindBuffer(GL_UNIFORM_BUFFER, ubo_);
        glBufferData(GL_UNIFORM_BUFFER, kConstantBytes, nullptr, GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo_);

        glGenSamplers(2, samplers_);
        for (int i = 0; i < 2; ++i) {
            GLint filter = i == 0 ? GL_NEAREST : GL_LINEAR;
            glSamplerParameteri(samplers_[i], GL_TEXTURE_MIN_FILTER, filter);
            glSamplerParameteri(samplers_[i], GL_TEXTURE_MAG_FILTER, filter);
            glSamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glSamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        glBindSampler(0, samplers_[0]);
        glActiveTexture(GL_TEXTURE0);

        // Direct3D rows are byte-packed.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);

        // An empty Direct3D view samples (0,0,0,0); GL's unbound unit gives
        // (0,0,0,1), so "no texture" binds this one instead.
        const uint8_t clear[4] = {0, 0, 0, 0};
        empty_ = MakeTexture(TextureFormat::RGBA8, 1, 1, clear);
        glBindTexture(GL_TEXTURE_2D, empty_);
        return glGetError() == GL_NO_ERROR;
    }

    void Shutdown() override
    {
        if (!live_)
            return;
        for (GLuint& p : programs_)
            if (p) glDeleteProgram(p), p = 0;
        for (auto& t : textures_)
            if (t.name) glDeleteTextures(1, &t.name);
        textures_.clear();
        if (empty_) glDeleteTextures(1, &empty_);
        glDeleteSamplers(2, samplers_);
        GLuint buffers[3] = {vbo_, ibo_, ubo_};
        glDeleteBuffers(3, buffers);
        glDeleteVertexArrays(1, &vao_);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (upperLeft_)
            glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE); // the context outlives the device
        upperLeft_ = false;
        glDeleteFramebuffers(1, &fbo_);
        glDeleteRenderbuffers(1, &colour_);
        vbo_ = ibo_ = ubo_ = vao_ = fbo_ = colour_ = empty_ = 0;
        vertexBase_ = vertexEnd_ = indexBase_ = indexEnd_ = 0;
        live_ = false;
    }

    int MaxTextureSize() const override { return maxTextureSize_; }

    void DesktopSize(int& width, int& height) const override
    {
        width = width_;
        height = height_;
        if (hooks_.desktopSize)
            hooks_.desktopSize(width, height);
    }

    bool CreateProgram(int number, const ProgramSource& src) override
    {
        if (!live_ || number < 0 || number >= kProgramSlots || !src.vertex || !src.pixel)
            return false;
        GLuint vs = CompileStage(GL_VERTEX_SHADER, src.vertex);
        GLuint fs = vs ? CompileStage(GL_FRAGMENT_SHADER, src.pixel) : 0;
        if (!vs || !fs) {
            if (vs) glDeleteShader(vs);
            return false;
        }
        GLuint p = glCreateProgram();
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        glLinkProgram(p);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = GL_FALSE;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[1024] = {};
            glGetProgramInfoLog(p, sizeof log, nullptr, log);
            std::fprintf(stderr, "GlDevice: program link failed: %s\n", log);
            glDeleteProgram(p);
            return false;
        }
        // GLSL 330 has no binding= on blocks: every program reads block 0.
        GLuint block = glGetUniformBlockIndex(p, "Constants");
        if (block != GL_INVALID_INDEX)
            glUniformBlockBinding(p, block, 0);
        GLint sampler = glGetUniformLocation(p, "t0");
        if (sampler >= 0) {
            glUseProgram(p);
            glUniform1i(sampler, 0);
            glUseProgram(current_ < 0 ? 0 : programs_[current_]);
        }
        if (programs_[number]) glDeleteProgram(programs_[number]);
        programs_[number] = p;
        layouts_[number] = src.layout;
        return true;
    }

    void UseProgram(int number) override
    {
        if (!live_ || number < 0 || number >= kProgramSlots || !programs_[number])
            return;
        glUseProgram(programs_[number]);
        current_ = number;
    }

    void SetConstants(const float matrix[16], const float colour[4]) override
    {
        if (!live_)
            return;
        float block[20];
        std::memcpy(block, matrix, 64);
        std::memcpy(block + 16, colour, 16);
        if (upperLeft_)
            for (int c = 0; c < 4; ++c)
                block[c * 4 + 1] = -block[c * 4 + 1]; // clip y = -(row 1 . v), for the upper-left origin

        glBindBuffer(GL_UNIFORM_BUFFER, ubo_);
        // A fresh store each time, as a Direct3D map with discard renames the buffer.
        glBufferData(GL_UNIFORM_BUFFER, kConstantBytes, block, GL_DYNAMIC_DRAW);
    }

    TextureId CreateTexture(TextureFormat format, int width, int height, const uint8_t* pixels) override
    {
        if (!live_ || width <= 0 || height <= 0 || width > maxTextureSize_ || height > maxTextureSize_)
            return 0;
        GLuint name = MakeTexture(format, width, height, pixels);
        if (!name)
            return 0;
        textures_.push_back({name, format, width, height});
        glBindTexture(GL_TEXTURE_2D, bound_);
        return static_cast<TextureId>(textures_.size());
    }

    bool UpdateTexture(TextureId id, int x, int y, int w, int h, const uint8_t* pixels, size_t srcStride) override
    {
        Tex* t = Find(id);
        if (!t || !pixels || x < 0 || y < 0 || w <= 0 || h <= 0 || x > t->width - w || y > t->height - h)
            return false;
        const size_t bpp = static_cast<size_t>(BytesPerPixel(t->format));
        const size_t rowBytes = static_cast<size_t>(w) * bpp;
        if (srcStride < rowBytes)
            return false;
        GlFormat f = ToGl(t->format);
        glBindTexture(GL_TEXTURE_2D, t->name);
        if (srcStride % bpp == 0) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(srcStride / bpp));
            glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, f.format, GL_UNSIGNED_BYTE, pixels);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        } else {
            for (int r = 0; r < h; ++r)
                glTexSubImage2D(GL_TEXTURE_2D, 0, x, y + r, w, 1, f.format, GL_UNSIGNED_BYTE,
                                pixels + static_cast<size_t>(r) * srcStride);
        }
        glBindTexture(GL_TEXTURE_2D, bound_);
        return true;
    }

    void ReleaseTexture(TextureId id) override
    {
        Tex* t = Find(id);
        if (!t)
            return;
        if (bound_ == t->name) {
            bound_ = empty_;
            glBindTexture(GL_TEXTURE_2D, empty_);
        }
        glDeleteTextures(1, &t->name);
        t->name = 0;
    }

    void BindTexture(TextureId id) override
    {
        if (!live_)
            return;
        Tex* t = Find(id);
        bound_ = t ? t->name : empty_;
        glBindTexture(GL_TEXTURE_2D, bound_);
    }

    void SetSampler(Sampler s) override
    {
        if (live_)
            glBindSampler(0, samplers_[s == Sampler::Point ? 0 : 1]);
    }

    bool CreateBuffers(size_t vertexBytes, size_t indexCount) override
    {
        if (!live_ || vbo_ || vertexBytes == 0 || indexCount == 0)
            return false;
        vertexCapacity_ = vertexBytes;
        indexCapacity_ = indexCount;
        glGenBuffers(1, &vbo_);
        glGenBuffers(1, &ibo_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexBytes), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_); // recorded in the VAO
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount * 2), nullptr, GL_DYNAMIC_DRAW);
        return glGetError() == GL_NO_ERROR;
    }

    bool UploadVertices(const void* data, size_t bytes) override
    {
        if (!live_ || !vbo_ || bytes > vertexCapacity_ || (!data && bytes))
            return false;
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        vertexBase_ = Append(GL_ARRAY_BUFFER, vertexEnd_, vertexCapacity_, data, bytes);
        vertexEnd_ = vertexBase_ + bytes;
        return true;
    }

    bool UploadIndices(const uint16_t* data, size_t count) override
    {
        if (!live_ || !ibo_ || count > indexCapacity_ || (!data && count))
            return false;
        // The element buffer is the VAO's, bound since CreateBuffers.
        size_t base = Append(GL_ELEMENT_ARRAY_BUFFER, indexEnd_ * 2, indexCapacity_ * 2, data, count * 2);
        indexBase_ = base / 2;
        indexEnd_ = indexBase_ + count;
        return true;
    }

    void SetRenderState(const RenderState& s) override
    {
        if (!live_)
            return;
        if (s.blend.enabled) {
            glEnable(GL_BLEND);
            glBlendFuncSeparate(s.blend.srcColour, s.blend.dstColour, s.blend.srcAlpha, s.blend.dstAlpha);
            glBlendEquation(GL_FUNC_ADD);
        } else {
            glDisable(GL_BLEND);
        }
        const DepthStencilState& d = s.depthStencil;
        // Direct3D's disabled depth test also skips depth writes; GL would too.
        d.depthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        glDepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
        glDepthFunc(d.depthFunc);
        d.stencilTest ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
        glStencilFunc(d.stencilFunc, d.stencilRef, d.stencilReadMask);
        glStencilMask(d.stencilWriteMask);
        glStencilOp(d.stencilFail, d.depthFail, d.pass);
        if (s.raster.cullBack) {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
        } else {
            glDisable(GL_CULL_FACE);
        }
        // Both APIs judge winding as the triangle appears on screen, so
        // Direct3D's clockwise front faces are GL_CW; GL judges it in the
        // upper-left origin's rows when that is set, where they are GL_CCW.
        glFrontFace(upperLeft_ ? GL_CCW : GL_CW);
        if (s.raster.scissor) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(s.raster.scissorX, s.raster.scissorY, s.raster.scissorW, s.raster.scissorH);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        glDisable(GL_FRAMEBUFFER_SRGB);
    }

    void Clear(const float c[4]) override
    {
        if (!live_)
            return;
        target_ = fbo_;
        if (hooks_.drawableSize && hooks_.swapBuffers) {
            int w = 0, h = 0;
            hooks_.drawableSize(w, h);
            if (w == width_ && h == height_)
                target_ = 0;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, target_);
        glViewport(0, 0, width_, height_);
        // A Direct3D clear ignores the scissor rectangle and the write masks.
        GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        if (scissor) glEnable(GL_SCISSOR_TEST);
    }

    void DrawIndexed(Primitive p, int indexCount, int firstIndex, int stride) override
    {
        if (!Ready(stride) || indexCount <= 0 || firstIndex < 0 ||
            static_cast<size_t>(firstIndex) + static_cast<size_t>(indexCount) > indexCapacity_ - indexBase_)
            return;
        SetAttributes(stride);
        glDrawElements(ToGl(p), indexCount, GL_UNSIGNED_SHORT,
                       reinterpret_cast<const void*>((indexBase_ + static_cast<size_t>(firstIndex)) * 2));
    }

    void Draw(Primitive p, int vertexCount, int stride) override
    {
        if (!Ready(stride) || vertexCount <= 0 ||
            static_cast<size_t>(vertexCount) * static_cast<size_t>(stride) > vertexCapacity_ - vertexBase_)
            return;
        SetAttributes(stride);
        glDrawArrays(ToGl(p), 0, vertexCount);
    }

    void Present() override
    {
        if (!live_)
            return;
        if (hooks_.drawableSize && hooks_.swapBuffers) {
            int w = 0, h = 0;
            hooks_.drawableSize(w, h);
            if (w > 0 && h > 0 && target_ != 0) {
                glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
                GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
                glDisable(GL_SCISSOR_TEST);
                glBlitFramebuffer(0, 0, width_, height_, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
                if (scissor) glEnable(GL_SCISSOR_TEST);
                glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
            }
            hooks_.swapBuffers();
        } else {
            glFlush();
        }
    }

    bool ReadBack(std::vector<uint8_t>& rgba) override
    {
        if (!live_)
            return false;
        const size_t row = static_cast<size_t>(width_) * 4;
        std::vector<uint8_t> bottomUp(row * static_cast<size_t>(height_));
        // Drawn into the window: its back buffer, which GL leaves undefined
        // after a swap but the software renderer (where tests and tools read
        // back) keeps, as its swap is a copy.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target_);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        // GL rows run bottom-up; Direct3D's and the callers' run top-down.
        rgba.resize(bottomUp.size());
        for (int y = 0; y < height_; ++y)
            std::memcpy(rgba.data() + static_cast<size_t>(y) * row,
                        bottomUp.data() + static_cast<size_t>(height_ - 1 - y) * row, row);
        return glGetError() == GL_NO_ERROR;
    }

private:
    struct Tex {
        GLuint name;
        TextureFormat format;
        int width, height;
    };

    Tex* Find(TextureId id)
    {
        if (!live_ || id == 0 || id > textures_.size())
            return nullptr;
        Tex* t = &textures_[id - 1];
        return t->name ? t : nullptr;
    }

    GLuint MakeTexture(TextureFormat format, int w, int h, const uint8_t* pixels)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0); // one level, as created in Direct3D
        GlFormat f = ToGl(format);
        std::vector<uint8_t> zeros;
        if (!pixels) {
            zeros.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(BytesPerPixel(format)), 0);
            pixels = zeros.data();
        }
        while (glGetError() != GL_NO_ERROR) {}
        glTexImage2D(GL_TEXTURE_2D, 0, f.internal, w, h, 0, f.format, GL_UNSIGNED_BYTE, pixels);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &name);
            return 0;
        }
        return name;
    }

    // Direct3D's dynamic buffers are written with map-no-overwrite after the
    // last upload and map-discard when full. The same here: an upload goes
    // after the previous one in the store, which draws still queued do not
    // read, so it needs no wait; only a full store is orphaned, and the
    // driver keeps the old one for those draws. Reallocating the 1.5 MB
    // store on every upload cost a zero-fill each time.
    static size_t Append(GLenum target, size_t end, size_t capacity, const void* data, size_t bytes)
    {
        size_t at = (end + kUploadAlign - 1) / kUploadAlign * kUploadAlign;
        if (at > capacity || bytes > capacity - at) {
            glBufferData(target, static_cast<GLsizeiptr>(capacity), nullptr, GL_DYNAMIC_DRAW);
            at = 0;
        }
        if (bytes == 0)
            return at;
        void* dst = glMapBufferRange(target, static_cast<GLintptr>(at), static_cast<GLsizeiptr>(bytes),
                                     GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
        if (dst) {
            std::memcpy(dst, data, bytes);
            if (glUnmapBuffer(target) == GL_TRUE)
                return at;
        }
        // Mapping failed or the store was lost while mapped: write it the plain way.
        glBufferSubData(target, static_cast<GLintptr>(at), static_cast<GLsizeiptr>(bytes), data);
        return at;
    }

    bool Ready(int stride) const
    {
        return live_ && vbo_ && current_ >= 0 && stride > 0;
    }

    void SetAttributes(int stride)
    {
        // Direct3D's input layout belongs to the program; GL takes the
        // pointers per draw from the bound program's layout and the stride.
        const bool twoD = layouts_[current_] == VertexLayout::Position2D;
        // The last upload starts at vertexBase_, so indices count from there.
        const uintptr_t base = vertexBase_;
        const uintptr_t colourAt = base + (twoD ? 8 : 12);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(0, twoD ? 2 : 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(base));
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<const void*>(colourAt));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(colourAt + 4));
    }

    GlWindowHooks hooks_;
    bool live_ = false;
    int width_ = 0, height_ = 0;
    int maxTextureSize_ = 0;
    GLuint fbo_ = 0, colour_ = 0, vao_ = 0, vbo_ = 0, ibo_ = 0, ubo_ = 0;
    GLuint target_ = 0;  // the framebuffer this frame is drawn into: fbo_, or 0 for the window
    bool upperLeft_ = false; // clip control's upper-left origin is set (GL 4.5 or ARB_clip_control)
    GLuint samplers_[2] = {};
    GLuint empty_ = 0, bound_ = 0;
    size_t vertexCapacity_ = 0, indexCapacity_ = 0;
    // Where the last upload sits in each store (bytes for vertices, indices
    // for indices) and where the next may start.
    size_t vertexBase_ = 0, vertexEnd_ = 0, indexBase_ = 0, indexEnd_ = 0;
    GLuint programs_[kProgramSlots] = {};
    VertexLayout layouts_[kProgramSlots] = {};
    int current_ = -1;
    std::vector<Tex> textures_;
};

} // namespace

std::unique_ptr<RenderDevice> CreateGlDevice(GlWindowHooks hooks)
{
    return std::make_unique<GlDevice>(std::move(hooks));
}

} // namespace gfx
