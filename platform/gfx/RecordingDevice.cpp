/*
 * Stands in for a graphics device by checking arguments, appending a Call to the log and keeping
 * the resulting state in memory, without rasterising. Init opens the device, and until then the
 * other device operations return early without logging. Buffers and a current program must exist
 * before a draw is accepted. Texture ids are positions in textures_ plus one, and the create,
 * update, release, bind and lookup methods rely on that numbering. Tests read the outcome through
 * the log, the refused counter and the accessors.
 */
#include "platform/gfx/RecordingDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gfx {

namespace {
// The switch has no default, so a compiler can warn about an Op without a name; the question mark
// covers values outside the enum.
const char* Name(Op op)
{
    switch (op) {
    case Op::Init: return "Init";
    case Op::Shutdown: return "Shutdown";
    case Op::CreateProgram: return "CreateProgram";
    case Op::UseProgram: return "UseProgram";
    case Op::SetConstants: return "SetConstants";
    case Op::CreateTexture: return "CreateTexture";
    case Op::UpdateTexture: return "UpdateTexture";
    case Op::ReleaseTexture: return "ReleaseTexture";
    case Op::BindTexture: return "BindTexture";
    case Op::SetSampler: return "SetSampler";
    case Op::CreateBuffers: return "CreateBuffers";
    case Op::UploadVertices: return "UploadVertices";
    case Op::UploadIndices: return "UploadIndices";
    case Op::SetRenderState: return "SetRenderState";
    case Op::Clear: return "Clear";
    case Op::DrawIndexed: return "DrawIndexed";
    case Op::Draw: return "Draw";
    case Op::Present: return "Present";
    case Op::ReadBack: return "ReadBack";
    }
    return "?";
}
} // namespace

// The operation decides which of a to d are meaningful and printed. A DrawIndexed call of 6
// indices from index 12 with stride 24 becomes "DrawIndexed 6 12 24".
std::string Describe(const Call& c)
{
    std::string s = Name(c.op);
    switch (c.op) {
    case Op::Shutdown: case Op::Present: case Op::SetRenderState: case Op::SetConstants: case Op::ReadBack:
        return s;
    case Op::UseProgram: case Op::ReleaseTexture: case Op::BindTexture: case Op::SetSampler:
    case Op::UploadVertices: case Op::UploadIndices: case Op::CreateProgram:
        return s + " " + std::to_string(c.a);
    case Op::Init: case Op::CreateBuffers: case Op::Draw:
        return s + " " + std::to_string(c.a) + " " + std::to_string(c.b);
    case Op::CreateTexture: case Op::DrawIndexed: case Op::Clear:
        return s + " " + std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.c);
    case Op::UpdateTexture:
        return s + " " + std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.c) + " " +
               std::to_string(c.d);
    }
    return s;
}

bool RecordingDevice::Init(int width, int height)
{
    // Logged before the checks, so a failed Init shows up too. A second Init without a Shutdown
    // between them fails and keeps the first size.
    calls.push_back({Op::Init, width, height});
    if (failInit || live_ || width <= 0 || height <= 0)
        return false;
    live_ = true;
    width_ = width;
    height_ = height;
    return true;
}

void RecordingDevice::Shutdown()
{
    if (!live_)
        return;
    calls.push_back({Op::Shutdown});
    live_ = false;
    textures_.clear();
}

bool RecordingDevice::CreateProgram(int number, const ProgramSource& source)
{
    if (!live_)
        return false;
    calls.push_back({Op::CreateProgram, number});
    // Numbers run from 0 to 7, the size of programs_. The source text is not compiled; it merely
    // has to be present.
    if (number < 0 || number >= 8 || number == failProgram || !source.vertex || !source.pixel)
        return false;
    programs_[number] = true;
    return true;
}

void RecordingDevice::UseProgram(int number)
{
    // Selecting a program that was not created leaves the previous one current and adds nothing to
    // the log.
    if (!live_ || number < 0 || number >= 8 || !programs_[number])
        return;
    calls.push_back({Op::UseProgram, number});
    current_ = number;
}

void RecordingDevice::SetConstants(const float matrix[16], const float colour[4])
{
    if (!live_)
        return;
    calls.push_back({Op::SetConstants});
    std::memcpy(matrix_, matrix, sizeof matrix_);
    std::memcpy(colour_, colour, sizeof colour_);
}

TextureId RecordingDevice::CreateTexture(TextureFormat format, int width, int height, const uint8_t* pixels)
{
    if (!live_)
        return 0;
    calls.push_back({Op::CreateTexture, static_cast<int>(format), width, height});
    if (width <= 0 || height <= 0 || width > maxTextureSize || height > maxTextureSize)
        return 0;
    Texture t;
    t.format = format;
    t.width = width;
    t.height = height;
    t.live = true;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(BytesPerPixel(format));
    t.pixels.assign(bytes, 0);
    if (pixels)
        std::memcpy(t.pixels.data(), pixels, bytes);
    textures_.push_back(std::move(t));
    // The id is the index plus one, which keeps 0 free for "no texture". Releasing does not remove
    // the slot, so later textures get new ids and existing ones stay valid.
    return static_cast<TextureId>(textures_.size());
}

bool RecordingDevice::UpdateTexture(TextureId id, int x, int y, int w, int h, const uint8_t* pixels, size_t srcStride)
{
    if (!live_)
        return false;
    // Logged before validation, so a refused update appears in the log as well as in refused,
    // unlike a refused upload or draw. The x position is not recorded.
    calls.push_back({Op::UpdateTexture, id, y, w, h});
    if (id == 0 || id > textures_.size() || !textures_[id - 1].live || !pixels)
        return ++refused, false;
    Texture& t = textures_[id - 1];
    // Comparing with the width minus w avoids the overflow that x + w could cause. In a texture 64
    // wide, a rectangle 16 wide may start at x 48 but not at 49.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > t.width - w || y > t.height - h)
        return ++refused, false;
    const size_t bpp = static_cast<size_t>(BytesPerPixel(t.format));
    const size_t rowBytes = static_cast<size_t>(w) * bpp;
    if (srcStride < rowBytes)
        return ++refused, false;
    // The destination is tightly packed while source rows follow srcStride. For RGBA8, width 64, x
    // 8 and y 2, the first row lands at byte (2 * 64 + 8) * 4 = 544.
    for (int r = 0; r < h; ++r)
        std::memcpy(t.pixels.data() + (static_cast<size_t>(y + r) * static_cast<size_t>(t.width) + static_cast<size_t>(x)) * bpp,
                    pixels + static_cast<size_t>(r) * srcStride, rowBytes);
    return true;
}

void RecordingDevice::ReleaseTexture(TextureId id)
{
    if (!live_ || id == 0 || id > textures_.size() || !textures_[id - 1].live)
        return;
    calls.push_back({Op::ReleaseTexture, id});
    // The slot stays so that other ids keep their positions; TextureAt still returns it, with live
    // false and no pixels.
    textures_[id - 1].live = false;
    textures_[id - 1].pixels.clear();
    if (bound_ == id)
        bound_ = 0;
}

void RecordingDevice::BindTexture(TextureId id)
{
    if (!live_)
        return;
    calls.push_back({Op::BindTexture, id});
    // An unknown or released id counts as 0 here, although the log keeps the id that was asked
    // for.
    bound_ = (id && id <= textures_.size() && textures_[id - 1].live) ? id : 0;
}

void RecordingDevice::SetSampler(Sampler s)
{
    if (!live_)
        return;
    calls.push_back({Op::SetSampler, static_cast<int>(s)});
    sampler_ = s;
}

bool RecordingDevice::CreateBuffers(size_t vertexBytes, size_t indexCount)
{
    // A nonzero vertexCapacity_ means the buffers exist, so they cannot be created twice. This
    // failure is neither logged nor counted in refused.
    if (!live_ || vertexCapacity_ || vertexBytes == 0 || indexCount == 0)
        return false;
    calls.push_back({Op::CreateBuffers, static_cast<int64_t>(vertexBytes), static_cast<int64_t>(indexCount)});
    vertexCapacity_ = vertexBytes;
    indexCapacity_ = indexCount;
    return true;
}

bool RecordingDevice::UploadVertices(const void* data, size_t bytes)
{
    if (!live_)
        return false;
    // Zero capacity means CreateBuffers has not succeeded yet. Null data is accepted with zero
    // bytes, which empties the copy; a refused upload leaves the earlier contents in place.
    if (!vertexCapacity_ || bytes > vertexCapacity_ || (!data && bytes))
        return ++refused, false;
    calls.push_back({Op::UploadVertices, static_cast<int64_t>(bytes)});
    const auto* p = static_cast<const uint8_t*>(data);
    vertices_.assign(p, p + bytes);
    return true;
}

bool RecordingDevice::UploadIndices(const uint16_t* data, size_t count)
{
    if (!live_)
        return false;
    // Both the count and the capacity are in indices, not bytes.
    if (!indexCapacity_ || count > indexCapacity_ || (!data && count))
        return ++refused, false;
    calls.push_back({Op::UploadIndices, static_cast<int64_t>(count)});
    indices_.assign(data, data + count);
    return true;
}

void RecordingDevice::SetRenderState(const RenderState& state)
{
    if (!live_)
        return;
    calls.push_back({Op::SetRenderState});
    state_ = state;
}

void RecordingDevice::Clear(const float colour[4])
{
    if (!live_)
        return;
    // Channels are clamped, then rounded, so 0.5 gives 127.5 and is logged as 128. Alpha is left
    // out of the log, but clear_ keeps it for ReadBack.
    auto byte = [](float f) { return static_cast<int64_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
    calls.push_back({Op::Clear, byte(colour[0]), byte(colour[1]), byte(colour[2])});
    std::memcpy(clear_, colour, sizeof clear_);
}

void RecordingDevice::DrawIndexed(Primitive p, int indexCount, int firstIndex, int stride)
{
    if (!live_)
        return;
    // The range is held against the buffer's capacity, not the last upload's count. With room for
    // 6000 indices, 6 starting at 5994 pass and 6 starting at 5995 are refused. Widening to size_t
    // before adding keeps the sum from overflowing int.
    if (!vertexCapacity_ || current_ < 0 || stride <= 0 || indexCount <= 0 || firstIndex < 0 ||
        static_cast<size_t>(firstIndex) + static_cast<size_t>(indexCount) > indexCapacity_) {
        ++refused;
        return;
    }
    (void)p;
    calls.push_back({Op::DrawIndexed, indexCount, firstIndex, stride});
}

void RecordingDevice::Draw(Primitive p, int vertexCount, int stride)
{
    if (!live_)
        return;
    // Capacity is in bytes here, so 100 vertices of stride 24 need 2400.
    if (!vertexCapacity_ || current_ < 0 || stride <= 0 || vertexCount <= 0 ||
        static_cast<size_t>(vertexCount) * static_cast<size_t>(stride) > vertexCapacity_) {
        ++refused;
        return;
    }
    // Lines are logged as 1 and triangles as 0; the stride is checked but not recorded.
    calls.push_back({Op::Draw, p == Primitive::Lines ? 1 : 0, vertexCount});
}

void RecordingDevice::Present()
{
    if (live_)
        calls.push_back({Op::Present});
}

bool RecordingDevice::ReadBack(std::vector<uint8_t>& rgba)
{
    if (!live_)
        return false;
    calls.push_back({Op::ReadBack});
    // Nothing is rasterised: the target holds the last clear colour.
    rgba.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
    // The index modulo 4 selects the channel, with the same clamping and rounding as in Clear.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>(std::lround(std::clamp(clear_[i % 4], 0.0f, 1.0f) * 255.0f));
    return true;
}

std::vector<std::string> RecordingDevice::Log() const
{
    std::vector<std::string> out;
    out.reserve(calls.size());
    for (const Call& c : calls)
        out.push_back(Describe(c));
    return out;
}

size_t RecordingDevice::Count(Op op) const
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [op](const Call& c) { return c.op == op; }));
}

// Released textures are returned too, so callers check live. The pointer can dangle once
// CreateTexture grows the vector or Shutdown clears it.
const RecordingDevice::Texture* RecordingDevice::TextureAt(TextureId id) const
{
    if (id == 0 || id > textures_.size())
        return nullptr;
    return &textures_[id - 1];
}

} // namespace gfx
