/*
 * Exercises the CELT audio decoder stage with packets made on the spot by libopus's custom-mode
 * encoder. CeltRig creates the stage through the factory, gives it an input format and only then
 * wires up the buffers, so a rig can be coded with only once it is ready. The tests go from
 * parameters and input formats to decoding, resets and statistics, and end with the C interface
 * below the stage. Two kinds of state shape them: the decoder carries history from packet to
 * packet, and decoded samples pile up in the output until it is reset.
 */
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CeltTestEncoder.h"
#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/stages/CCoderStageAudioDecCelt.h"
#include "media/stages/CDecoder.h"
#include "media/stages/CeltApi.h"
#include "support/CapturingLogDestination.h"

namespace {

// Builds a coded format that the stage accepts for 1 or 2 channels, 16 bits and 32 to 96 kHz. The
// tables start from it and spoil one field at a time, so a refusal can be traced to that field.
CAudioBufferInfo CodedFormat(uint32_t channels, uint32_t rate, uint32_t bits = 16)
{
    CAudioBufferInfo info;
    info.channels = channels;
    info.bitsPerSample = bits;
    info.sampleRate = rate;
    info.sampleFormat = 1;
    info.dataFormat = 3;
    return info;
}

// An "ACD" stage from the factory, wired to an input and an output buffer.
struct CeltRig {
    // A constructor cannot return a failure, so there are two signs of it: stage is null when the
    // parameters are refused, and ready is false when the input format is. In both cases the
    // buffers stay null, and Code or Pcm would dereference a null pointer.
    CeltRig(const std::string& parameters, const CAudioBufferInfo& format)
    {
        CDecoder factory;
        auto created = factory.CreateStage(CG_MEDIA_AUDIO, STAGE_AUDIO_DEC_CELT, parameters, 0);
        if (!created)
            return;
        // Ownership moves from the factory's base pointer to the typed one. The cast relies on the
        // factory making this class for the CELT stage type.
        stage.reset(static_cast<CCoderStageAudioDecCelt*>(created.release()));
        const CDataBufferInfo* formats[1] = {&format};
        ready = stage->SetInputFormat(1, formats);
        if (!ready)
            return;
        input = std::make_unique<CAudioBuffer>();
        input->SetFormat(format, 0);
        output = stage->CreateOutputBuffer();
        // The output format is read from the stage, so this has to come after SetInputFormat has
        // succeeded.
        output->SetFormat(*stage->GetOutputFormats()[0], 0);
    }

    uint32_t Code(const Bytes& packet, uint32_t flags = 0)
    {
        return CodeStagePacket(*stage, *input, *output, packet, flags);
    }
    uint32_t EndFrame() { return EndStageFrame(*stage, *input, *output, CF_FINAL); }
    std::vector<int16_t> Pcm() const
    {
        // GetSize counts bytes and a sample takes two. The copy is skipped when empty because
        // data() of an empty vector may be null, which memcpy does not allow.
        std::vector<int16_t> samples(output->GetSize() / 2);
        if (!samples.empty())
            std::memcpy(samples.data(), output->GetData(), samples.size() * 2);
        return samples;
    }

    std::unique_ptr<CCoderStageAudioDecCelt> stage;
    bool ready = false;
    std::unique_ptr<CAudioBuffer> input;
    std::unique_ptr<CDataBuffer> output;
};

// Encodes a tone with the default limit of 200 bytes per packet, well below the 1500 most tests
// configure. Encode stops early if the encoder fails, so a caller that depends on the number of
// packets should check it.
std::vector<std::vector<uint8_t>> TonePackets(int rate, int channels, int frameSize, int frames)
{
    return celt_test::Encode(rate, channels, frameSize, celt_test::Tone(rate, channels, frames, frameSize));
}

}  // namespace

TEST(CeltStage, ParameterTable)
{
    struct Case {
        const char* text;
        bool ok;
        int frameSize, bytesPerPacket;
    };
    // Frame sizes run from 64 to 512 and packet sizes from 0 to 1500, with the values just outside
    // refused. 481 lies in range but is odd.
    const Case kCases[] = {
        {"480,1500", true, 480, 1500}, {"64,0", true, 64, 0},   {"512,100", true, 512, 100},
        {"480,1501", false, 0, 0},     {"63,100", false, 0, 0}, {"513,100", false, 0, 0},
        {"481,100", false, 0, 0},      {"480", false, 0, 0},    {"480,-1", false, 0, 0},
        {",100", false, 0, 0},         {"", false, 0, 0},       {"99999999999999999999,1", false, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // The log capture is set up before the factory, because the lines checked below are
        // written while the stage is being created. Both appear for refused parameters as well.
        CapturingLogDestination log;
        CDecoder factory;
        auto stage = factory.CreateStage(CG_MEDIA_AUDIO, STAGE_AUDIO_DEC_CELT, c.text, 0);
        EXPECT_EQ(stage != nullptr, c.ok);
        EXPECT_TRUE(log.Contains("CGLog : Celt: Decoder created"));
        EXPECT_TRUE(log.Contains(std::string("CGLog : Celt: Configured : '") + c.text + "'"));
        if (stage) {
            auto* celt = static_cast<CCoderStageAudioDecCelt*>(stage.get());
            EXPECT_EQ(celt->GetFrameSize(), c.frameSize);
            EXPECT_EQ(celt->GetBytesPerPacket(), c.bytesPerPacket);
            // The description is built from the parsed numbers and uses the tag ACE, not the ACD
            // of the setup text.
            EXPECT_EQ(celt->GetEncoderDescription(), "[ACE:" + std::to_string(c.frameSize) + "," +
                                                         std::to_string(c.bytesPerPacket) + "]");
        }
    }
    CDecoder factory;
    // The same stage type and valid parameters give nothing under the video media type.
    EXPECT_EQ(factory.CreateStage(CG_MEDIA_VIDEO, STAGE_AUDIO_DEC_CELT, "480,1500", 0), nullptr);
}

TEST(CeltStage, InputFormatTable)
{
    // The text ends in a blank, which the log trims from the line.
    const char kInvalid[] = "Celt: invalid format. Should be raw buffer, 16 bit, PCM output, between 32kHz and 96kHZ";
    struct Case {
        const char* name;
        CAudioBufferInfo format;
        bool ok;
        size_t pcmBytes;
        const char* error;
    };
    CAudioBufferInfo raw = CodedFormat(2, 48000);
    raw.dataFormat = 1;
    CAudioBufferInfo notPcm = CodedFormat(2, 48000);
    notPcm.sampleFormat = 2;
    // The PCM size is frame size x channels x 2 bytes and does not depend on the rate: 480 x 2 x 2
    // = 1920 for stereo, 960 for mono. Three channels get past the format check and fail later,
    // when the decoder is created, hence the different message.
    const Case kCases[] = {
        {"48 kHz stereo", CodedFormat(2, 48000), true, 1920, nullptr},
        {"48 kHz mono", CodedFormat(1, 48000), true, 960, nullptr},
        {"32 kHz", CodedFormat(2, 32000), true, 1920, nullptr},
        {"96 kHz", CodedFormat(2, 96000), true, 1920, nullptr},
        {"31999 Hz", CodedFormat(2, 31999), false, 0, kInvalid},
        {"96001 Hz", CodedFormat(2, 96001), false, 0, kInvalid},
        {"8 bits", CodedFormat(2, 48000, 8), false, 0, kInvalid},
        {"raw samples in", raw, false, 0, kInvalid},
        {"not PCM", notPcm, false, 0, kInvalid},
        {"three channels", CodedFormat(3, 48000), false, 0, "Celt: decoder create error internal error -1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        CeltRig rig("480,1500", c.format);
        // A refused format leaves the stage in place; only ready turns false.
        ASSERT_NE(rig.stage, nullptr);
        EXPECT_EQ(rig.ready, c.ok);
        if (c.ok) {
            EXPECT_EQ(rig.stage->GetPcmBytesPerPacket(), c.pcmBytes);
            auto out = rig.stage->GetOutputFormats();
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(static_cast<CAudioBufferInfo&>(*out[0]).dataFormat, 1u);
            EXPECT_EQ(static_cast<CAudioBufferInfo&>(*out[0]).sampleRate, c.format.sampleRate);
        } else {
            EXPECT_TRUE(log.Contains(std::string("CGLog : ") + c.error)) << c.error;
        }
    }

    CapturingLogDestination log;
    CDecoder factory;
    auto stage = factory.CreateStage(CG_MEDIA_AUDIO, STAGE_AUDIO_DEC_CELT, "480,1500", 0);
    // Both formats are valid on their own, so the refusal can come only from their number.
    const CAudioBufferInfo two[2] = {CodedFormat(2, 48000), CodedFormat(2, 48000)};
    const CDataBufferInfo* formats[2] = {&two[0], &two[1]};
    EXPECT_FALSE(stage->SetInputFormat(2, formats));
    EXPECT_TRUE(log.Contains("CGLog : Celt: Input format error : Should have only one input, not 2"));
}

// Every frame size the parameters accept, in both channel counts: each either
// decodes a tone back or fails cleanly at creation. The packaged hardened
// libopus aborts the process on the power-of-two sizes; this must not.
TEST(CeltStage, FrameSizeTableRoundTripsOrFailsCleanly)
{
    struct Rate {
        uint32_t rate;
        bool creatable[6];  // per frame size below
    };
    // The order must match the creatable columns, which are looked up by the same index. 64
    // samples last 0.67 ms at 96 kHz but 1.33 ms at 48 kHz, and 120 samples at 96 kHz last 1.25
    // ms.
    const int kFrameSizes[] = {64, 120, 240, 256, 480, 512};
    // Frames shorter than 1 ms cannot be made: 64 samples at 96 kHz.
    const Rate kRates[] = {
        {48000, {true, true, true, true, true, true}},
        {32000, {true, true, true, true, true, true}},
        {96000, {false, true, true, true, true, true}},
    };
    for (const Rate& r : kRates) {
        for (int i = 0; i < 6; ++i) {
            for (int channels : {1, 2}) {
                const int frameSize = kFrameSizes[i];
                SCOPED_TRACE(std::to_string(r.rate) + " Hz, frame " + std::to_string(frameSize) + ", " +
                             std::to_string(channels) + " channel(s)");
                CapturingLogDestination log;
                CeltRig rig(std::to_string(frameSize) + ",1500", CodedFormat(static_cast<uint32_t>(channels), r.rate));
                ASSERT_NE(rig.stage, nullptr);
                // Creation problems surface in SetInputFormat, since the sample rate is not known
                // before that.
                ASSERT_EQ(rig.ready, r.creatable[i]);
                if (!rig.ready) {
                    EXPECT_TRUE(log.Contains("CGLog : Celt: internal creation error -1 - samples/sec " +
                                             std::to_string(r.rate) + "l, item " + std::to_string(frameSize)));
                    continue;
                }
                const int frames = 20;
                const auto tone = celt_test::Tone(static_cast<int>(r.rate), channels, frames, frameSize);
                // The encoder needs the same rate, channel count and frame size as the stage,
                // because custom-mode packets do not describe them.
                const auto packets = celt_test::Encode(static_cast<int>(r.rate), channels, frameSize, tone);
                ASSERT_EQ(packets.size(), static_cast<size_t>(frames));
                // The output is not reset between packets, so all 20 frames collect there and can
                // be compared in length with the whole tone.
                for (const auto& packet : packets)
                    ASSERT_EQ(rig.Code(packet), SR_OUTPUT | SR_READY);
                const std::vector<int16_t> pcm = rig.Pcm();
                ASSERT_EQ(pcm.size(), tone.size());
                // Past the codec's start-up, the decoded tone carries about the
                // energy of the original.
                const size_t skip = pcm.size() / 2;
                // Only the energy is compared. The codec is lossy and delays the signal, so the
                // samples would not match one by one.
                const double in = celt_test::Rms(tone.data() + skip, tone.size() - skip);
                const double out = celt_test::Rms(pcm.data() + skip, pcm.size() - skip);
                EXPECT_GT(out, in * 0.5);
                EXPECT_LT(out, in * 1.5);
            }
        }
    }
}

// Regression: libopus 1.3.1 crashed creating a mode whose transform size has
// a prime factor above 5 (448 = 2^6 x 7, for one). Every even size the
// parameters accept either round-trips or fails at creation with the
// creation-error line.
TEST(CeltStage, EveryAcceptedFrameSizeCreatesOrFailsCleanly)
{
    // Counts the successes, so that a stage refusing every size cannot pass. Of the 225 even sizes
    // from 64 to 512, 34 have no prime factor above 5.
    int created = 0;
    for (int frameSize = 64; frameSize <= 512; frameSize += 2) {
        // Dividing out 2, 3 and 5 leaves 1 for a usable size such as 480 = 2^5 x 3 x 5, and 7 for
        // 448.
        int rest = frameSize;
        for (int factor : {2, 3, 5})
            while (rest % factor == 0)
                rest /= factor;
        const bool transformable = rest == 1;
        for (uint32_t rate : {44100u, 48000u}) {
            SCOPED_TRACE("frame " + std::to_string(frameSize) + " at " + std::to_string(rate) + " Hz");
            CapturingLogDestination log;
            CeltRig rig(std::to_string(frameSize) + ",1500", CodedFormat(1, rate));
            ASSERT_NE(rig.stage, nullptr);
            // Other sizes may still be refused (a short block longer than
            // 3.3 ms), but cleanly.
            if (!transformable) {
                // The check goes one way only: a size with another prime factor must fail, while a
                // usable one may still be refused.
                ASSERT_FALSE(rig.ready);
            }
            if (!rig.ready) {
                EXPECT_TRUE(log.Contains("CGLog : Celt: internal creation error -1 - samples/sec " +
                                         std::to_string(rate) + "l, item " + std::to_string(frameSize)));
                continue;
            }
            ++created;
            const auto packets = TonePackets(static_cast<int>(rate), 1, frameSize, 2);
            ASSERT_EQ(packets.size(), 2u);
            for (const auto& packet : packets)
                EXPECT_EQ(rig.Code(packet), SR_OUTPUT | SR_READY);
            // Two mono packets give two frames of samples.
            EXPECT_EQ(rig.Pcm().size(), 2u * static_cast<size_t>(frameSize));
        }
    }
    EXPECT_GE(created, 34);  // at least one rate for each size of factors 2, 3 and 5
}

TEST(CeltStage, ToneThroughTheCoder)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_AUDIO);
    // The first bracket is the input format: 2 channels, 16 bits, 48000 Hz, sample format 1, data
    // format 3. The second names the stage and its parameters.
    ASSERT_TRUE(decoder.Setup("[I:[2,16,48000,1,3]][ACD:480,1500]"));
    const auto packets = TonePackets(48000, 2, 480, 10);
    auto packet = CodedAudioBuffer({});
    for (const auto& bytes : packets) {
        // One buffer is reused for packets of differing length, so room is reserved before GetData
        // is asked for the address, and the size is set once the bytes are in.
        packet->Reserve(bytes.size());
        std::memcpy(packet->GetData(), bytes.data(), bytes.size());
        packet->SetSize(bytes.size());
        ASSERT_EQ(decoder.Code(0, packet.get(), 0), CR_READY);
        ASSERT_EQ(decoder.EndFrame(), CR_READY);
        CDataBuffer* out = decoder.GetOutputBuffer();
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->GetSize(), 1920u);  // 480 samples x 2 channels x 2 bytes
        out->Reset();  // what the audio path does after taking a frame
    }
    EXPECT_EQ(decoder.GetEncoderDescription(), "[ACE:480,1500]");
}

TEST(CeltStage, PacketsAppendUntilTheOutputIsEmptied)
{
    const auto packets = TonePackets(48000, 2, 240, 3);
    // Both rigs decode the same packets and so build up the same history. They differ only in that
    // one output is emptied after each packet, and the joined samples must still be identical.
    CeltRig appended("240,1500", CodedFormat(2, 48000));
    CeltRig separate("240,1500", CodedFormat(2, 48000));
    ASSERT_TRUE(appended.ready && separate.ready);
    std::vector<int16_t> expected;
    for (const auto& packet : packets) {
        EXPECT_EQ(appended.Code(packet), SR_OUTPUT | SR_READY);
        EXPECT_EQ(separate.Code(packet), SR_OUTPUT | SR_READY);
        const auto one = separate.Pcm();
        // 240 samples x 2 channels.
        EXPECT_EQ(one.size(), 480u);
        expected.insert(expected.end(), one.begin(), one.end());
        separate.output->Reset();
    }
    EXPECT_EQ(appended.Pcm(), expected);
    EXPECT_EQ(appended.input->GetSize(), 0u);
}

TEST(CeltStage, EmptyPacketIsCorruptionAndBadPacketAnError)
{
    const auto packets = TonePackets(48000, 1, 480, 1);
    CeltRig rig("480,1500", CodedFormat(1, 48000));
    ASSERT_TRUE(rig.ready);
    ASSERT_EQ(rig.Code(packets[0]), SR_OUTPUT | SR_READY);
    // Kept to show that neither refused packet adds to the output or changes what is already
    // there.
    const auto before = rig.Pcm();
    EXPECT_EQ(rig.Code({}), SR_CORRUPTION);
    EXPECT_EQ(rig.Pcm(), before);
    // Longer than any packet the codec makes: the decoder refuses it.
    EXPECT_EQ(rig.Code(Bytes(1400, 0x55)), SR_ERROR);
    // 1400 bytes is under the configured 1500, so the refusal does not come from the packet size
    // parameter.
    EXPECT_EQ(rig.Pcm(), before);
}

TEST(CeltStage, ResetOncePerFrameOnTheFirstMarkedPacket)
{
    const auto packets = TonePackets(48000, 2, 480, 4);
    // Decodes the four packets with one flag word each and returns only the last frame, 480
    // samples x 2 channels = 960 values. With endFrameBeforeLast the frame is closed between the
    // third and fourth packet, which lets a reset mark work again.
    auto decodeWith = [&](const std::vector<uint32_t>& flags, bool endFrameBeforeLast) {
        CeltRig rig("480,1500", CodedFormat(2, 48000));
        for (size_t i = 0; i < packets.size(); ++i) {
            if (endFrameBeforeLast && i + 1 == packets.size())
                rig.EndFrame();
            rig.Code(packets[i], flags[i]);
        }
        const auto pcm = rig.Pcm();
        return std::vector<int16_t>(pcm.end() - 960, pcm.end());  // the last frame
    };
    // Called on the spot, so fresh holds the samples of the last packet decoded without any
    // history.
    auto fresh = [&]() {
        CeltRig rig("480,1500", CodedFormat(2, 48000));
        rig.Code(packets[3]);
        return rig.Pcm();
    }();
    const auto continuous = decodeWith({0, 0, 0, 0}, false);
    // If history made no difference, the comparisons below would hold with or without a reset and
    // prove nothing.
    ASSERT_NE(continuous, fresh);  // the decoder's history shows in the last frame
    // A reset on the last packet decodes it as a fresh decoder would.
    EXPECT_EQ(decodeWith({0, 0, 0, CF_RESET}, false), fresh);
    // Within one frame only the first marked packet resets.
    EXPECT_EQ(decodeWith({0, 0, CF_RESET, CF_RESET}, false), decodeWith({0, 0, CF_RESET, 0}, false));
    // A new frame may reset again.
    EXPECT_EQ(decodeWith({0, 0, CF_RESET, CF_RESET}, true), fresh);
}

TEST(CeltStage, Statistics)
{
    const auto packets = TonePackets(48000, 2, 480, 2);
    CeltRig rig("480,1500", CodedFormat(2, 48000));
    size_t in = 0;
    for (const auto& packet : packets) {
        rig.Code(packet);
        in += packet.size();
    }
    std::vector<std::string> lines;
    ASSERT_TRUE(rig.stage->PrintStats(lines));
    char expected[200];
    // The bytes in depend on the encoder, so the expected line is built from the real packet
    // sizes. The output is fixed at 2 frames x 1920 bytes = 3840, and the ratio is input over
    // output.
    std::snprintf(expected, sizeof(expected), "   CELT decode: bytes in %zu, bytes out 3840, ratio %3.2f %%", in,
                  100.0 * static_cast<double>(in) / 3840.0);
    EXPECT_EQ(lines, (std::vector<std::string>{expected, ""}));
}

TEST(CeltApi, AnswersCeltErrorCodes)
{
    // Starts at a value that is neither result checked below, so the first check shows that the
    // call really wrote an error code.
    int error = 1;
    EXPECT_EQ(celt_mode_create(48000, 63, &error), nullptr);
    EXPECT_EQ(error, CELT_BAD_ARG);
    CELTMode* mode = celt_mode_create(48000, 256, &error);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(error, CELT_OK);
    CELTDecoder* decoder = celt_decoder_create_custom(mode, 2, &error);
    ASSERT_NE(decoder, nullptr);
    const auto packets = TonePackets(48000, 2, 256, 1);
    // 256 samples x 2 channels, interleaved.
    std::vector<int16_t> pcm(512);
    // CELT answers 0 for a decoded frame, where libopus answers the sample count.
    EXPECT_EQ(celt_decode(decoder, packets[0].data(), static_cast<int>(packets[0].size()), pcm.data(), 256),
              CELT_OK);
    // Room for 255 samples is one short of the frame size of 256, so the call is refused.
    EXPECT_EQ(celt_decode(decoder, packets[0].data(), static_cast<int>(packets[0].size()), pcm.data(), 255),
              CELT_BUFFER_TOO_SMALL);
    EXPECT_EQ(celt_decoder_ctl(decoder, CELT_RESET_STATE), CELT_OK);
    EXPECT_EQ(celt_decoder_ctl(decoder, 4), CELT_UNIMPLEMENTED);
    EXPECT_EQ(celt_decoder_create_custom(nullptr, 2, &error), nullptr);
    EXPECT_EQ(error, CELT_BAD_ARG);
    // The decoder goes first because it uses the mode, which has to outlive it.
    celt_decoder_destroy(decoder);
    celt_mode_destroy(mode);
}
