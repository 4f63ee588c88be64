// The seed corpora of the media stage fuzz targets are made here: each seed
// is checked to drive the stage down the path it is named after. Run with
// QV_WRITE_FUZZ_SEEDS=<repo>/fuzz/corpus to (re)write the seed files.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "DiffStreamWriter.h"
#include "fuzz/MediaStageFuzz.h"
#include "fuzz/StageChainFuzz.h"

namespace {

using media_fuzz::Packet;

constexpr uint8_t kStream = 0;
constexpr uint8_t kPicture = 1;  // 16 x 16, format 1: 1024 bytes
constexpr uint8_t kAudio = 2;
constexpr uint8_t kEnd = media_fuzz::kEndFrame;
constexpr uint8_t kReset = CF_RESET;
// A whole 640 x 480 frame of the byte-stream configuration: a seed this size
// starts the fuzzer at full frames; grown from the small seeds, its inputs
// stayed a few hundred bytes long.
constexpr size_t kFullFrameBytes = 640 * 480;
constexpr size_t kMaxPacketBytes = 0xFFFF;

// One frame cut into packets of the harness's largest length, the last one
// ending the frame.
std::vector<Packet> FullFramePackets(const Bytes& frame)
{
    // The frame must hold at least one byte, because the end flag is set through back(), which
    // needs a packet. A 150000-byte frame gives packets of 65535, 65535 and 18930 bytes, with the
    // flag on the third only.
    std::vector<Packet> packets;
    for (size_t at = 0; at < frame.size(); at += kMaxPacketBytes) {
        const size_t n = std::min(kMaxPacketBytes, frame.size() - at);
        packets.push_back({0, Bytes(frame.begin() + at, frame.begin() + at + n)});
    }
    packets.back().flags = kEnd;
    return packets;
}

// One corpus file and the result codes it must produce. The target is also the directory and the
// name the file name, so two seeds of one target must not share a name.
struct Seed {
    const char* target;  // fuzz target name
    const char* stage;
    const char* name;
    Bytes input;
    // Compared in full and in order. Each list holds one result per packet, one more for each
    // packet that carries kEnd, and a last one: split_frame has three packets, one of them with
    // kEnd, so 3 + 1 + 1 = 5.
    std::vector<int> results;
};

// A frame header alone.
Bytes Header(uint8_t m0, uint8_t m1, uint32_t n, uint32_t m)
{
    // Ten bytes: the two leading bytes, then n and m with the low byte first, so n = 16 is stored
    // as 10 00 00 00 in hex.
    Bytes h = {m0, m1};
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<uint8_t>(m >> (8 * i)));
    return h;
}

// Builds the same set of cases for two framed codecs, which differ in their leading bytes and
// framing function. The full-size results are passed in because the number of packets depends on
// how well the codec compresses: the LZ4 list of five means three packets, the Zstd list of four
// means two. A change in compression can therefore change the expected list.
std::vector<Seed> FramedSeeds(const char* target, const char* stage, uint8_t m0, uint8_t m1,
                              Bytes (*framed)(const Bytes&), std::vector<int> fullFrameResults)
{
    const Bytes text = MakeByteStream(3000);
    const Bytes frame = framed(text);
    // Used in order by split_frame. In header_while_incomplete a whole frame follows parts[0]
    // while the first frame is still open, which must give corruption, and the whole frame at the
    // end must still decode.
    const auto parts = Split(frame, {frame.size() / 3, frame.size() / 3});
    const Bytes picture = framed(MakePicture(16, 16));
    // n agrees with the 16 bytes appended next, so the frame is complete and the stage has to
    // answer the huge m at once instead of waiting for more data.
    Bytes oversize = Header(m0, m1, 16, 0xFFFFFFFFu);
    oversize.insert(oversize.end(), 16, 0);
    // Skips the ten header bytes and frames the same body again with a size of 2999, one less than
    // the 3000 bytes it decodes to.
    const Bytes mismatch = Framed(m0, m1, Bytes(frame.begin() + 10, frame.end()), 2999);
    // Both cuts fall inside the ten-byte header, so the stage has to collect the header itself
    // over several calls.
    const auto headerSplit = Split(frame, {3, 4});
    return {
        {target, stage, "whole_frame", media_fuzz::Encode(kStream, {{0, frame}}), {CR_READY, CR_READY}},
        {target, stage, "full_size_frame", media_fuzz::Encode(kStream, FullFramePackets(framed(MakeByteStream(kFullFrameBytes)))),
         fullFrameResults},
        {target,
         stage,
         "split_frame",
         media_fuzz::Encode(kStream, {{0, parts[0]}, {0, parts[1]}, {kEnd, parts[2]}}),
         {CR_MOREDATA, CR_MOREDATA, CR_READY, CR_READY, CR_READY}},
        {target,
         stage,
         "split_header",
         media_fuzz::Encode(kStream, {{0, headerSplit[0]}, {0, headerSplit[1]}, {0, headerSplit[2]}}),
         {CR_MOREDATA, CR_MOREDATA, CR_READY, CR_READY}},
        {target, stage, "picture_frame", media_fuzz::Encode(kPicture, {{0, picture}}), {CR_READY, CR_READY}},
        {target, stage, "audio_frame", media_fuzz::Encode(kAudio, {{0, frame}}), {CR_READY, CR_READY}},
        {target, stage, "oversize_declaration", media_fuzz::Encode(kStream, {{0, oversize}}), {CR_CORRUPTION, CR_READY}},
        {target, stage, "size_mismatch", media_fuzz::Encode(kStream, {{0, mismatch}}), {CR_CORRUPTION, CR_READY}},
        {target,
         stage,
         "header_while_incomplete",
         media_fuzz::Encode(kStream, {{0, parts[0]}, {0, frame}, {0, parts[1]}, {0, frame}}),
         {CR_MOREDATA, CR_CORRUPTION, CR_MOREDATA, CR_READY, CR_READY}},
    };
}

// Seeds for the stages run one at a time. The expected codes record how each stage answers, so a
// change in a stage's return values shows up here as well as in its own output.
std::vector<Seed> AllSeeds()
{
    std::vector<Seed> seeds;
    const Bytes text = MakeByteStream(3000);
    const Bytes deflated = DeflateRaw(text);
    const auto halves = Split(deflated, {deflated.size() / 2});
    seeds.push_back({"stage_zd", "ZD", "stream_two_packets",
                     media_fuzz::Encode(kStream, {{0, halves[0]}, {kEnd, halves[1]}}),
                     {CR_MOREDATA, CR_MOREDATA, CR_READY, CR_READY}});
    // One row more than the 16 x 16 picture holds, so the output is full before the deflate data
    // is used up. That gives CR_READY on the first call, where the stream and audio seeds give
    // CR_MOREDATA.
    seeds.push_back({"stage_zd", "ZD", "picture_fill", media_fuzz::Encode(kPicture, {{0, DeflateRaw(MakePicture(16, 17))}}),
                     {CR_READY, CR_READY}});
    // 0xFF opens a raw deflate stream with the reserved block type, so the first packet fails at
    // once. The second packet carries the reset together with the end flag, so a new stream can
    // start after the failure.
    seeds.push_back({"stage_zd", "ZD", "corrupt_then_fresh_stream",
                     media_fuzz::Encode(kStream, {{kEnd, {0xFF, 0xFF, 0xFF, 0xFF}}, {kReset | kEnd, deflated}}),
                     {CR_CORRUPTION, CR_READY, CR_MOREDATA, CR_READY, CR_READY}});
    seeds.push_back({"stage_zd", "ZD", "audio", media_fuzz::Encode(kAudio, {{0, deflated}}), {CR_MOREDATA, CR_READY}});
    seeds.push_back({"stage_zd", "ZD", "full_size_frame",
                     media_fuzz::Encode(kStream, FullFramePackets(DeflateRaw(MakeByteStream(kFullFrameBytes)))),
                     {CR_MOREDATA, CR_MOREDATA, CR_READY, CR_READY}});

    // The two leading bytes must match those the framing function writes. They go only into the
    // hand-built oversize and mismatch frames, which would otherwise stop testing the sizes they
    // are named after.
    for (auto& s : FramedSeeds("stage_lzd", "LZD", 0x4C, 0x5A, LZ4Framed, {CR_MOREDATA, CR_MOREDATA, CR_READY, CR_READY, CR_READY}))
        seeds.push_back(std::move(s));
    for (auto& s : FramedSeeds("stage_zsd", "ZSD", 0x5A, 0x73, ZstdFramed, {CR_MOREDATA, CR_READY, CR_READY, CR_READY}))
        seeds.push_back(std::move(s));

    Bytes keyPicture = MakePicture(16, 16);
    // The TXD input starts with a marker byte, 1 for a key and 0 for a delta, so the 1024-byte
    // picture becomes 1025 bytes.
    keyPicture.insert(keyPicture.begin(), 1);
    seeds.push_back({"stage_txd", "TXD", "key_then_deltas",
                     media_fuzz::Encode(kStream, {{kEnd, {1, 0xAA, 0xBB}}, {kEnd, {0, 0x0F, 0xF0}}, {0, {0, 0, 0}}}),
                     {CR_MOREDATA, CR_READY, CR_MOREDATA, CR_READY, CR_MOREDATA, CR_READY}});
    // With no key before it, the delta is answered with CR_MOREDATA and not with an error.
    seeds.push_back({"stage_txd", "TXD", "delta_before_key", media_fuzz::Encode(kStream, {{0, {0, 1, 2, 3}}}),
                     {CR_MOREDATA, CR_READY}});
    // The key leaves a one-byte reference and the delta brings three bytes, which must give
    // CR_ERROR.
    seeds.push_back({"stage_txd", "TXD", "delta_longer_than_reference",
                     media_fuzz::Encode(kStream, {{kEnd, {1, 1}}, {0, {0, 1, 2, 3}}}),
                     {CR_MOREDATA, CR_READY, CR_ERROR, CR_READY}});
    seeds.push_back({"stage_txd", "TXD", "picture_key", media_fuzz::Encode(kPicture, {{0, keyPicture}}),
                     {CR_MOREDATA, CR_READY}});
    seeds.push_back({"stage_txd", "TXD", "audio", media_fuzz::Encode(kAudio, {{0, {1, 5, 6, 7, 8}}, {0, {0, 1, 1, 1, 1}}}),
                     {CR_MOREDATA, CR_MOREDATA, CR_READY}});

    seeds.push_back({"stage_mfd", "MFD", "bytes", media_fuzz::Encode(kStream, {{0, {0, 0, 1, 1, 2}}}),
                     {CR_READY, CR_READY}});
    // Move-to-front coding keeps the length, so the 1024 encoded bytes fill the picture exactly.
    seeds.push_back({"stage_mfd", "MFD", "picture", media_fuzz::Encode(kPicture, {{0, MoveToFrontEncode(MakePicture(16, 16))}}),
                     {CR_READY, CR_READY}});
    // 255 is the highest index a byte can name, and the empty second packet must still give
    // CR_READY.
    seeds.push_back({"stage_mfd", "MFD", "audio_and_empty", media_fuzz::Encode(kAudio, {{0, {255, 255, 0}}, {0, {}}}),
                     {CR_READY, CR_READY, CR_READY}});
    return seeds;
}

}  // namespace

// EXPECT_EQ does not end the test, so a mismatch is reported under the seed's trace and the loop
// goes on to the remaining seeds.
TEST(FuzzSeedCorpus, EachSeedTakesItsNamedPath)
{
    const char* writeTo = std::getenv("QV_WRITE_FUZZ_SEEDS");
    for (const Seed& seed : AllSeeds()) {
        SCOPED_TRACE(std::string(seed.target) + "/" + seed.name);
        EXPECT_EQ(media_fuzz::Run(seed.stage, seed.input.data(), seed.input.size()), seed.results)
            << seed.input.size() << " bytes";
        // With the variable unset or empty the test only checks. Otherwise existing seed files are
        // replaced, in binary mode so that no byte is translated.
        if (writeTo && *writeTo) {
            const std::filesystem::path dir = std::filesystem::path(writeTo) / seed.target;
            std::filesystem::create_directories(dir);
            std::ofstream out(dir / seed.name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.input.data()), static_cast<std::streamsize>(seed.input.size()));
        }
    }
}

namespace {

// Seeds of the stage-chain target: each drives its whole chain to a picture
// or a sound block, so the short fuzz pass starts from the paths that pass
// data between stages rather than from the first stage's refusals.
std::vector<Seed> ChainSeeds()
{
    std::vector<Seed> seeds;
    Bytes key = MakePicture(16, 16);
    key.insert(key.begin(), 1);
    Bytes delta(1 + 16 * 16 * 4, 0);
    // Byte 0 is the delta marker and the payload starts at 1, so index 5 is the first byte of the
    // second four-byte pixel. The rest of the delta stays zero.
    delta[5] = 0x40;
    // The encoders nest in the reverse of the decoding order: the chain undoes Zstd first, then
    // LZ4, then move-to-front, and the key marker appears last.
    const Bytes blocks = ZstdFramed(LZ4Framed(MoveToFrontEncode(key)));
    const auto blockParts = Split(blocks, {blocks.size() / 2});
    seeds.push_back({"stage_chain", "chain0", "blocks_to_picture",
                     media_fuzz::Encode(0, {{0, blockParts[0]}, {kEnd, blockParts[1]}}),
                     {CR_MOREDATA, CR_READY, CR_READY, CR_READY}});
    // Every second call passes the decimation: the key, then (after a
    // dropped call) a delta that continues the same deflate stream.
    const Bytes deflatedKey = DeflateRaw(key);
    // The middle packet is not valid deflate. It must be dropped before it reaches the decoder, or
    // it would show as corruption and break the stream the delta continues.
    seeds.push_back({"stage_chain", "chain1", "decimated_deflate_to_picture",
                     media_fuzz::Encode(1, {{kEnd, deflatedKey}, {kEnd, {0xFF, 0xFF}}, {kEnd, DeflateRaw(delta)}}),
                     {CR_MOREDATA, CR_READY, CR_DROPPED, CR_READY, CR_MOREDATA, CR_READY, CR_READY}});
    const Bytes lz4 = LZ4Framed(MoveToFrontEncode(MakePicture(16, 16)));
    // Four equal packets show a decimation of one in three: the first and fourth pass, the second
    // and third give CR_DROPPED.
    seeds.push_back({"stage_chain", "chain2", "lz4_decimated_move_to_front",
                     media_fuzz::Encode(2, {{kEnd, lz4}, {kEnd, lz4}, {kEnd, lz4}, {kEnd, lz4}}),
                     {CR_READY, CR_READY, CR_DROPPED, CR_READY, CR_DROPPED, CR_READY, CR_READY, CR_READY, CR_READY}});
    const std::string diffParameters = "41[S](0:-1,0:-h,1:0,1:-h1,1:m2,2:m1)";
    DiffStreamWriter diff(diffParameters, 1);
    // The literal covers pixels 0 to 4 and the copy 5 and 6. The seek skips 7 to 9, the second
    // literal fills 10 and 11, and the last seek names pixel 12, where the position already
    // stands.
    diff.Literal({1, 2, 3, 4, 5}).Copy(2, 2).Seek(10).Literal({4, 5}).Seek(12);
    seeds.push_back({"stage_chain", "chain3", "deflate_to_diff",
                     media_fuzz::Encode(3, {{kEnd, DeflateRaw(diff.Stream())}}), {CR_READY, CR_READY, CR_READY}});
    const Bytes sound = LZ4Framed(MakeByteStream(960));
    // One call in two passes here, so three packets are enough to show a drop between two accepted
    // sound blocks.
    seeds.push_back({"stage_chain", "chain4", "audio_lz4_decimated",
                     media_fuzz::Encode(4, {{kEnd, sound}, {kEnd, sound}, {kEnd, sound}}),
                     {CR_MOREDATA, CR_READY, CR_DROPPED, CR_READY, CR_MOREDATA, CR_READY, CR_READY}});
    Bytes soundKey = MakeByteStream(960);
    soundKey.insert(soundKey.begin(), 1);
    // The marker is added before move-to-front coding, so it is encoded with the sound and only
    // readable after both decoders have run.
    const Bytes zstd = ZstdFramed(MoveToFrontEncode(soundKey));
    seeds.push_back({"stage_chain", "chain5", "audio_decimated_zstd_to_key",
                     media_fuzz::Encode(5, {{kEnd, zstd}, {kEnd, zstd}, {kEnd, zstd}, {kEnd, zstd}}),
                     {CR_READY, CR_READY, CR_DROPPED, CR_READY, CR_DROPPED, CR_READY, CR_READY, CR_READY, CR_READY}});
    return seeds;
}

}  // namespace

TEST(FuzzSeedCorpus, EachChainSeedTakesItsNamedPath)
{
    const char* writeTo = std::getenv("QV_WRITE_FUZZ_SEEDS");
    for (const Seed& seed : ChainSeeds()) {
        SCOPED_TRACE(std::string(seed.target) + "/" + seed.name);
        // Only the input is passed: the first argument given to Encode, 0 to 5, selects the chain,
        // and it has to agree with the chain named in the seed.
        const std::vector<int> results = chain_fuzz::Run(seed.input.data(), seed.input.size());
        EXPECT_EQ(results, seed.results) << testing::PrintToString(results);
        if (writeTo && *writeTo) {
            const std::filesystem::path dir = std::filesystem::path(writeTo) / seed.target;
            std::filesystem::create_directories(dir);
            std::ofstream out(dir / seed.name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.input.data()), static_cast<std::streamsize>(seed.input.size()));
        }
    }
}
