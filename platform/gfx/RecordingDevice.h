#pragma once
// RenderDevice that draws nothing: it logs every call, keeps CPU copies of
// textures and of the last uploaded geometry, and applies the same refusal
// rules as the GL backend, so the renderer's behaviour can be tested and
// benchmarked without a GPU.
#include "platform/gfx/RenderDevice.h"

#include <string>
#include <vector>

namespace gfx {

enum class Op : uint8_t {
    Init, Shutdown, CreateProgram, UseProgram, SetConstants, CreateTexture, UpdateTexture,
    ReleaseTexture, BindTexture, SetSampler, CreateBuffers, UploadVertices, UploadIndices,
    SetRenderState, Clear, DrawIndexed, Draw, Present, ReadBack,
};

struct Call {
    Op op;
    int64_t a = 0, b = 0, c = 0, d = 0;
};

std::string Describe(const Call& call);

class RecordingDevice : public RenderDevice {
public:
    struct Texture {
        TextureFormat format = TextureFormat::RGBA8;
        int width = 0, height = 0;
        bool live = false;
        std::vector<uint8_t> pixels; // rows top first, tightly packed
    };

    // Knobs for failure paths.
    int maxTextureSize = 16384;
    int failProgram = -1;  // CreateProgram of this number fails
    bool failInit = false;
    int desktopWidth = 0, desktopHeight = 0; // 0: the render target's size

    bool Init(int width, int height) override;
    void Shutdown() override;
    int MaxTextureSize() const override { return maxTextureSize; }
    void DesktopSize(int& width, int& height) const override
    {
        width = desktopWidth ? desktopWidth : width_;
        height = desktopHeight ? desktopHeight : height_;
    }
    bool CreateProgram(int number, const ProgramSource& source) override;
    void UseProgram(int number) override;
    void SetConstants(const float matrix[16], const float colour[4]) override;
    TextureId CreateTexture(TextureFormat format, int width, int height, const uint8_t* pixels) override;
    bool UpdateTexture(TextureId id, int x, int y, int width, int height,
                       const uint8_t* pixels, size_t srcStride) override;
    void ReleaseTexture(TextureId id) override;
    void BindTexture(TextureId id) override;
    void SetSampler(Sampler sampler) override;
    bool CreateBuffers(size_t vertexBytes, size_t indexCount) override;
    bool UploadVertices(const void* data, size_t bytes) override;
    bool UploadIndices(const uint16_t* data, size_t count) override;
    void SetRenderState(const RenderState& state) override;
    void Clear(const float colour[4]) override;
    void DrawIndexed(Primitive primitive, int indexCount, int firstIndex, int stride) override;
    void Draw(Primitive primitive, int vertexCount, int stride) override;
    void Present() override;
    bool ReadBack(std::vector<uint8_t>& rgba) override;

    // What was recorded. refused counts texture updates, uploads and draws
    // that this device turned down (a caller that checks first causes none).
    std::vector<Call> calls;
    size_t refused = 0;
    std::vector<std::string> Log() const; // calls described, one line each
    size_t Count(Op op) const;
    void ClearLog() { calls.clear(); }

    const Texture* TextureAt(TextureId id) const;
    const std::vector<uint8_t>& Vertices() const { return vertices_; }
    const std::vector<uint16_t>& Indices() const { return indices_; }
    const float* Matrix() const { return matrix_; }
    const float* Colour() const { return colour_; }
    const RenderState& State() const { return state_; }
    int CurrentProgram() const { return current_; }
    TextureId BoundTexture() const { return bound_; }
    Sampler CurrentSampler() const { return sampler_; }
    bool Live() const { return live_; }

private:
    bool live_ = false;
    int width_ = 0, height_ = 0;
    std::vector<Texture> textures_;
    bool programs_[8] = {};
    int current_ = -1;
    TextureId bound_ = 0;
    Sampler sampler_ = Sampler::Point;
    size_t vertexCapacity_ = 0, indexCapacity_ = 0;
    std::vector<uint8_t> vertices_;
    std::vector<uint16_t> indices_;
    float matrix_[16] = {};
    float colour_[4] = {};
    float clear_[4] = {};
    RenderState state_;
};

} // namespace gfx
