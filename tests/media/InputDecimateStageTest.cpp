/*
 * Drives two pipeline stages, one that takes in packets and one that passes a packet every n
 * calls, both on their own and inside a CDecoder built from a setup string. A stage answers Code
 * with SR_ flags, which the decoder turns into a CR_ result for its caller. The order is the same
 * throughout: create or set up, then Code for each packet, then EndFrame. The two treat the
 * caller's buffer differently: the input stage leaves it filled and lends its bytes onward, while
 * the decimating stage empties it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/buffers/CAudioBufferInfo.h"
#include "media/pipeline/CCoderStage.h"
#include "media/pipeline/CCoderStagePipeline.h"
#include "media/stages/CDecoder.h"
#include "media/buffers/CVideoBufferInfo.h"

TEST(InputStage, DeclaresTheOutputFormatFromOneBracketedBlock)
{
    struct Case {
        int mediaType;
        const char* text;
        bool ok;
        const char* format;
    };
    // The text must be one bracketed record and nothing else, and its field layout depends on the
    // media type. The same "[640,480,1,3]" is accepted for type 2 and refused for type 1, whose
    // records need at least the four fields shown here.
    const Case kCases[] = {
        {2, "[640,480,1,3]", true, "640,480,1,3"},
        {2, "[640,480,1,3]x", false, nullptr},
        {2, "640,480,1,3", false, nullptr},
        {2, "(640,480,1,3)", false, nullptr},
        {2, "[640,480]", false, nullptr},
        {2, "[[640,480,1]]", false, nullptr},
        {1, "[2,16,48000,1,3]", true, "2,16,48000,1,3"},
        {1, "[2,16,48000,1]", true, "2,16,48000,1"},
        {1, "[640,480,1,3]", false, nullptr},
    };
    CDecoder factory;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        auto stage = factory.CreateStage(c.mediaType, STAGE_INPUT, c.text, 0x10);
        ASSERT_EQ(stage != nullptr, c.ok);
        // A refused text yields no stage. The assertion above has already matched that against
        // c.ok, so there is nothing further to query.
        if (!stage)
            continue;
        auto formats = stage->GetOutputFormats();
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(formats[0]->ToString(), c.format);
        // The numbering changes between the two interfaces: media type 2 comes back as buffer type
        // 0, and media type 1 as buffer type 1.
        EXPECT_EQ(formats[0]->GetType(), c.mediaType == 2 ? 0 : 1);
        EXPECT_EQ(stage->GetEncoderDescription(), "");
    }
}

TEST(InputStage, CopiesEachPacketWithItsFrameNumberAndLeavesTheInput)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    ASSERT_TRUE(decoder.Setup("[I:[640,480,1,3]]"));
    auto packet = StreamBuffer({1, 2, 3});
    packet->GetInfo().frameNumber = 41;
    EXPECT_EQ(decoder.Code(0, packet.get(), 0), CR_MOREDATA);  // 0x88 from the only step
    auto* output = static_cast<CVideoBuffer*>(decoder.GetOutputBuffer());
    EXPECT_EQ(ContentOf(*output), (Bytes{1, 2, 3}));
    EXPECT_EQ(output->GetInfo().frameNumber, 41);
    EXPECT_EQ(packet->GetSize(), 3u);  // the engine's buffer is not reset
    // The same packet with CF_FINAL reports CR_READY instead of CR_MOREDATA; the flag alone makes
    // the difference.
    EXPECT_EQ(decoder.Code(0, packet.get(), CF_FINAL), CR_READY);
    EXPECT_EQ(decoder.EndFrame(), CR_READY);
}

TEST(InputStage, RefusesBadCalls)
{
    CDecoder factory;
    auto stage = factory.CreateStage(2, STAGE_INPUT, "[2,2,1,3]", 0);
    ASSERT_NE(stage, nullptr);
    EXPECT_TRUE(stage->SetInputFormat(1, nullptr));
    EXPECT_FALSE(stage->SetInputFormat(2, nullptr));
    auto in = StreamBuffer({1});
    auto out = StreamBuffer({});
    CDataBuffer* inputs[1] = {in.get()};
    CDataBuffer* outputs[1] = {out.get()};
    CDataBuffer* none[1] = {nullptr};
    // Each of these four calls spoils one argument: a null input entry, a 1 in place of 0, a 2 in
    // place of 1, and no output array.
    EXPECT_EQ(stage->Code(0, 1, 0, none, outputs), SR_ERROR);
    EXPECT_EQ(stage->Code(1, 1, 0, inputs, outputs), SR_ERROR);
    EXPECT_EQ(stage->Code(0, 2, 0, inputs, outputs), SR_ERROR);
    EXPECT_EQ(stage->Code(0, 1, 0, inputs, nullptr), SR_ERROR);
    // EndFrame accepts the null input entry that Code has just refused.
    EXPECT_EQ(stage->EndFrame(0, 1, CF_FINAL, none, outputs), SR_READY);
}

TEST(FrameDecimateStage, KeepsEveryNthCall)
{
    struct Case {
        const char* parameter;
        int n;
    };
    // The leading digits count, so "5x" means 5, and values below 2 fall back to 2. No parameter
    // in this table lets every call through.
    const Case kCases[] = {{"3", 3}, {"1", 2}, {"0", 2}, {"", 2}, {"-4", 2}, {"5x", 5}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.parameter);
        StageRig rig = StageRig::Video(STAGE_FRAME_DECIMATE, c.parameter);
        // Three full periods and one more call: for n = 3 that is ten calls, of which 1, 4, 7 and
        // 10 are kept.
        for (int call = 1; call <= 3 * c.n + 1; ++call) {
            SCOPED_TRACE(call);
            const Bytes packet = {static_cast<uint8_t>(call)};
            const bool kept = (call - 1) % c.n == 0;
            EXPECT_EQ(rig.Code(packet), kept ? (SR_OUTPUT | SR_MOREDATA) : SR_DROPPED);
            EXPECT_EQ(rig.Output(), kept ? packet : Bytes{});
            // The input is consumed on dropped calls as well as on kept ones.
            EXPECT_EQ(rig.input->GetSize(), 0u);
        }
    }
}

TEST(FrameDecimateStage, ACopyThatFailsIsAnErrorNotTheOldContent)
{
    StageRig rig = StageRig::Video(STAGE_FRAME_DECIMATE, "2", 2, 2);
    // The output follows the declared input; an input of another shape
    // cannot be copied into it.
    auto other = StreamBuffer({1, 2, 3}, 4, 4);
    CDataBuffer* inputs[1] = {other.get()};
    CDataBuffer* outputs[1] = {rig.output.get()};
    EXPECT_EQ(rig.stage->Code(0, 1, 0, inputs, outputs), SR_ERROR);
    // Even the failed call consumes its input.
    EXPECT_EQ(other->GetSize(), 0u);
}

TEST(FrameDecimateStage, StatisticsCountInputAndPassedBytes)
{
    StageRig rig = StageRig::Video(STAGE_FRAME_DECIMATE, "2");
    rig.Code({1, 2, 3, 4});
    rig.Code({1, 2, 3, 4});
    // Two calls of 4 bytes make 8 in. Only the first passes, so 4 go out, which is 50 %.
    EXPECT_EQ(rig.Stats(),
              (std::vector<std::string>{"   Decimate(2) enc: bytes in 8, bytes out 4, ratio 50.00 %", ""}));
    EXPECT_EQ(rig.EndFrame(), SR_READY);
    EXPECT_EQ(rig.stage->EndFrame(0, 2, CF_FINAL, nullptr, nullptr), SR_ERROR);
}

TEST(FrameDecimateStage, DroppedCallsReachTheCallerAsDropped)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_AUDIO);
    ASSERT_TRUE(decoder.Setup("[I:[2,16,48000,1,3]][FD:3]"));
    auto packet = CodedAudioBuffer({1, 2});
    EXPECT_EQ(decoder.Code(0, packet.get(), 0), CR_MOREDATA);
    // A dropped call has its own result, so the caller can tell it from CR_MOREDATA, where a new
    // output is waiting. With a period of 3, calls 1 and 4 pass.
    EXPECT_EQ(decoder.Code(0, packet.get(), 0), CR_DROPPED);
    EXPECT_EQ(decoder.Code(0, packet.get(), 0), CR_DROPPED);
    EXPECT_EQ(decoder.Code(0, packet.get(), 0), CR_MOREDATA);
    EXPECT_EQ(decoder.EndFrame(), CR_READY);
}

TEST(InputStage, HandsThePacketOnAsAViewThatEndsWithTheCoderCall)
{
    CDecoder factory;
    auto stage = factory.CreateStage(CG_MEDIA_VIDEO, STAGE_INPUT, "[64,48,1,3]", 0x10);
    ASSERT_NE(stage, nullptr);
    auto packet = StreamBuffer({1, 2, 3});
    auto output = stage->CreateOutputBuffer();
    CDataBuffer* inputs[1] = {packet.get()};
    CDataBuffer* outputs[1] = {output.get()};
    EXPECT_EQ(stage->Code(0, 1, CF_FINAL, inputs, outputs), SR_OUTPUT | SR_READY);
    EXPECT_EQ(output->GetData(), packet->GetData());  // not copied

    // Through the coder the view ends with the call: the engine may change
    // its buffer at once, and what the pipeline kept stays as it was.
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    ASSERT_TRUE(decoder.Setup("[I:[64,48,1,3]]"));
    EXPECT_EQ(decoder.Code(0, packet.get(), CF_FINAL), CR_READY);
    CDataBuffer* kept = decoder.GetOutputBuffer();
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->IsLent());
    // Writing first and freeing second catches a leftover view in two ways: by a changed byte, or
    // by a read of freed memory.
    packet->GetData()[0] = 0xEE;
    packet.reset();
    EXPECT_EQ(ContentOf(*kept), (Bytes{1, 2, 3}));
}
