/*
 * Drives two byte-level decoder stages, temporal XOR and move-to-front, through a StageRig that
 * holds the stage with its input and output buffers. Each test codes packets and compares the
 * status bits and output bytes. The XOR stage keeps the last frame as a reference, so the order of
 * its packets matters; the move-to-front stage starts afresh on each call but may spread large
 * inputs over helper threads. The last test also checks the output format of the zlib and LZ4
 * stages.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/pipeline/CCoderStage.h"
#include "media/stages/CCoderStageDecMoveToFront.h"
#include "media/stages/CCoderStageDecTemporalXOR.h"
#include "media/stages/CDecoder.h"

TEST(TemporalXorStage, KeyThenDeltaFrames)
{
    struct Step {
        Bytes packet;
        Bytes output;
    };
    // The first byte is the frame type and the rest is payload. All rows run on one rig, so each
    // delta applies to the row before it: 0xAA ^ 0x0F = 0xA5 and 0xBB ^ 0xF0 = 0x4B. A delta of
    // zeros repeats the frame.
    const Step kSteps[] = {
        {{0x01, 0xAA, 0xBB}, {0xAA, 0xBB}},
        {{0x00, 0x0F, 0xF0}, {0xA5, 0x4B}},
        {{0x00, 0x00, 0x00}, {0xA5, 0x4B}},
        {{0x07, 0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},  // any non-zero type is a key frame
        {{0x00, 0x01, 0x01, 0x01}, {0x00, 0x03, 0x02}},
    };
    StageRig rig = StageRig::Video(STAGE_DEC_TEMPORAL_XOR, "3");
    for (const auto& step : kSteps) {
        SCOPED_TRACE(testing::PrintToString(step.packet));
        EXPECT_EQ(rig.Code(step.packet), SR_OUTPUT | SR_MOREDATA);
        EXPECT_EQ(rig.Output(), step.output);
        EXPECT_EQ(rig.input->GetSize(), 0u);
    }
    // CF_FINAL changes the answer from more data wanted to ready.
    EXPECT_EQ(rig.Code({0x00, 0x10, 0x10, 0x10}, CF_FINAL), SR_OUTPUT | SR_READY);
}

TEST(TemporalXorStage, DeltaBeforeAnyKeyFrameDecodesToZeros)
{
    StageRig rig = StageRig::Video(STAGE_DEC_TEMPORAL_XOR, "3");
    EXPECT_EQ(rig.Code({0x00, 5, 6, 7, 8}), SR_OUTPUT | SR_MOREDATA);
    // The output has the length of the payload, but the delta bytes are not passed through: XOR
    // with a zeroed reference would have given 5, 6, 7, 8.
    EXPECT_EQ(rig.Output(), (Bytes{0, 0, 0, 0}));
}

TEST(TemporalXorStage, OneByteInputGivesAnEmptyOutput)
{
    for (uint8_t type : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(type));
        StageRig rig = StageRig::Video(STAGE_DEC_TEMPORAL_XOR, "3");
        // Gives the stage a two-byte frame first, so the empty output below shows that the size is
        // set anew and not left at 2.
        rig.Code({0x01, 1, 2});
        EXPECT_EQ(rig.Code({type}), SR_OUTPUT | SR_MOREDATA);
        EXPECT_EQ(rig.output->GetSize(), 0u);
    }
    StageRig empty = StageRig::Video(STAGE_DEC_TEMPORAL_XOR, "3");
    // Without even a type byte there is nothing to decode, which is an error and not an empty
    // frame.
    EXPECT_EQ(empty.Code({}), SR_ERROR);
}

TEST(TemporalXorStage, DeltaLongerThanTheReferenceIsRefused)
{
    StageRig rig = StageRig::Video(STAGE_DEC_TEMPORAL_XOR, "3");
    rig.Code({0x01, 0x10, 0x20});
    EXPECT_EQ(rig.Code({0x00, 1, 2, 3}), SR_ERROR);
    // The reference is unchanged: a fitting delta still applies to it.
    EXPECT_EQ(rig.Code({0x00, 0x01, 0x02}), SR_OUTPUT | SR_MOREDATA);
    // 0x10 ^ 0x01 = 0x11 and 0x20 ^ 0x02 = 0x22.
    EXPECT_EQ(rig.Output(), (Bytes{0x11, 0x22}));
}

TEST(TemporalXorStage, DeltaAfterAnEmptyKeyFrameIsRefused)
{
    // The empty key frame leaves a reference without storage.
    StageRig rig = StageRig::Video(STAGE_DEC_TEMPORAL_XOR, "3");
    EXPECT_EQ(rig.Code({0x01}), SR_OUTPUT | SR_MOREDATA);
    // Unlike a delta before any key frame, which decodes to zeros, this one meets a reference of
    // length 0 and is too long for it.
    EXPECT_EQ(rig.Code({0x00, 1, 2, 3}), SR_ERROR);
}

TEST(TemporalXorStage, ReferenceFollowsTheFrameLength)
{
    StageRig rig = StageRig::Video(STAGE_DEC_TEMPORAL_XOR, "3");
    rig.Code({0x01, 1, 2, 3, 4});
    rig.Code({0x01, 9, 9});  // shorter key frame: the reference shrinks with it
    // Four bytes would have fitted the first key frame, but the reference is now two bytes long.
    EXPECT_EQ(rig.Code({0x00, 0, 0, 0, 0}), SR_ERROR);
    EXPECT_EQ(rig.Code({0x00, 1, 1}), SR_OUTPUT | SR_MOREDATA);
    EXPECT_EQ(rig.Output(), (Bytes{8, 8}));
}

TEST(TemporalXorStage, LargeFramesMatchAByteWiseXor)
{
    StageRig rig = StageRig::Video(STAGE_DEC_TEMPORAL_XOR, "1");
    Bytes key = MakePicture(640, 480, 1);
    Bytes delta = MakePicture(640, 480, 2);
    // The type bytes go in front of the payload, 1 for the key frame and 0 for the delta, which is
    // why the comparison below reads both at i + 1.
    key.insert(key.begin(), 1);
    delta.insert(delta.begin(), 0);
    rig.Code(key);
    rig.Code(delta);
    const Bytes out = rig.Output();
    ASSERT_EQ(out.size(), key.size() - 1);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], key[i + 1] ^ delta[i + 1]) << i;
}

TEST(TemporalXorStage, EndFrameNeedsOneInputAndBothArrays)
{
    StageRig rig = StageRig::Video(STAGE_DEC_TEMPORAL_XOR, "3");
    EXPECT_EQ(rig.EndFrame(), SR_READY);
    CDataBuffer* outputs[1] = {rig.output.get()};
    // The same call with a null input array must be refused.
    EXPECT_EQ(rig.stage->EndFrame(0, 1, CF_FINAL, nullptr, outputs), SR_ERROR);
    EXPECT_FALSE(rig.stage->WantsWholeFrame());
    EXPECT_EQ(rig.stage->GetEncoderDescription(), "[TXE:100]");
}

TEST(TemporalXorStage, StatisticsCountInputOnBothSides)
{
    StageRig rig = StageRig::Audio(STAGE_DEC_TEMPORAL_XOR, "1");
    rig.Code({1, 2, 3, 4});
    rig.Code({0, 1, 1, 1});
    // The type byte counts on the output side too: two packets of 4 bytes give 8 out, although
    // only 3 + 3 bytes were decoded.
    EXPECT_EQ(rig.Stats(),
              (std::vector<std::string>{"   TXOR dec: bytes in 8, bytes out 8, ratio 100.00 %", ""}));
}

TEST(MoveToFrontStage, DecodesAndRestartsTheTableEveryCall)
{
    struct Case {
        Bytes in;
        Bytes out;
    };
    // Each input byte is an index into a table that starts as 0, 1, 2 and so on; the value found
    // there is output and moved to the front. In the first row index 1 gives 1 and leaves 1, 0, 2;
    // the next index 1 then gives 0, and index 2 gives 2.
    const Case kCases[] = {
        {{0x00, 0x00, 0x01, 0x01, 0x02}, {0x00, 0x00, 0x01, 0x00, 0x02}},
        {{0x01}, {0x01}},
        {{0x01}, {0x01}},  // the table does not carry over
        {{0x05, 0x00, 0x01, 0x05}, {0x05, 0x05, 0x00, 0x04}},
        {{0xFF, 0xFF, 0x00}, {0xFF, 0xFE, 0xFE}},
        {{}, {}},
    };
    // One stage serves all rows. A table kept from the second row would make the third one decode
    // to 0x00.
    StageRig rig = StageRig::Video(STAGE_DEC_MOVE_TO_FRONT, "3");
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(rig.Code(c.in), SR_OUTPUT | SR_READY);
        EXPECT_EQ(rig.Output(), c.out);
        EXPECT_EQ(rig.input->GetSize(), 0u);
    }
}

TEST(MoveToFrontStage, RefusesBadCalls)
{
    StageRig rig = StageRig::Video(STAGE_DEC_MOVE_TO_FRONT, "3");
    // Each call below spoils one argument of an otherwise valid call.
    CDataBuffer* inputs[1] = {rig.input.get()};
    CDataBuffer* outputs[1] = {rig.output.get()};
    EXPECT_EQ(rig.stage->Code(0, 1, 0, nullptr, outputs), SR_ERROR);
    EXPECT_EQ(rig.stage->Code(1, 1, 0, inputs, outputs), SR_ERROR);
    EXPECT_EQ(rig.stage->Code(0, 2, 0, inputs, outputs), SR_ERROR);
    EXPECT_EQ(rig.stage->Code(0, 1, 0, inputs, nullptr), SR_ERROR);
    EXPECT_EQ(rig.stage->GetEncoderDescription(), "[MFE]");
}

// Inputs large enough to split are decoded on helper threads; stopping them
// leaves the stage decoding correctly on its own thread.
TEST(MoveToFrontStage, LargeInputsSplitAcrossHelpersThatStopJoins)
{
    StageRig rig = StageRig::Video(STAGE_DEC_MOVE_TO_FRONT, "3");
    auto& stage = static_cast<CCoderStageDecMoveToFront&>(*rig.stage);
    const Bytes data = MakeByteStream(4 * MoveToFrontPool::kMinSegmentBytes);
    const Bytes coded = MoveToFrontEncode(data);

    // The small input has to come first: helpers started by a large one keep running after the
    // call, so the zero count could not be checked later.
    EXPECT_EQ(rig.Code(Bytes(coded.begin(), coded.begin() + 1000)), SR_OUTPUT | SR_READY);
    EXPECT_EQ(stage.RunningWorkers(), 0) << "a small input started helpers";

    EXPECT_EQ(rig.Code(coded), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
    // Helpers are expected only if a pool would cut this input into more than one segment;
    // otherwise the stage decodes alone.
    if (MoveToFrontPool().SegmentCount(coded.size()) > 1) {
        EXPECT_GT(stage.RunningWorkers(), 0);
    }

    stage.StopWorkers();
    EXPECT_EQ(stage.RunningWorkers(), 0);
    EXPECT_EQ(rig.Code(coded), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Output(), data);
    EXPECT_EQ(stage.RunningWorkers(), 0) << "helpers came back after StopWorkers";
}

TEST(MoveToFrontStage, StatisticsLine)
{
    StageRig rig = StageRig::Video(STAGE_DEC_MOVE_TO_FRONT, "3");
    rig.Code({1, 2, 3});
    EXPECT_EQ(rig.Stats(), (std::vector<std::string>{"   MTF dec: bytes in 3, bytes out 3, ratio 100.00 %", ""}));
}

TEST(ByteStages, OutputTakesTheConfiguredDataFormat)
{
    for (uint32_t type : {STAGE_DEC_TEMPORAL_XOR, STAGE_DEC_MOVE_TO_FRONT, STAGE_DEC_ZLIB, STAGE_DEC_LZ4}) {
        SCOPED_TRACE(type);
        StageRig picture = StageRig::Video(type, "1", 4, 4);
        // The short text without a data format field is what a description with data format 1
        // prints, so it shows that the parameter "1" reached the output.
        EXPECT_EQ(static_cast<CVideoBuffer&>(*picture.output).GetInfo().ToString(), "4,4,1");
        StageRig audio = StageRig::Audio(type, "1");
        EXPECT_EQ(static_cast<CAudioBuffer&>(*audio.output).GetInfo().ToString(), "2,16,48000,1");
    }
}
