/*
 * Checks how a decoder turns a method string such as "[I:[640,480,1,3]][ZD:1]" into a chain of
 * stages. Setup cuts the string into bracketed blocks, finds each block's name in the stage table
 * and has CreateStage build the stage for the current media type, so the media type must be set
 * before Setup. A failure at one of these points leaves the decoder without a pipeline and logs
 * fixed messages. The tests also call the table, the factory, ReadDelimited and the result names
 * directly.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/pipeline/CCoderStagePipeline.h"
#include "media/stages/CDecoder.h"
#include "media/buffers/CVideoBuffer.h"
#include "support/CapturingLogDestination.h"

namespace {

// Texts of level-7 and level-8 lines only (the factory's level-4 trace is noise here).
std::vector<std::string> ErrorTexts(CapturingLogDestination& log)
{
    std::vector<std::string> texts;
    for (const auto& record : log.Records())
        if (record.level >= CGLOG_ERROR)
            texts.push_back(CapturingLogDestination::TextOf(record.text));
    return texts;
}

}  // namespace

TEST(DecoderMethodString, ParsesOrFailsWithTheExactMessage)
{
    struct Case {
        const char* method;
        bool ok;
        size_t steps;
        std::vector<std::string> errors;
    };
    // Blocks must follow each other without a gap, names are case-sensitive, and an empty string
    // fails without a message. [I] needs its numbers in brackets of their own with nothing after
    // them, though three numbers are enough. When a stage cannot be built the messages run from
    // the inside out: the stage, the instance, then the step. [T] adds one in front because the
    // factory has no stage for type 600.
    const Case kCases[] = {
        {"[I:[640,480,1,3]][ZD:1]", true, 2, {}},
        {"[I:[640,480,1,3]][LZD:3][TXD:3][MFD:1]", true, 4, {}},
        {"[I:[640,480,1,3]][ZSD:1][FD:2]", true, 3, {}},
        {"[I:[640,480,1]]", true, 1, {}},
        {"I:[640,480,1,3]", false, 0, {"CCoder::Setup : Method string has no opening brace"}},
        {"[I:[640,480,1,3]] [ZD:1]", false, 0, {"CCoder::Setup : Method string has no opening brace"}},
        {"[I", false, 0, {"CCoder::Setup : Could not parse delimted string"}},
        {"[I:[640,480,1,3]", false, 0, {"CCoder::Setup : Could not parse delimted string"}},
        {"[:x]", false, 0, {"CCoder::Setup : Have not found a method in the string"}},
        {"[]", false, 0, {"CCoder::Setup : Have not found a method in the string"}},
        {"[ZD2]", false, 0, {"CCoder::Setup : missing ':' after method"}},
        {"[zd:1]", false, 0, {"CCoder::Setup : could not find coding stage 'zd"}},
        {"[I:[640,480,1,3]][Q:1]", false, 0, {"CCoder::Setup : could not find coding stage 'Q"}},
        {"", false, 0, {}},
        {"[T]",
         false,
         0,
         {"Cannot create decoder 600. This game will not start.", "Could not create stage",
          "Could not create individual stage", "CCoder::Setup : Step setup failed"}},
        {"[I:[640,480,1,3]][ZD:7]",
         false,
         0,
         {"Could not create stage", "Could not create individual stage", "CCoder::Setup : Step setup failed"}},
        {"[I:640,480,1,3]",
         false,
         0,
         {"Could not create stage", "Could not create individual stage", "CCoder::Setup : Step setup failed"}},
        {"[I:[640,480,1,3]x]",
         false,
         0,
         {"Could not create stage", "Could not create individual stage", "CCoder::Setup : Step setup failed"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.method);
        CapturingLogDestination log;
        CDecoder decoder;
        decoder.SetMediaType(CG_MEDIA_VIDEO);
        EXPECT_EQ(decoder.Setup(c.method), c.ok);
        if (c.ok) {
            EXPECT_EQ(decoder.GetPipeline()->Steps().size(), c.steps);
        }
        else
            EXPECT_EQ(decoder.GetPipeline(), nullptr);
        // The complete list is compared, in order, so an extra error line fails the case too, and
        // a successful Setup must log no errors.
        EXPECT_EQ(ErrorTexts(log), c.errors);
    }
}

TEST(DecoderMethodString, BracketsInsideParametersDoNotCloseTheBlock)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    ASSERT_TRUE(decoder.Setup("[I:[640,480,1,3]][ZD:1]"));
    const auto& steps = decoder.GetPipeline()->Steps();
    auto* input = static_cast<CVideoBuffer*>(steps[0]->GetOutput(0));
    // The inner ']' did not end the block, or the list would have been cut short. Inflating then
    // drops the last number: the byte stream 640,480,1,3 becomes the picture 640,480,1, with a
    // buffer of 640 * 480 * 4 = 1228800 bytes.
    EXPECT_EQ(input->GetInfo().ToString(), "640,480,1,3");
    auto* picture = static_cast<CVideoBuffer*>(steps[1]->GetOutput(0));
    EXPECT_EQ(picture->GetInfo().ToString(), "640,480,1");
    EXPECT_EQ(picture->GetSize(), 640u * 480u * 4u);
    EXPECT_EQ(decoder.GetMethod(), "[I:[640,480,1,3]][ZD:1]");
}

TEST(DecoderMethodString, TheMethodTextEndsAtAZeroByte)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    // The explicit length of 23 is needed to get the zero byte into the string: 17 characters of
    // method, the zero and 5 of "[junk". Parsed, that unclosed block would make Setup fail.
    EXPECT_TRUE(decoder.Setup(std::string("[I:[640,480,1,3]]\0[junk", 23)));
}

TEST(DecoderFactory, MediaTypesEachStageServes)
{
    struct Case {
        const char* block;
        int mediaType;
        bool created;
        bool cannotCreateLogged;
    };
    // [I] and the ZD, LZD, ZSD, TXD, MFD and FD stages serve media types 1 and 2, HD and DRD only
    // 2, and ACD only 1; types 0 and 3 get nothing. Returning null is not enough to log "Cannot
    // create decoder": a wrong media type or a bad parameter stays silent, and only [T], which has
    // no stage behind its entry, is reported.
    const Case kCases[] = {
        {"[I:[640,480,1,3]]", 2, true, false},
        {"[I:[2,16,48000,1,3]]", 1, true, false},
        {"[I:[640,480,1,3]]", 0, false, false},
        {"[ZD:1]", 1, true, false},   {"[ZD:1]", 2, true, false},   {"[ZD:1]", 3, false, false},
        {"[LZD:1]", 1, true, false},  {"[LZD:1]", 2, true, false},  {"[ZSD:1]", 1, true, false},
        {"[ZSD:1]", 2, true, false},  {"[TXD:1]", 1, true, false},  {"[TXD:1]", 2, true, false},
        {"[MFD:1]", 1, true, false},  {"[MFD:1]", 2, true, false},  {"[FD:2]", 1, true, false},
        {"[FD:2]", 2, true, false},
        {"[HD]", 2, true, false},     {"[HD]", 1, false, false},    {"[DRD:41(0:-1)]", 2, true, false},
        {"[DRD:41(0:-1)]", 1, false, false}, {"[ACD:480,120]", 1, true, false}, {"[ACD:480,120]", 2, false, false},
        // A refused parameter text is no missing stage.
        {"[DRD:4]", 2, false, false},
        {"[T]", 2, false, true},
    };
    CDecoder table;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.block) + " media " + std::to_string(c.mediaType));
        // Find the block's entry and call the factory directly.
        std::string block = c.block;
        // The name ends at the first ':' or ']', which also covers blocks without parameters:
        // "[ZD:1]" gives ZD and "[HD]" gives HD.
        std::string name = block.substr(1, block.find_first_of(":]") - 1);
        // The length leaves out everything up to the colon and the closing bracket: for "[ZD:1]"
        // it is 6 - 3 - 2 = 1, which yields "1". Brackets that belong to the parameters, as in
        // [I], are kept.
        std::string params = block.find(':') == std::string::npos
                                 ? ""
                                 : block.substr(block.find(':') + 1, block.size() - block.find(':') - 2);
        const StageTableEntry* entry = nullptr;
        for (int i = 0; i < table.GetStageTableCount(); ++i)
            if (name == table.GetStageTableEntry(i).name)
                entry = &table.GetStageTableEntry(i);
        ASSERT_NE(entry, nullptr);
        CapturingLogDestination log;
        auto stage = table.CreateStage(c.mediaType, entry->type, params, entry->flags);
        EXPECT_EQ(stage != nullptr, c.created);
        EXPECT_EQ(log.Contains("Cannot create decoder"), c.cannotCreateLogged);
        if (stage) {
            EXPECT_EQ(stage->GetMediaType(), c.mediaType);
            EXPECT_EQ(stage->GetStageFlags(), entry->flags);
        }
    }
}

TEST(DecoderFactory, LogsEveryCreation)
{
    CapturingLogDestination log;
    CDecoder decoder;
    auto stage = decoder.CreateStage(2, 205, "1", 0x18);
    ASSERT_NE(stage, nullptr);
    // Media type and stage type are printed in decimal but the flags in hexadecimal without a
    // prefix, so 0x18 appears as 18.
    EXPECT_TRUE(log.Contains("CGLog : Decoder::CreateStage : 2 205 '1' 18"));
}

TEST(DecoderFactory, StageTableInOrder)
{
    const struct {
        uint32_t type;
        const char* name;
        uint32_t flags;
    } kTable[] = {
        {100, "I", 0x10}, {205, "ZD", 0x18}, {225, "LZD", 0x18}, {226, "ZSD", 0x18}, {230, "TXD", 0},
        {231, "MFD", 0},  {210, "DRD", 0},   {220, "HD", 0},     {300, "ACD", 0x10}, {150, "FD", 0},
        {600, "T", 0x10},
    };
    CDecoder decoder;
    ASSERT_EQ(decoder.GetStageTableCount(), 11);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoder.GetStageTableEntry(i).type, kTable[i].type);
        EXPECT_STREQ(decoder.GetStageTableEntry(i).name, kTable[i].name);
        EXPECT_EQ(decoder.GetStageTableEntry(i).flags, kTable[i].flags);
    }
}

TEST(DecoderFactory, EncoderDescriptionOfARealChain)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    ASSERT_TRUE(decoder.Setup("[I:[640,480,1,3]][ZSD:3][LZD:3][MFD:3][TXD:1]"));
    // Each stage names the encoder block that matches it, with parameters of its own rather than
    // those of the method string: TXD:1 gives TXE:100 and ZSD:3 gives ZSE:0. The order is
    // reversed, as an encoder has to undo the chain from its far end, and [I] adds nothing.
    EXPECT_EQ(decoder.GetEncoderDescription(), "[TXE:100][MFE][LZE][ZSE:0]");
    EXPECT_FALSE(decoder.WantsWholeFrame());  // TXD takes packets as they come
    EXPECT_TRUE(decoder.AcceptsPartialFrame());
    EXPECT_FALSE(decoder.PreventsSharing());
    // A second Setup on the same decoder replaces the earlier chain. FD contributes no text, so
    // only the block for ZD remains.
    ASSERT_TRUE(decoder.Setup("[I:[640,480,1,3]][ZD:3][FD:2]"));
    EXPECT_EQ(decoder.GetEncoderDescription(), "[ZE:1]");
    EXPECT_TRUE(decoder.WantsWholeFrame());
}

TEST(ReadDelimited, MatchesItsOwnPairWithNesting)
{
    struct Case {
        const char* text;
        bool ok;
        const char* content;
        const char* rest;
    };
    // The first character decides which pair counts. In "(a(b)c)x" the inner parenthesis raises
    // the depth, so the first ')' only lowers it and the second one closes. A text that does not
    // begin with an opening character fails, even ")(".
    const Case kCases[] = {
        {"[abc]def", true, "abc", "def"},
        {"(a(b)c)x", true, "a(b)c", "x"},
        {"<a[b>c", true, "a[b", "c"},  // only the same pair nests
        {"{}", true, "", ""},
        {"[a[b]c", false, nullptr, nullptr},
        {"abc", false, nullptr, nullptr},
        {"", false, nullptr, nullptr},
        {")(", false, nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const char* cursor = c.text;
        std::string out = "untouched";
        EXPECT_EQ(ReadDelimited(&cursor, &out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.content);
            EXPECT_STREQ(cursor, c.rest);
        } else {
            // On failure the cursor must not move, so the caller can still report or retry from
            // the same place.
            EXPECT_EQ(cursor, c.text);
        }
    }
    const char* null = nullptr;
    std::string out;
    EXPECT_FALSE(ReadDelimited(&null, &out));
}

TEST(CoderResultNames, TableAndUnknown)
{
    const struct {
        int value;
        const char* name;
    } kNames[] = {{0, "CR_ERROR"},      {2, "CR_READY"},         {4, "CR_MOREDATA"},       {5, "CR_CORRUPTION"},
                  {6, "CR_DROPPED"},    {1, "**UNRECOGNISED**"}, {3, "**UNRECOGNISED**"}, {7, "**UNRECOGNISED**"},
                  {-1, "**UNRECOGNISED**"}};
    for (const auto& n : kNames)
        EXPECT_STREQ(GetCoderResultName(n.value), n.name) << n.value;
}

TEST(DecoderFactory, TypeOutsideTheTableIsReportedAsMissing)
{
    CapturingLogDestination log;
    CDecoder decoder;
    EXPECT_EQ(decoder.CreateStage(CG_MEDIA_VIDEO, 999, "", 0), nullptr);
    // A type without a table entry gets the same message as [T], with the number that was asked
    // for.
    EXPECT_TRUE(log.Contains("Cannot create decoder 999. This game will not start."));
}
