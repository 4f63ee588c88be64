/*
 * Makes repeatable input for the media tests and drives single coder stages with it. The
 * generators turn a size and a seed into bytes, the compressors and Framed wrap bytes as payloads,
 * and Split cuts them into packets. A rig is wired in a fixed order: the stage is created, told
 * its input format, and only then asked for the format its output buffer gets. From then on Code
 * copies a packet into the rig's input and runs the stage, EndFrame closes the frame, and Output
 * copies out the result. The same two buffers serve every call on a rig.
 */
#include "tools/mediatestkit/MediaTestHelpers.h"

#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <stdexcept>

// The picture region is set to the full size. Empty bytes are allowed: StageRig::Video passes
// none, as it needs the buffer only for its format.
std::unique_ptr<CVideoBuffer> StreamBuffer(const Bytes& bytes, int width, int height)
{
    auto buffer = std::make_unique<CVideoBuffer>();
    CVideoBufferInfo info;
    info.width = info.regionWidth = width;
    info.height = info.regionHeight = height;
    info.pixelFormat = CG_FORMAT_BGRX;
    info.dataFormat = CG_FORMAT_STREAM;
    buffer->SetFormat(info, 0);
    buffer->Overwrite(bytes.data(), bytes.size(), false);
    return buffer;
}

std::unique_ptr<CAudioBuffer> CodedAudioBuffer(const Bytes& bytes)
{
    auto buffer = std::make_unique<CAudioBuffer>();
    CAudioBufferInfo info;
    info.channels = 2;
    info.bitsPerSample = 16;
    info.sampleRate = 48000;
    info.sampleFormat = 1;
    info.dataFormat = 3;
    buffer->SetFormat(info, 0);
    // Room is reserved before GetData is used as the copy target, and the size is set once the
    // bytes are in. The copy is skipped for empty input, whose data() may be null, which memcpy
    // doesn't allow even for zero bytes.
    buffer->Reserve(bytes.size());
    if (!bytes.empty())
        std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
    buffer->SetSize(bytes.size());
    return buffer;
}

// Returns a copy, so later calls on the buffer don't change it. A buffer with no data gives empty
// bytes.
Bytes ContentOf(const CDataBuffer& buffer)
{
    const uint8_t* data = buffer.GetData();
    return data ? Bytes(data, data + buffer.GetSize()) : Bytes();
}

namespace {

// A linear congruential generator that relies on unsigned wraparound at 32 bits. The low bits of
// such a state repeat quickly, the lowest simply alternating, so the shift drops eight of them.
// From state 0 the new state is 1013904223 and the result 3960563.
uint32_t NextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

}  // namespace

Bytes MakePicture(int width, int height, uint32_t seed)
{
    Bytes pixels(static_cast<size_t>(width) * height * 4);
    uint32_t state = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            // Blocks are 64 by 48 pixels, and every third one along a row or column is flat. At x
            // 70, y 100 the sum is 1 + 2 = 3, so the pixel is flat; at x 70, y 10 it is 1, so it
            // gets the gradient.
            if ((x / 64 + y / 48) % 3 == 0) {
                // Flat blocks, as in a game's backgrounds.
                p[0] = 40;
                p[1] = 90;
                p[2] = 160;
            } else {
                // The cast keeps the low byte, so the gradient starts again every 256 pixels: x
                // 300 gives 44.
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                // The noise adds 0 to 7. At x 100, y 50 the value lies between 75 and 82.
                p[2] = static_cast<uint8_t>((x + y) / 2 + (NextRandom(state) & 7));
            }
            p[3] = 0;
        }
    }
    return pixels;
}

Bytes MakeByteStream(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {"frame ", "stage ", "coder ", "packet ", "the ", "of ", "RTP ", "zlib "};
    Bytes bytes;
    bytes.reserve(size);
    uint32_t state = seed;
    while (bytes.size() < size) {
        const uint32_t r = NextRandom(state);
        // About one draw in five gives a single arbitrary byte; the others add a whole word.
        if (r % 5 == 0) {
            bytes.push_back(static_cast<uint8_t>(r >> 4));
        } else {
            const char* word = kWords[r % 8];
            // The size test inside the loop cuts the last word short, so the result has exactly
            // the size asked for. With size 10, "frame " then "stage " ends as "frame stag".
            for (const char* c = word; *c && bytes.size() < size; ++c)
                bytes.push_back(static_cast<uint8_t>(*c));
        }
    }
    return bytes;
}

Bytes DeflateRaw(const Bytes& data, int level)
{
    z_stream z{};
    // Negative window bits ask zlib for raw deflate with a 32 KB window, without header or
    // checksum.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound reckons with a finished stream; the 64 extra bytes leave room for the flush
    // marker.
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A sync flush ends on a byte boundary with an empty stored block and sets no final-block bit.
    // A receiver can decode all the input so far while the stream stays open.
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

Bytes DeflateZlib(const Bytes& data)
{
    // length goes in as the room available and comes back as the bytes written, hence the second
    // resize.
    uLongf length = compressBound(data.size());
    Bytes out(length);
    compress(out.data(), &length, data.data(), data.size());
    out.resize(length);
    return out;
}

// A bare LZ4 block doesn't record its decoded size, so the receiver has to learn it elsewhere;
// LZ4Framed puts it in the frame header.
Bytes CompressLZ4Block(const Bytes& data)
{
    Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                                       static_cast<int>(data.size()), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes CompressZstdFrame(const Bytes& data, int level)
{
    Bytes out(ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    out.resize(n);
    return out;
}

Bytes Framed(uint8_t magic0, uint8_t magic1, const Bytes& payload, uint32_t declaredDecoded)
{
    // The header is ten bytes: two of magic, then both sizes with the low byte first. A payload of
    // 300 bytes gives 2C 01 00 00. The decoded size is written as given and never compared with
    // the payload, so a caller can declare a wrong one.
    Bytes frame = {magic0, magic1};
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<uint8_t>(declaredDecoded >> (8 * i)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes LZ4Framed(const Bytes& data)
{
    return Framed(0x4C, 0x5A, CompressLZ4Block(data), static_cast<uint32_t>(data.size()));
}

Bytes ZstdFramed(const Bytes& data)
{
    return Framed(0x5A, 0x73, CompressZstdFrame(data), static_cast<uint32_t>(data.size()));
}

std::vector<Bytes> Split(const Bytes& data, std::initializer_list<size_t> sizes)
{
    std::vector<Bytes> pieces;
    size_t at = 0;
    for (size_t size : sizes) {
        // Taking no more than what is left keeps the iterators in range. Ten bytes split by {4, 3}
        // give pieces of 4, 3 and 3; five bytes split by {5, 2} give 5 and an empty piece.
        const size_t take = std::min(size, data.size() - at);
        pieces.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + take));
        at += take;
    }
    if (at < data.size())
        pieces.emplace_back(data.begin() + static_cast<long>(at), data.end());
    return pieces;
}

#include "media/pipeline/CCoderStage.h"
#include "media/stages/CDecoder.h"

namespace {

StageRig MakeRig(int mediaType, uint32_t type, const std::string& parameters, std::unique_ptr<CDataBuffer> input)
{
    StageRig rig;
    CDecoder factory;
    rig.stage = factory.CreateStage(mediaType, type, parameters, 0);
    if (!rig.stage)
        throw std::runtime_error("stage refused its parameters");
    // The pointer refers to the format inside the input buffer. Moving the unique_ptr into the rig
    // later doesn't move the buffer itself.
    const CDataBufferInfo* format = &input->GetInfoBase();
    if (!rig.stage->SetInputFormat(1, &format))
        throw std::runtime_error("stage refused its input format");
    rig.output = rig.stage->CreateOutputBuffer();
    // The formats are asked for after the input format is accepted. The rig has one output buffer,
    // so any count but one is an error.
    auto formats = rig.stage->GetOutputFormats();
    if (formats.size() != 1 || !rig.output->SetFormat(*formats[0], 0))
        throw std::runtime_error("no output");
    rig.input = std::move(input);
    return rig;
}

}  // namespace

StageRig StageRig::Video(uint32_t type, const std::string& parameters, int width, int height)
{
    // The empty buffer only carries the format; the bytes arrive with each Code call.
    return MakeRig(CG_MEDIA_VIDEO, type, parameters, StreamBuffer({}, width, height));
}

StageRig StageRig::Audio(uint32_t type, const std::string& parameters)
{
    return MakeRig(CG_MEDIA_AUDIO, type, parameters, CodedAudioBuffer({}));
}

uint32_t CodeStagePacket(CCoderStage& stage, CDataBuffer& input, CDataBuffer& output, const Bytes& packet,
                         uint32_t flags)
{
    // The packet replaces the input's earlier content. The output is passed on uncleared, so what
    // it holds from one call to the next is up to the stage.
    input.Reserve(packet.size());
    if (!packet.empty())
        std::memcpy(input.GetData(), packet.data(), packet.size());
    input.SetSize(packet.size());
    CDataBuffer* inputs[1] = {&input};
    CDataBuffer* outputs[1] = {&output};
    return stage.Code(0, 1, flags, inputs, outputs);
}

uint32_t EndStageFrame(CCoderStage& stage, CDataBuffer& input, CDataBuffer& output, uint32_t flags)
{
    // No new bytes are copied here, so the stage sees the input as the last packet left it.
    CDataBuffer* inputs[1] = {&input};
    CDataBuffer* outputs[1] = {&output};
    return stage.EndFrame(0, 1, flags, inputs, outputs);
}

uint32_t StageRig::Code(const Bytes& packet, uint32_t flags)
{
    return CodeStagePacket(*stage, *input, *output, packet, flags);
}

uint32_t StageRig::EndFrame(uint32_t flags)
{
    return EndStageFrame(*stage, *input, *output, flags);
}

Bytes StageRig::Output() const
{
    return ContentOf(*output);
}

std::vector<std::string> StageRig::Stats()
{
    std::vector<std::string> lines;
    stage->PrintStats(lines);
    return lines;
}

Bytes MoveToFrontEncode(const Bytes& data)
{
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i);
    Bytes out;
    out.reserve(data.size());
    for (uint8_t v : data) {
        int index = 0;
        // The search needs no bound, because the table always holds each of the 256 values exactly
        // once.
        while (table[index] != v)
            ++index;
        out.push_back(static_cast<uint8_t>(index));
        // The entries ahead of v move up one place over its old slot, and v goes to the front. The
        // ranges overlap, hence memmove. For "aab" the output is 97, 0, 98: the first a moves to
        // the front, which leaves b in its place.
        std::memmove(table + 1, table, static_cast<size_t>(index));
        table[0] = v;
    }
    return out;
}

Bytes MakeNoise(size_t size, uint32_t seed)
{
    Bytes bytes(size);
    uint32_t state = seed;
    // Each byte comes from one draw, so with the same seed a shorter run is the start of a longer
    // one.
    for (auto& b : bytes)
        b = static_cast<uint8_t>(NextRandom(state));
    return bytes;
}
