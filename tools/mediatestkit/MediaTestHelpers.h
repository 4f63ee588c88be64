#pragma once
// Shared by the media tests and the benchmarks: a hand-driven clock, buffers
// made from bytes and compressed payloads made on the spot.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/os/osa_time.h"
#include "media/buffers/CAudioBuffer.h"
#include "media/buffers/CVideoBuffer.h"

using Bytes = std::vector<uint8_t>;

class ManualClock : public OSATimeProvider {
public:
    explicit ManualClock(uint64_t start = 1000) : m_now(start) {}
    uint64_t GetTimeMs() override { return m_now; }
    void Set(uint64_t now) { m_now = now; }
    void Advance(uint64_t ms) { m_now += ms; }

private:
    uint64_t m_now;
};

// A byte-stream video buffer (data format 3) holding the bytes.
std::unique_ptr<CVideoBuffer> StreamBuffer(const Bytes& bytes, int width = 640, int height = 480);
// An audio buffer of coded data (data format 3) holding the bytes.
std::unique_ptr<CAudioBuffer> CodedAudioBuffer(const Bytes& bytes);
Bytes ContentOf(const CDataBuffer& buffer);

// A picture-like pattern: smooth gradients, flat blocks and some noise.
Bytes MakePicture(int width, int height, uint32_t seed = 1);
// Text-like bytes with repeats.
Bytes MakeByteStream(size_t size, uint32_t seed = 2);

// Raw deflate (no header), ended with a sync flush as a streaming sender does.
Bytes DeflateRaw(const Bytes& data, int level = 6);
// A zlib stream with its header, finished.
Bytes DeflateZlib(const Bytes& data);
Bytes CompressLZ4Block(const Bytes& data);
Bytes CompressZstdFrame(const Bytes& data, int level = 3);
// The "LZ"/"Zs" frame: magic, n, m, payload.
Bytes Framed(uint8_t magic0, uint8_t magic1, const Bytes& payload, uint32_t declaredDecoded);
Bytes LZ4Framed(const Bytes& data);
Bytes ZstdFramed(const Bytes& data);

// Splits bytes into pieces of the given sizes (the last takes the rest).
std::vector<Bytes> Split(const Bytes& data, std::initializer_list<size_t> sizes);

class CCoderStage;
class CDataBufferInfo;

// Feeds one packet to a stage wired to one input and one output buffer, as
// the coder does; and ends its frame. Shared by every stage's test rig.
uint32_t CodeStagePacket(CCoderStage& stage, CDataBuffer& input, CDataBuffer& output, const Bytes& packet,
                         uint32_t flags);
uint32_t EndStageFrame(CCoderStage& stage, CDataBuffer& input, CDataBuffer& output, uint32_t flags);

// One stage built by the decoder's factory and wired to an input and an
// output buffer, as the coder would wire it, for calling it directly.
struct StageRig {
    // A video stage fed a byte stream declared as "width,height,1,3".
    static StageRig Video(uint32_t type, const std::string& parameters, int width = 640, int height = 480);
    // An audio stage fed coded audio "2,16,48000,1,3".
    static StageRig Audio(uint32_t type, const std::string& parameters);

    uint32_t Code(const Bytes& packet, uint32_t flags = 0);
    uint32_t EndFrame(uint32_t flags = 1);
    Bytes Output() const;
    std::vector<std::string> Stats();

    std::unique_ptr<CCoderStage> stage;
    std::unique_ptr<CDataBuffer> input;
    std::unique_ptr<CDataBuffer> output;
};

// The move-to-front transform the "MFD" stage undoes.
Bytes MoveToFrontEncode(const Bytes& data);
// Bytes no compressor can shrink.
Bytes MakeNoise(size_t size, uint32_t seed = 3);
