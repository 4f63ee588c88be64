/*
 * Feeds compressed packets to the LZ4, Zstandard and zlib decoder stages and checks the status
 * flags, the decoded bytes and the statistics text. A StageRig holds one stage with its input and
 * output buffers; Code passes in one packet, EndFrame closes a frame, and state kept in the stage
 * carries over from one call to the next, so the order of calls within a test matters. The framed
 * tests run once per codec on packets with a header that declares both sizes. The zlib tests have
 * no such header, so there a frame is ready when the picture is full or when the packet carries
 * CF_FINAL.
 */
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/pipeline/CCoderStage.h"
#include "media/stages/CCoderStageDecFramed.h"
#include "media/stages/CCoderStageDecZlib.h"
#include "media/stages/CDecoder.h"

namespace {

// The two framed decoders share their frame handling; each case runs on both.
struct FramedCodec {
    const char* name;
    uint32_t type;
    // First two bytes of a frame. The payload length n and the decoded size m follow, each as four
    // bytes with the lowest first, so the header is 10 bytes long.
    uint8_t magic0, magic1;
    std::function<Bytes(const Bytes&)> compress;
    // Start of the statistics line, compared exactly, so the leading spaces count.
    const char* statsLabel;
};

const FramedCodec kLZ4{"LZD", STAGE_DEC_LZ4, 0x4C, 0x5A, CompressLZ4Block, "   LZ4 dec"};
const FramedCodec kZstd{"ZSD", STAGE_DEC_ZSTANDARD, 0x5A, 0x73, [](const Bytes& d) { return CompressZstdFrame(d); },
                        "   Zstandard dec"};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FramedCodec. Without it a failing case would be printed as raw bytes of the struct.
void PrintTo(const FramedCodec& codec, std::ostream* os)
{
    *os << codec.name;
}

class FramedStageTest : public ::testing::TestWithParam<FramedCodec> {
protected:
    // A well-formed frame: the declared decoded size is the real one.
    Bytes Frame(const Bytes& data) const
    {
        return Framed(GetParam().magic0, GetParam().magic1, GetParam().compress(data),
                      static_cast<uint32_t>(data.size()));
    }
    // Same payload, but the header may declare a decoded size that differs from the real one.
    Bytes FrameDeclaring(const Bytes& data, uint32_t declared) const
    {
        return Framed(GetParam().magic0, GetParam().magic1, GetParam().compress(data), declared);
    }
    // Option "3" gives byte-stream output, which takes frames of varying size; the picture tests
    // use "1", where the output has a fixed size.
    StageRig StreamRig() const { return StageRig::Video(GetParam().type, "3"); }
};

}  // namespace

TEST_P(FramedStageTest, FrameSplitOverThreePacketsDecodesOnTheLast)
{
    StageRig rig = StreamRig();
    // Noise hardly compresses, so the frame stays well above 600 bytes and splits into 300, 300
    // and the rest. Compressible data could fit into fewer packets.
    const Bytes data = MakeNoise(1000);  // about 1000 payload bytes
    const auto packets = Split(Frame(data), {300, 300});
    // Must be an ASSERT: the lines below index packets[2].
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(rig.Code(packets[0]), SR_MOREDATA);
    EXPECT_EQ(rig.Code(packets[1]), SR_MOREDATA);
    EXPECT_EQ(rig.Code(packets[2]), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
    EXPECT_EQ(rig.input->GetSize(), 0u);  // consumed
}

TEST_P(FramedStageTest, WholeFrameInOnePacketAndTrailingBytesIgnored)
{
    StageRig rig = StreamRig();
    const Bytes data = MakeByteStream(256 * 1024);
    Bytes frame = Frame(data);
    frame.insert(frame.end(), {1, 2, 3});
    EXPECT_EQ(rig.Code(frame), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
}

TEST_P(FramedStageTest, HeaderSplitAcrossPackets)
{
    StageRig rig = StreamRig();
    const Bytes data = MakeByteStream(3000);
    // The 10-byte header is cut twice: 2 bytes of magic, then 5 more, then a packet whose first 3
    // bytes complete the header and whose other 7 are payload. The sizes can only be read once the
    // third packet is in.
    const auto packets = Split(Frame(data), {2, 5, 10});
    EXPECT_EQ(rig.Code(packets[0]), SR_MOREDATA);
    EXPECT_EQ(rig.Code(packets[1]), SR_MOREDATA);
    EXPECT_EQ(rig.Code(packets[2]), SR_MOREDATA);
    EXPECT_EQ(rig.Code(packets[3]), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
}

TEST_P(FramedStageTest, OneBytePacketIsNeverAHeader)
{
    StageRig rig = StreamRig();
    EXPECT_EQ(rig.Code({GetParam().magic0}), SR_MOREDATA);
    // Not taken as the start of a frame: the next frame starts cleanly.
    const Bytes data = MakeByteStream(500);
    EXPECT_EQ(rig.Code(Frame(data)), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
    // A continuation packet with no frame in progress is ignored.
    EXPECT_EQ(rig.Code({9, 9, 9}), SR_MOREDATA);
}

TEST_P(FramedStageTest, NewHeaderWhileIncompleteIsCorruptionAndStartsNothing)
{
    StageRig rig = StreamRig();
    const Bytes data = MakeByteStream(2000);
    const Bytes frame = Frame(data);
    const auto halves = Split(frame, {frame.size() / 2});
    EXPECT_EQ(rig.Code(halves[0]), SR_MOREDATA);
    EXPECT_EQ(rig.Code(frame), SR_CORRUPTION);  // ends the old frame; this one is not used
    EXPECT_EQ(rig.Code(halves[1]), SR_MOREDATA);  // no frame in progress
    EXPECT_EQ(rig.Code(frame), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
}

TEST_P(FramedStageTest, DeclaredSizeMismatchIsCorruptionAndTheNextFrameDecodes)
{
    StageRig rig = StreamRig();
    const Bytes data = MakeByteStream(4000);
    // One byte too few and one too many are both refused, so the decoded length has to match the
    // declaration exactly; being under the output limit is not enough.
    EXPECT_EQ(rig.Code(FrameDeclaring(data, 3999)), SR_CORRUPTION);
    EXPECT_EQ(rig.Code(FrameDeclaring(data, 4001)), SR_CORRUPTION);
    EXPECT_EQ(rig.Code(Frame(data)), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
}

TEST_P(FramedStageTest, PayloadThatDoesNotDecodeIsCorruption)
{
    StageRig rig = StreamRig();
    const Bytes junk(200, 0xEE);
    EXPECT_EQ(rig.Code(Framed(GetParam().magic0, GetParam().magic1, junk, 1000)), SR_CORRUPTION);
    // A truncated payload: the declared n covers more than the encoder wrote.
    const Bytes data = MakeByteStream(1000);
    Bytes payload = GetParam().compress(data);
    // The cut comes before Framed builds the header. The result is SR_CORRUPTION and not
    // SR_MOREDATA, so the coder does not wait for the missing half.
    payload.resize(payload.size() / 2);
    EXPECT_EQ(rig.Code(Framed(GetParam().magic0, GetParam().magic1, payload, 1000)), SR_CORRUPTION);
    EXPECT_EQ(rig.Code(Frame(data)), SR_OUTPUT | SR_READY);
}

TEST_P(FramedStageTest, OversizeDeclarationsAreRefusedAtTheHeader)
{
    struct Case {
        const char* name;
        uint32_t n;
        uint32_t m;
    };
    const Case kCases[] = {
        {"decoded size past the cap", 100, static_cast<uint32_t>(CCoderStageDecFramed::kMaxDecodedBytes + 1)},
        {"payload length near 4 GB", 0xFFFFFFF0u, 1000},  // n + 10 would wrap in 32 bits
        {"largest payload length", 0xFFFFFFFFu, 1000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that no state left by one refusal can affect the next.
        StageRig rig = StreamRig();
        Bytes header = {GetParam().magic0, GetParam().magic1};
        // Lowest byte first: n = 100 is written as 64 00 00 00 in hex.
        for (int i = 0; i < 4; ++i)
            header.push_back(static_cast<uint8_t>(c.n >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            header.push_back(static_cast<uint8_t>(c.m >> (8 * i)));
        // Only 50 payload bytes follow while each case declares at least 100. The frame is
        // therefore incomplete, and SR_CORRUPTION can only come from the header check; an accepted
        // header would give SR_MOREDATA.
        header.insert(header.end(), 50, 0xAB);
        EXPECT_EQ(rig.Code(header), SR_CORRUPTION);
        // Nothing is being accumulated: the next frame decodes.
        const Bytes data = MakeByteStream(100);
        EXPECT_EQ(rig.Code(Frame(data)), SR_OUTPUT | SR_READY);
    }
}

TEST_P(FramedStageTest, PictureOutputCapsTheDeclaredSizeToThePicture)
{
    StageRig rig = StageRig::Video(GetParam().type, "1", 2, 2);  // a 16-byte picture
    // A picture output has its full size before anything is decoded: 2 x 2 pixels at 4 bytes each.
    EXPECT_EQ(rig.output->GetSize(), 16u);
    const Bytes pixels = MakeByteStream(16);
    EXPECT_EQ(rig.Code(Frame(pixels)), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), pixels);
    // 17 bytes is far below the general cap but one more than the picture holds. The refusal must
    // also leave the earlier picture untouched, which the next line checks.
    EXPECT_EQ(rig.Code(Frame(MakeByteStream(17))), SR_CORRUPTION);
    EXPECT_EQ(rig.Output(), pixels);
}

TEST_P(FramedStageTest, AudioStreamsDecodeToo)
{
    StageRig rig = StageRig::Audio(GetParam().type, "1");
    const Bytes pcm = MakeByteStream(1920);
    const auto packets = Split(Frame(pcm), {100});
    EXPECT_EQ(rig.Code(packets[0]), SR_MOREDATA);
    EXPECT_EQ(rig.Code(packets[1]), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), pcm);
}

TEST_P(FramedStageTest, EndFrameKeepsAPartialFrame)
{
    StageRig rig = StreamRig();
    const Bytes data = MakeByteStream(800);
    const auto packets = Split(Frame(data), {100});
    EXPECT_EQ(rig.Code(packets[0]), SR_MOREDATA);
    // EndFrame reports SR_READY yet keeps the 100 bytes gathered so far; if it dropped them, the
    // second packet would have no frame to continue.
    EXPECT_EQ(rig.EndFrame(), SR_READY);
    EXPECT_EQ(rig.Code(packets[1]), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
}

TEST_P(FramedStageTest, StatisticsLine)
{
    StageRig rig = StreamRig();
    const Bytes data(1000, 'a');
    const Bytes frame = Frame(data);
    rig.Code(frame);
    char expected[200];
    // The ratio is input over output in percent, and the input counts the whole frame with its
    // header: a 50-byte frame for 1000 bytes would print 5.00.
    std::snprintf(expected, sizeof(expected), "%s: bytes in %zu, bytes out 1000, ratio %3.2f %%",
                  GetParam().statsLabel, frame.size(), 100.0 * static_cast<double>(frame.size()) / 1000);
    EXPECT_EQ(rig.Stats(), (std::vector<std::string>{expected, ""}));
}

// The codec name becomes the suffix of the test name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, FramedStageTest, ::testing::Values(kLZ4, kZstd),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FramedStageConfigure, DataFormatMustBeOneToSix)
{
    CDecoder factory;
    for (const char* text : {"0", "7", "", "x", "-1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(factory.CreateStage(2, STAGE_DEC_LZ4, text, 0), nullptr);
        EXPECT_EQ(factory.CreateStage(2, STAGE_DEC_ZSTANDARD, text, 0), nullptr);
        EXPECT_EQ(factory.CreateStage(2, STAGE_DEC_ZLIB, text, 0), nullptr);
    }
    // Text after a valid leading number is accepted, so "6junk" counts as 6, while "x" and the
    // empty text above give no stage.
    EXPECT_NE(factory.CreateStage(2, STAGE_DEC_LZ4, "6junk", 0), nullptr);
}

// ---- ZD ----

TEST(ZlibStage, ByteStreamGrowsIn4096ByteSteps)
{
    StageRig rig = StageRig::Video(STAGE_DEC_ZLIB, "3");
    const Bytes data = MakeByteStream(10000);
    const auto packets = Split(DeflateRaw(data), {500});
    // The output is grown by one step whenever less than a step is free, so
    // it never holds more than a step beyond its content.
    EXPECT_EQ(rig.Code(packets[0]), SR_OUTPUT | SR_MOREDATA);
    EXPECT_LE(rig.output->GetCapacity() - rig.output->GetSize(), 4096u);
    EXPECT_GT(rig.output->GetSize(), 0u);
    // CF_FINAL marks the last packet of the frame. A byte stream has no declared length, so
    // without the flag the coder answers SR_MOREDATA, as for the first packet.
    EXPECT_EQ(rig.Code(packets[1], CF_FINAL), SR_OUTPUT | SR_READY);
    EXPECT_LE(rig.output->GetCapacity() - rig.output->GetSize(), 4096u);
    EXPECT_EQ(rig.Output(), data);
}

// Regression: the byte stream grew as far as the sender's deflate stream
// went. A bomb (far more output than any frame) is corruption at the cap.
TEST(ZlibStage, ByteStreamStopsAtTheLargestFrame)
{
    // The framed and zlib decoders must agree on the largest frame; raising one limit alone fails
    // here.
    EXPECT_EQ(CCoderStageDecZlib::kMaxStreamBytes, CCoderStageDecFramed::kMaxDecodedBytes);
    StageRig rig = StageRig::Video(STAGE_DEC_ZLIB, "3");
    // A lower cap: growing 4096 bytes at a time to 64 MB is slow under ASan.
    const size_t cap = 1024 * 1024;
    auto* zlib = dynamic_cast<CCoderStageDecZlib*>(rig.stage.get());
    ASSERT_NE(zlib, nullptr);
    zlib->SetMaxStreamBytes(cap);
    const Bytes bomb = DeflateRaw(Bytes(cap * 8, 0));
    // Zeros deflate by roughly 1000 to 1, so 8 MB becomes some 8 KB, under the 10485 bytes allowed
    // here. This proves that a small packet is what hits the cap.
    ASSERT_LT(bomb.size(), cap / 100);
    EXPECT_EQ(rig.Code(bomb), SR_CORRUPTION);
    EXPECT_LE(rig.output->GetSize(), cap);
    // Capacity may pass the cap by one growth step, while the content may not pass it at all.
    EXPECT_LE(rig.output->GetCapacity(), cap + 4096);
    EXPECT_EQ(rig.input->GetSize(), 0u);
    // The stream restarted: a fresh sender is understood again.
    rig.EndFrame();
    // The test empties the output itself, so that the comparison below sees only the new frame's
    // bytes.
    rig.output->Reset();
    const Bytes data = MakeByteStream(5000);
    EXPECT_EQ(rig.Code(DeflateRaw(data), CF_FINAL), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
}

TEST(ZlibStage, PictureFillsThenDropsTheRestOfTheCall)
{
    StageRig rig = StageRig::Video(STAGE_DEC_ZLIB, "1", 2, 2);
    const Bytes data = MakeByteStream(20);
    // The picture takes 16 of the 20 bytes and is ready without CF_FINAL, because a full picture
    // ends the frame.
    EXPECT_EQ(rig.Code(DeflateRaw(data)), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), Bytes(data.begin(), data.begin() + 16));
}

TEST(ZlibStage, PictureSplitOverPacketsThenRestartsAtEndFrame)
{
    StageRig rig = StageRig::Video(STAGE_DEC_ZLIB, "1", 2, 2);
    const Bytes first = MakeByteStream(16, 3);
    const Bytes second = MakeByteStream(16, 4);
    // One deflate stream across both frames, as the sender keeps it.
    z_stream z{};
    // Negative window bits select raw deflate, without the zlib header and checksum, with a 32 KB
    // window.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    auto push = [&](const Bytes& in) {
        Bytes out(256);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // The sync flush ends the output on a byte boundary, so a packet can be decoded in full on
        // arrival, while the deflater keeps its history for the next push.
        deflate(&z, Z_SYNC_FLUSH);
        // avail_out is the space left unused, so the difference is the number of bytes written.
        out.resize(out.size() - z.avail_out);
        return out;
    };
    const Bytes firstPart = push(Bytes(first.begin(), first.begin() + 10));
    const Bytes firstRest = push(Bytes(first.begin() + 10, first.end()));
    const Bytes secondAll = push(second);
    deflateEnd(&z);

    EXPECT_EQ(rig.Code(firstPart), SR_OUTPUT | SR_MOREDATA);
    EXPECT_EQ(rig.Code(firstRest), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), first);
    EXPECT_EQ(rig.EndFrame(), SR_READY);
    // This packet continues the stream begun by firstPart and may refer back to bytes of the first
    // picture. EndFrame therefore has to rewind the picture position without losing the inflate
    // history.
    EXPECT_EQ(rig.Code(secondAll), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), second);
}

TEST(ZlibStage, CorruptPacketDoesNotEndTheStream)
{
    StageRig rig = StageRig::Video(STAGE_DEC_ZLIB, "3");
    // Deflate reads the lowest bits first: 0xFF sets the final-block bit and block type 3, which
    // is reserved, so inflate fails on the first byte.
    EXPECT_EQ(rig.Code({0xFF, 0xFF, 0xFF, 0xFF}), SR_CORRUPTION);
    EXPECT_EQ(rig.input->GetSize(), 0u);
    rig.EndFrame();
    // A sender that starts a fresh stream is understood again.
    rig.output->Reset();
    const Bytes data = MakeByteStream(5000);
    EXPECT_EQ(rig.Code(DeflateRaw(data), CF_FINAL), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
}

TEST(ZlibStage, ResetMarkRestartsTheStreamOncePerFrame)
{
    StageRig rig = StageRig::Video(STAGE_DEC_ZLIB, "3");
    const Bytes a = MakeByteStream(3000, 5);
    ASSERT_EQ(rig.Code(DeflateRaw(a), CF_FINAL), SR_OUTPUT | SR_READY);
    rig.EndFrame();
    rig.output->Reset();

    // The sender restarts its deflater and marks the frame's packets; the
    // coder may add the mark to every packet of that frame.
    const Bytes b = MakeByteStream(9000, 6);
    const auto packets = Split(DeflateRaw(b), {700, 700});
    EXPECT_EQ(rig.Code(packets[0], CF_RESET), SR_OUTPUT | SR_MOREDATA);
    // This packet starts in the middle of the deflate stream. Restarting the inflater for a
    // repeated mark would lose the state needed to read it, so only the first mark of a frame may
    // act.
    EXPECT_EQ(rig.Code(packets[1], CF_RESET), SR_OUTPUT | SR_MOREDATA);
    EXPECT_EQ(rig.Code(packets[2], CF_RESET | CF_FINAL), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), b);
}

TEST(ZlibStage, InputPastTheStreamEndIsDroppedNotSpunOn)
{
    StageRig rig = StageRig::Video(STAGE_DEC_ZLIB, "3");
    const Bytes data = MakeByteStream(100);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes finished(256);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = finished.data();
    z.avail_out = static_cast<uInt>(finished.size());
    // Z_FINISH writes a last block, after which inflate reports the stream end and consumes
    // nothing more. The four bytes added below would keep a loop that runs until the input is
    // empty going forever.
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    finished.resize(finished.size() - z.avail_out);
    deflateEnd(&z);
    finished.insert(finished.end(), {1, 2, 3, 4});
    EXPECT_EQ(rig.Code(finished, CF_FINAL), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
    // Later packets of the same frame are dropped too. The flags still report output, since the
    // 100 decoded bytes remain.
    EXPECT_EQ(rig.Code({5, 6, 7}, CF_FINAL), SR_OUTPUT | SR_READY);
}

TEST(ZlibStage, AudioAndEmptyInput)
{
    StageRig rig = StageRig::Audio(STAGE_DEC_ZLIB, "1");
    // An empty packet gives no SR_OUTPUT, as nothing has been decoded yet.
    EXPECT_EQ(rig.Code({}), SR_MOREDATA);
    const Bytes pcm = MakeByteStream(3840);
    // Without CF_FINAL, zlib audio stays at SR_MOREDATA even though all samples are out; the
    // framed decoders know the end from their header.
    EXPECT_EQ(rig.Code(DeflateRaw(pcm)), SR_OUTPUT | SR_MOREDATA);
    EXPECT_EQ(rig.Output(), pcm);
}

TEST(ZlibStage, StatisticsLineAndDescription)
{
    StageRig rig = StageRig::Video(STAGE_DEC_ZLIB, "3");
    const Bytes data(4000, 'z');
    const Bytes packed = DeflateRaw(data);
    rig.Code(packed);
    char expected[200];
    // There is no frame header here, so the input count is just the deflated size.
    std::snprintf(expected, sizeof(expected), "   Zlib dec: bytes in %zu, bytes out 4000, ratio %3.2f %%",
                  packed.size(), 100.0 * static_cast<double>(packed.size()) / 4000);
    EXPECT_EQ(rig.Stats(), (std::vector<std::string>{expected, ""}));
    EXPECT_EQ(rig.stage->GetEncoderDescription(), "[ZE:1]");
}
