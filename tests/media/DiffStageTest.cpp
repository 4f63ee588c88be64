/*
 * Writes control streams with a DiffStreamWriter, feeds them to the diff stage and compares the
 * decoded picture, the result code and the bytes left in the carry. Parameter parsing is tested
 * first, since the symbol list decides both the layout of a control and the number of reference
 * pictures. DiffRig then keeps one stage with its input and output through several frames: each
 * EndFrame turns the current picture into the newest reference, so the order of Code and EndFrame
 * decides what a later copy reads. The last test runs the stage inside a whole decoder.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DiffStreamWriter.h"
#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/stages/CCoderStageDecDiff.h"
#include "media/stages/CDecoder.h"
#include "media/stages/CDiffRLEparameters.h"
#include "media/stages/CLastDataStore.h"

namespace {

// One symbol of every kind: 0 seek, 1 left neighbour, 2 one row up, 3 the
// previous picture in place, 4 the previous picture one row up and one pixel
// right, 5 the table loader, 6 and 7 table copies from the previous two
// pictures.
const char kAllKinds[] = "[S](0:-1,0:-h,1:0,1:-h1,1:m2,2:m1)";
// These numbers are positions in the list of kAllKinds after two additions: [S] puts the seek
// symbol at 0, and the first m entry pulls in the loader at 5 just ahead of itself. Digit 2's
// table copy therefore follows at 7.
enum Symbol { kSeek = 0, kLeft = 1, kUp = 2, kPrevious = 3, kPreviousUpRight = 4, kTableOfDigit1 = 6 };

// A 4 x 3 picture unless a case says otherwise.
constexpr int kWidth = 4;
constexpr int kHeight = 3;

struct DiffRig {
    DiffRig(const std::string& parameters, int pixelFormat, int width = kWidth, int height = kHeight)
        : format(pixelFormat), writerParameters(parameters)
    {
        CDecoder factory;
        auto created = factory.CreateStage(CG_MEDIA_VIDEO, STAGE_DEC_DIFF, parameters, 0);
        // Gtest's fatal assertions cannot be used in a constructor, so a refused stage or format
        // throws and ends the test before a null stage is used.
        if (!created)
            throw std::runtime_error("stage refused " + parameters);
        // release() hands ownership over to the typed pointer. The cast holds because the factory
        // was asked for STAGE_DEC_DIFF.
        stage.reset(static_cast<CCoderStageDecDiff*>(created.release()));
        input = StreamBuffer({}, width, height);
        input->GetInfo().pixelFormat = pixelFormat;
        const CDataBufferInfo* formats[1] = {&input->GetInfo()};
        if (!stage->SetInputFormat(1, formats))
            throw std::runtime_error("input format refused");
        output = stage->CreateOutputBuffer();
        output->SetFormat(*stage->GetOutputFormats()[0], 0);
    }

    // Uses the stage's own parameter text and pixel format, so symbol numbers, count fields and
    // pixel bytes in the stream agree with what the stage reads.
    DiffStreamWriter Writer() const { return DiffStreamWriter(writerParameters, format); }

    uint32_t Code(const Bytes& packet, uint32_t flags = 0)
    {
        return CodeStagePacket(*stage, *input, *output, packet, flags);
    }
    uint32_t EndFrame() { return EndStageFrame(*stage, *input, *output, CF_FINAL); }
    // One whole frame in one packet.
    uint32_t Frame(const Bytes& packet, uint32_t flags = 0)
    {
        // The result of Code is kept because EndFrame answers SR_READY even for an unfinished
        // picture. EndFrame still has to run, or the picture would not become a reference for the
        // next frame.
        const uint32_t result = Code(packet, flags);
        EndFrame();
        return result;
    }
    Bytes Picture() const { return ContentOf(*output); }
    Bytes Expect(const std::vector<int>& values) const { return DiffStreamWriter::PictureBytes(format, values); }

    int format;
    std::string writerParameters;
    std::unique_ptr<CCoderStageDecDiff> stage;
    std::unique_ptr<CVideoBuffer> input;
    std::unique_ptr<CDataBuffer> output;
};

std::string ModeText(int mode, const char* symbols)
{
    // The mode is the second digit of the parameter text: mode 3 with "(0:-1)" gives "43(0:-1)".
    return "4" + std::to_string(mode) + symbols;
}

// A pixel takes three bytes in format 1 and two in formats 4 and 5, so the tests with hand-counted
// cuts depend on the format they choose.
const int kPixelFormats[] = {1, 2, 4, 5};
const int kModes[] = {1, 2, 3};

}  // namespace

TEST(DiffParameters, GrammarAndCountField)
{
    struct Case {
        const char* text;
        bool ok;
        int symbols = 0;
        int mask = 0, shift = 0, limit = 0;
        int largestDigit = 0;
    };
    // The mask covers the highest symbol number, the shift is one bit more than the mask needs,
    // and the limit is what the remaining bits can count. Five symbols, including the seek and the
    // loader, need mask 7 and shift 4, which leaves 4 of 8 bits: limit 16. Mode 2 has a 16-bit
    // control, so two symbols leave 14 bits: 0x4000. Options such as [C12] and [M] add no symbol,
    // and text after the list is ignored.
    const Case kCases[] = {
        {"42(1:0,0:-1)", true, 2, 1, 2, 0x4000, 1},
        {"41[S](1:0,0:-1,1:m3)", true, 5, 7, 4, 16, 1},
        {"41(1:0)", true, 1, 1, 2, 64, 1},
        {"43(0:-1,0:-h,3:h2)", true, 3, 3, 3, 32, 3},
        {"41[C12][M](0:-1)", true, 1, 1, 2, 64, 1},
        {"41(0:-1)trailing text", true, 1, 1, 2, 64, 1},
        {"41(0:-1)", true, 1, 1, 2, 64, 1},  // still one reference picture
        {"31(1:0)", false},
        {"44(1:0)", false},
        {"41", false},
        {"41[X](1:0)", false},
        {"41[](1:0)", false},
        {"41[S]", false},
        {"41(1:0", false},
        {"41()", false},
        {"41(1:0,)", false},
        {"41(:0)", false},
        {"41(10)", false},
        {"41(1:x)", false},
        {"41(1:2x)", false},
        {"41(1:m)", false},
        {"41(1:m10)", false},
        {"41(1:2hx)", false},
        // An m value the count field cannot select.
        {"41(0:0,0:1,0:2,0:3,0:4,0:5,0:6,0:7,0:8,0:9,0:10,0:11,0:12,0:13,0:14,0:15,0:16,0:17,0:18,0:19,0:20,0:21,"
         "0:22,0:23,0:24,0:25,0:26,0:27,0:28,0:29,0:30,1:m9)",
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        CDiffRLEparameters p;
        // The longest text fails because of its count field. It has 31 plain entries, the loader
        // and the m entry: 33 symbols, so 6 mask bits and shift 7. One bit is left in mode 1,
        // which can select two table positions but not the nine that m9 asks for.
        ASSERT_EQ(p.Parse(c.text), c.ok);
        EXPECT_EQ(p.GetText(), c.text);
        if (!c.ok)
            continue;
        EXPECT_EQ(p.GetSymbolCount(), c.symbols);
        EXPECT_EQ(p.GetSymbolMask(), c.mask);
        EXPECT_EQ(p.GetCountShift(), c.shift);
        EXPECT_EQ(p.GetEscapeLimit(), c.limit);
        EXPECT_EQ(p.GetLargestDigit(), c.largestDigit);
    }
}

TEST(DiffParameters, SymbolsInListOrder)
{
    CDiffRLEparameters p;
    ASSERT_TRUE(p.Parse("41[S](1:0,0:-1,1:m3,0:h2,2:-h,0:+h-3,0:3h)"));
    struct Expected {
        int kind, digit, offset, rows, extra, mValue;
    };
    // The digit before the colon names the picture: 0 is the one being decoded, 1 the previous
    // one. An offset that contains h is kept as rows plus extra, so h2 is 1 row and 2 pixels and
    // 3h is 3 rows. Its offset field stays 0 because the parser does not know the picture width.
    const Expected kSymbols[] = {
        {SymbolSpec::KIND_SEEK, 0, 0, 0, 0, 0},
        {SymbolSpec::KIND_FIXED, 1, 0, 0, 0, 0},
        {SymbolSpec::KIND_FIXED, 0, -1, 0, 0, 0},
        {SymbolSpec::KIND_MTABLE_LOAD, 0, 0, 0, 0, 0},
        {SymbolSpec::KIND_MTABLE_REF, 1, 0, 0, 0, 3},
        {SymbolSpec::KIND_ROWS, 0, 0, 1, 2, 0},
        {SymbolSpec::KIND_ROWS, 2, 0, -1, 0, 0},
        {SymbolSpec::KIND_ROWS, 0, 0, 0, -3, 0},
        {SymbolSpec::KIND_ROWS, 0, 0, 3, 0, 0},
    };
    ASSERT_EQ(p.GetSymbolCount(), 9);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const SymbolSpec& s = p.Symbol(i);
        EXPECT_EQ(s.index, i);
        EXPECT_EQ(s.kind, kSymbols[i].kind);
        EXPECT_EQ(s.digit, kSymbols[i].digit);
        EXPECT_EQ(s.offset, kSymbols[i].offset);
        EXPECT_EQ(s.rows, kSymbols[i].rows);
        EXPECT_EQ(s.extra, kSymbols[i].extra);
        EXPECT_EQ(s.mValue, kSymbols[i].mValue);
    }
    EXPECT_EQ(p.GetSeekSymbol(), 0);
    // The loader has no entry in the text; it takes number 3, right before the first m entry,
    // which moves to 4. Digit 2 occurs only with a row offset, so it has no table symbol and gives
    // -1.
    EXPECT_EQ(p.GetMTableSymbol(), 3);
    EXPECT_EQ(p.GetMSymbolOfDigit(1), 4);
    EXPECT_EQ(p.GetMSymbolOfDigit(2), -1);
    EXPECT_EQ(p.GetLargestDigit(), 2);
}

TEST(DiffParameters, MoreThanSixtyFourSymbolsFail)
{
    std::string list;
    // Builds the entries 0:-1 to 0:-64, exactly the number allowed. One more entry, or [S] with
    // its own symbol, makes 65 and is refused.
    for (int i = 0; i < 64; ++i)
        list += (i ? "," : "") + std::string("0:-") + std::to_string(i + 1);
    CDiffRLEparameters p;
    EXPECT_TRUE(p.Parse("41(" + list + ")"));
    EXPECT_FALSE(p.Parse("41(" + list + ",0:-99)"));
    EXPECT_FALSE(p.Parse("41[S](" + list + ")"));  // the seek symbol counts too
}

TEST(DiffStage, RowOffsetsUseTheInputWidth)
{
    DiffRig rig("41(0:-h,1:h2,0:-2h-1)", 1, 7, 3);
    const CDiffRLEparameters& p = rig.stage->GetParameters();
    // With a width of 7, -h is -7, h2 is 7 + 2 = 9 and -2h-1 is -14 - 1 = -15. These values exist
    // only after SetInputFormat, which the rig has already called.
    EXPECT_EQ(p.Symbol(0).offset, -7);
    EXPECT_EQ(p.Symbol(1).offset, 9);
    EXPECT_EQ(p.Symbol(2).offset, -15);
    EXPECT_EQ(rig.stage->GetReferences().Count(), 1);
    EXPECT_EQ(rig.stage->GetEncoderDescription(), "[DRE:41(0:-h,1:h2,0:-2h-1)]");
}

TEST(DiffStage, SetInputFormatNeedsAByteStreamOfAKnownPixelFormat)
{
    struct Case {
        int pixelFormat, dataFormat;
        bool ok;
    };
    // The input must have data format 3 and one of four pixel formats. On output the pixel format
    // becomes the data format, which is why the check below compares the two.
    const Case kCases[] = {{1, 3, true}, {2, 3, true}, {4, 3, true}, {5, 3, true},
                           {3, 3, false}, {6, 3, false}, {1, 1, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.pixelFormat) + "," + std::to_string(c.dataFormat));
        CDecoder factory;
        auto stage = factory.CreateStage(CG_MEDIA_VIDEO, STAGE_DEC_DIFF, "41(0:-1)", 0);
        ASSERT_NE(stage, nullptr);
        CVideoBufferInfo info;
        info.width = info.regionWidth = 4;
        info.height = info.regionHeight = 3;
        info.pixelFormat = c.pixelFormat;
        info.dataFormat = c.dataFormat;
        const CDataBufferInfo* formats[1] = {&info};
        EXPECT_EQ(stage->SetInputFormat(1, formats), c.ok);
        if (c.ok) {
            auto out = stage->GetOutputFormats();
            EXPECT_EQ(static_cast<CVideoBufferInfo&>(*out[0]).dataFormat, c.pixelFormat);
        }
    }
    CDecoder factory;
    EXPECT_EQ(factory.CreateStage(CG_MEDIA_AUDIO, STAGE_DEC_DIFF, "41(0:-1)", 0), nullptr);
    EXPECT_EQ(factory.CreateStage(CG_MEDIA_VIDEO, STAGE_DEC_DIFF, "41", 0), nullptr);
}

// Every control kind on a tiny picture, in every pixel size and count mode.
TEST(DiffStage, EachControlKindInEachPixelSizeAndMode)
{
    // The two frames before the one under test.
    const std::vector<int> kOlderFrame = {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101};
    // Each value is a base plus its position, and the bases differ between the frames, so a wrong
    // pixel shows which picture and which place it came from.
    const std::vector<int> kPreviousFrame = {50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61};
    struct Case {
        const char* name;
        void (*write)(DiffStreamWriter& w);
        uint32_t result;
        std::vector<int> picture;  // the frame under test
    };
    constexpr uint32_t kDone = SR_OUTPUT | SR_READY;
    // A copy reads from the current position plus the offset. "One row up, one right" is -4 + 1 =
    // -3, so at position 3 it starts with pixel 0 of the previous picture, 50. In the table case,
    // entry 1 is 4 and turns positions 0 to 3 into 54 to 57; the older picture's entry 2 turns
    // positions 4 and 5 into 96 and 97. Pixels that a seek skips keep what the output held, and a
    // frame is ready only if the position ends at 12.
    const Case kCases[] = {
        {"literal pixels",
         [](DiffStreamWriter& w) { w.Literal({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); },
         kDone,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"left neighbour repeats",
         [](DiffStreamWriter& w) { w.Literal({7}).Copy(kLeft, 11); },
         kDone,
         {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"row above",
         [](DiffStreamWriter& w) { w.Literal({1, 2, 3, 4}).Copy(kUp, 8); },
         kDone,
         {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}},
        {"previous picture in place",
         [](DiffStreamWriter& w) { w.Literal({1}).Copy(kPrevious, 10).Literal({12}); },
         kDone,
         {1, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 12}},
        {"previous picture one row up, one right",
         [](DiffStreamWriter& w) { w.Literal({1, 2, 3}).Copy(kPreviousUpRight, 9); },
         kDone,
         {1, 2, 3, 50, 51, 52, 53, 54, 55, 56, 57, 58}},
        {"seek leaves the rest of the last frame",
         [](DiffStreamWriter& w) { w.Seek(5).Literal({1, 2}).Seek(11, true).Literal({3}); },
         kDone,
         {50, 51, 52, 53, 54, 1, 2, 57, 58, 59, 60, 3}},
        {"seek back to the start leaves the frame open",
         [](DiffStreamWriter& w) { w.Seek(10).Literal({1, 2}).Seek(0).Literal({3}); },
         SR_MOREDATA,
         {3, 51, 52, 53, 54, 55, 56, 57, 58, 59, 1, 2}},
        {"table copies from the two previous pictures",
         [](DiffStreamWriter& w) {
             w.LoadTable(1, {0, 4}).LoadTable(2, {2});
             w.TableCopy(kTableOfDigit1, 1, 4)       // previous picture, 4 to the right
                 .TableCopy(kTableOfDigit1 + 1, 0, 2)  // the older one, 2 to the right
                 .TableCopy(kTableOfDigit1, 0, 6);     // previous picture in place
         },
         kDone,
         {54, 55, 56, 57, 96, 97, 56, 57, 58, 59, 60, 61}},
    };
    for (int format : kPixelFormats) {
        for (int mode : kModes) {
            for (const auto& c : kCases) {
                SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(format) + ", mode " +
                             std::to_string(mode));
                DiffRig rig(ModeText(mode, kAllKinds), format);
                // The order fills the references: once the second frame has ended, digit 1 reads
                // kPreviousFrame and digit 2 reads kOlderFrame.
                ASSERT_EQ(rig.Frame(rig.Writer().Literal(kOlderFrame).Stream()), SR_OUTPUT | SR_READY);
                ASSERT_EQ(rig.Frame(rig.Writer().Literal(kPreviousFrame).Stream()), SR_OUTPUT | SR_READY);
                DiffStreamWriter w = rig.Writer();
                c.write(w);
                EXPECT_EQ(rig.Code(w.Stream()), c.result);
                EXPECT_EQ(rig.Picture(), rig.Expect(c.picture));
                EXPECT_EQ(rig.input->GetSize(), 0u);
            }
        }
    }
}

TEST(DiffStage, LongRunsInEachCountForm)
{
    // 100 x 20 = 2000 pixels: one literal and copies whose counts cover each
    // form of the count field.
    for (int mode : kModes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        DiffRig rig(ModeText(mode, kAllKinds), 1, 100, 20);
        DiffStreamWriter w = rig.Writer();
        w.Literal({9});
        uint32_t left = 1999;
        // Mode 3: below the escape, the escape alone, one extra byte, a 255
        // continuing, and the longest form; modes 1 and 2 in field-sized steps.
        const std::vector<uint32_t> kRuns = mode == 3 ? std::vector<uint32_t>{15, 16, 16 + 254, 16 + 255, 16 + 765}
                                                      : std::vector<uint32_t>{w.Params().GetEscapeLimit()};
        // The runs repeat in turn until the picture is full, and min() trims the last one, because
        // a run past the end is an error. Eight symbols give a limit of 16 in mode 1 and 4096 in
        // mode 2, so mode 2 covers the 1999 pixels in one run.
        for (size_t i = 0; left > 0; ++i) {
            const uint32_t run = std::min(left, kRuns[i % kRuns.size()]);
            w.Copy(kLeft, run);
            left -= run;
        }
        ASSERT_EQ(rig.Frame(w.Stream()), SR_OUTPUT | SR_READY);
        EXPECT_EQ(rig.Picture(), rig.Expect(std::vector<int>(2000, 9)));

        // Table copies carry their count after the control byte.
        DiffStreamWriter t = rig.Writer();
        // The single entry 0 copies the previous picture in place, so the expected picture is
        // again 2000 nines. Table copies need run lengths of their own, since the field in the
        // control byte now selects the table entry and the count follows it.
        t.LoadTable(1, {0});
        const std::vector<uint32_t> kTableRuns = mode == 3 ? std::vector<uint32_t>{255, 256, 257, 256 + 765}
                                                           : std::vector<uint32_t>{256, 200};
        left = 2000;
        for (size_t i = 0; left > 0; ++i) {
            const uint32_t run = std::min(left, kTableRuns[i % kTableRuns.size()]);
            t.TableCopy(kTableOfDigit1, 0, run);
            left -= run;
        }
        EXPECT_EQ(rig.Code(t.Stream()), SR_OUTPUT | SR_READY);
        EXPECT_EQ(rig.Picture(), rig.Expect(std::vector<int>(2000, 9)));
    }
}

// A stream using every kind, cut into packets at every place: the picture
// must come out the same as from one packet.
TEST(DiffStage, SplitPacketsCarryControlsAndPixels)
{
    // With the previous frame starting at 20, the picture comes out as 1 2 3 4 5 2 3 25 26 29 29
    // 29. Positions 10 and 11 are first written with 4 and 5, then overwritten after the seek back
    // to 7: the table entry -2 reads 25 and 26, the in-place copy reads 29, and the left neighbour
    // repeats it twice.
    auto stream = [](DiffRig& rig) {
        DiffStreamWriter w = rig.Writer();
        w.Literal({1, 2, 3, 4, 5}).Copy(kUp, 2).Seek(10).Literal({4, 5}).Seek(7);
        w.LoadTable(1, {1, -2, 3}).TableCopy(kTableOfDigit1, 1, 2).Copy(kPrevious, 1).Copy(kLeft, 2);
        return w.Stream();
    };
    for (int format : kPixelFormats) {
        for (int mode : kModes) {
            SCOPED_TRACE("format " + std::to_string(format) + ", mode " + std::to_string(mode));
            const std::vector<int> kPreviousFrame = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
            DiffRig whole(ModeText(mode, kAllKinds), format);
            whole.Frame(whole.Writer().Literal(kPreviousFrame).Stream());
            const Bytes bytes = stream(whole);
            ASSERT_EQ(whole.Code(bytes), SR_OUTPUT | SR_READY);
            const Bytes expected = whole.Picture();

            auto decodeInPieces = [&](const std::vector<Bytes>& pieces) {
                DiffRig rig(ModeText(mode, kAllKinds), format);
                rig.Frame(rig.Writer().Literal(kPreviousFrame).Stream());
                uint32_t last = 0;
                for (size_t i = 0; i < pieces.size(); ++i) {
                    last = rig.Code(pieces[i]);
                    // The picture is full for a moment after the first
                    // seek's literal: a cut there reports it ready.
                    if (i + 1 < pieces.size() && last != (SR_OUTPUT | SR_READY)) {
                        // Inside the lambda a fatal failure leaves only this decoding run, and the
                        // loop over the cuts goes on.
                        ASSERT_EQ(last, SR_MOREDATA) << "piece " << i;
                    }
                }
                EXPECT_EQ(last, SR_OUTPUT | SR_READY);
                EXPECT_EQ(rig.Picture(), expected);
                EXPECT_EQ(rig.stage->GetCarryLength(), 0u);
            };
            // Starting at 1 and stopping before the size keeps both pieces non-empty, and every
            // cut in between is tried, also inside controls, table words and pixels.
            for (size_t cut = 1; cut < bytes.size(); ++cut) {
                SCOPED_TRACE("cut at " + std::to_string(cut));
                decodeInPieces(Split(bytes, {cut}));
            }
            std::vector<Bytes> single;
            for (uint8_t b : bytes)
                single.push_back({b});
            decodeInPieces(single);
        }
    }
}

TEST(DiffStage, LiteralResumesInTheMiddleOfAPixel)
{
    DiffRig rig(ModeText(1, kAllKinds), 1);
    const Bytes bytes = rig.Writer().Literal({1, 2, 3}).Literal({4, 5, 6, 7, 8, 9, 10, 11, 12}).Stream();
    // Control and one pixel, then one byte of the second.
    const auto pieces = Split(bytes, {1 + 3 + 1});
    EXPECT_EQ(rig.Code(pieces[0]), SR_MOREDATA);
    // The first piece has five bytes: the control, three bytes of pixel 1 and one of pixel 2. Only
    // that last byte is carried; the unfinished run is remembered apart from it, so the next
    // packet continues without a new control.
    EXPECT_EQ(rig.stage->GetCarryLength(), 1u);
    EXPECT_EQ(rig.Code(pieces[1]), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Picture(), rig.Expect({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(DiffStage, ControlSecondByteInTheNextPacket)
{
    DiffRig rig(ModeText(2, kAllKinds), 4);
    const Bytes bytes = rig.Writer().Literal({6}).Copy(kLeft, 11).Stream();
    // In mode 2 a copy has a two-byte control. The first piece holds the literal's control, one
    // pixel of two bytes and the first half of the copy's control, which waits in the carry.
    const auto pieces = Split(bytes, {1 + 2 + 1});
    EXPECT_EQ(rig.Code(pieces[0]), SR_MOREDATA);
    EXPECT_EQ(rig.stage->GetCarryLength(), 1u);
    EXPECT_EQ(rig.Code({}), SR_MOREDATA);  // an empty packet changes nothing
    EXPECT_EQ(rig.Code(pieces[1]), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Picture(), rig.Expect(std::vector<int>(12, 6)));
}

// Regression: what an incomplete frame leaves unfinished (a carried control
// byte, part of a pixel, the rest of a literal run) must not be read as the
// start of the next frame.
TEST(DiffStage, IncompleteFrameDropsCarryAndPendingRun)
{
    const std::vector<int> kNext = {41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52};
    struct Case {
        const char* name;
        int mode;
        size_t keep;  // bytes of the first frame's stream that arrive
    };
    // In format 1, 1 + 3 * 5 + 1 bytes are a control, five pixels and one byte of the sixth.
    // Without the last byte the carry is empty, but seven pixels of the literal are still due. The
    // mode 2 case stops after the first byte of the copy's control.
    const Case kCases[] = {
        {"a control's first byte", 2, 1 + 3 + 1},
        {"part of a pixel", 1, 1 + 3 * 5 + 1},
        {"the rest of a literal run", 1, 1 + 3 * 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DiffRig rig(ModeText(c.mode, kAllKinds), 1);
        const Bytes first = rig.Writer().Literal({1}).Copy(kLeft, 11).Stream();
        const Bytes literal = rig.Writer().Literal({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).Stream();
        // Only the mode 2 case needs the stream with a copy in it, because it stops inside a
        // two-byte control; the other two stop inside a long literal.
        const Bytes& source = c.mode == 2 ? first : literal;
        EXPECT_EQ(rig.Code(Bytes(source.begin(), source.begin() + static_cast<long>(c.keep))), SR_MOREDATA);
        EXPECT_EQ(rig.EndFrame(), SR_READY);
        EXPECT_EQ(rig.stage->GetCarryLength(), 0u);
        EXPECT_EQ(rig.Code(rig.Writer().Literal(kNext).Stream()), SR_OUTPUT | SR_READY);
        EXPECT_EQ(rig.Picture(), rig.Expect(kNext));
    }
}

// Every source, table entry and seek the stream names is checked against the
// picture: a violation is corruption, and nothing outside is read or written.
TEST(DiffStage, OutOfBoundsSourcesAndSeeksAreCorruption)
{
    struct Case {
        const char* name;
        const char* symbols;
        void (*write)(DiffStreamWriter& w);
        uint32_t result;
    };
    // The picture has pixels 0 to 11, and several cases step just over that edge. With offset 2h =
    // 8, a copy of 5 reads 8 to 12, one too far; a table entry of 11 fails on its second pixel; a
    // seek to 13 fails while 12 completes the picture. In "(0:-1,1:0,0:-h)" two bits select the
    // symbol, so a stream can name number 3 although only 0 to 2 exist. Bad sources and seeks are
    // corruption, but writing too many pixels or an overlong table is SR_ERROR.
    const Case kCases[] = {
        {"left of the first pixel", kAllKinds, [](DiffStreamWriter& w) { w.Copy(kLeft, 1); }, SR_CORRUPTION},
        {"row above the first row", kAllKinds, [](DiffStreamWriter& w) { w.Literal({1}).Copy(kUp, 2); },
         SR_CORRUPTION},
        {"previous picture before its start", kAllKinds, [](DiffStreamWriter& w) { w.Copy(kPreviousUpRight, 1); },
         SR_CORRUPTION},
        {"previous picture past its end", "(1:5)",
         [](DiffStreamWriter& w) { w.Literal({1, 2, 3, 4, 5, 6, 7, 8}).Copy(0, 4); }, SR_CORRUPTION},
        {"row offset past the end", "(1:2h)", [](DiffStreamWriter& w) { w.Copy(0, 5); }, SR_CORRUPTION},
        {"table never loaded", kAllKinds, [](DiffStreamWriter& w) { w.TableCopy(kTableOfDigit1, 0, 1); },
         SR_CORRUPTION},
        {"table position past the loaded entries", kAllKinds,
         [](DiffStreamWriter& w) { w.LoadTable(1, {0}).TableCopy(kTableOfDigit1, 1, 1); }, SR_CORRUPTION},
        {"table entry outside the picture", kAllKinds,
         [](DiffStreamWriter& w) { w.LoadTable(1, {-16384}).TableCopy(kTableOfDigit1, 0, 1); }, SR_CORRUPTION},
        {"table entry past the end", kAllKinds,
         [](DiffStreamWriter& w) { w.LoadTable(1, {11}).TableCopy(kTableOfDigit1, 0, 2); }, SR_CORRUPTION},
        {"loader for a digit without a table", kAllKinds, [](DiffStreamWriter& w) { w.LoadTable(3, {0}); },
         SR_CORRUPTION},
        {"symbol past the list", "(0:-1,1:0,0:-h)", [](DiffStreamWriter& w) { w.Literal({1}).Copy(3, 1); },
         SR_CORRUPTION},
        {"seek past the picture", kAllKinds, [](DiffStreamWriter& w) { w.Seek(13, true); }, SR_CORRUPTION},
        {"seek far past the picture", kAllKinds, [](DiffStreamWriter& w) { w.Seek(0xFFFFFF); }, SR_CORRUPTION},
        {"seek to the very end completes", kAllKinds, [](DiffStreamWriter& w) { w.Seek(12, true); },
         SR_OUTPUT | SR_READY},
        // Failures the stream cannot be blamed on a source for.
        {"run past the end of the picture", kAllKinds, [](DiffStreamWriter& w) { w.Literal({1}).Copy(kLeft, 12); },
         SR_ERROR},
        {"literal past the end of the picture", kAllKinds,
         [](DiffStreamWriter& w) { w.Seek(11, true).Literal({1, 2}); }, SR_ERROR},
        {"table of ten entries", kAllKinds,
         [](DiffStreamWriter& w) { w.LoadTable(1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}); }, SR_ERROR},
        {"unfinished table longer than the carry", kAllKinds,
         [](DiffStreamWriter& w) {
             w.LoadTable(1, {0, 1, 2, 3, 4, 5});
             w.Raw({});  // the end-marked word is cut off below
         },
         SR_ERROR},
    };
    for (int format : kPixelFormats) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(format));
            const std::string parameters = std::string("41") + c.symbols;
            DiffRig rig(parameters, format);
            const std::vector<int> kPreviousFrame = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
            rig.Frame(rig.Writer().Literal(kPreviousFrame).Stream());
            DiffStreamWriter w = rig.Writer();
            c.write(w);
            Bytes bytes = w.Stream();
            // The case is recognised by the start of its name, so renaming it would switch this
            // cut off. Dropping two bytes removes the table's last word, the one that marks its
            // end.
            if (std::string(c.name).rfind("unfinished", 0) == 0)
                bytes.resize(bytes.size() - 2);
            EXPECT_EQ(rig.Code(bytes), c.result);
            // A failure must empty the carry, or the leftover bytes would be taken for the first
            // control of the next frame.
            EXPECT_EQ(rig.stage->GetCarryLength(), 0u);
            // The stage carries on with the next frame.
            rig.EndFrame();
            EXPECT_EQ(rig.Code(rig.Writer().Literal(kPreviousFrame).Stream()), SR_OUTPUT | SR_READY);
            EXPECT_EQ(rig.Picture(), rig.Expect(kPreviousFrame));
        }
    }
}

TEST(DiffStage, ResetClearsTheReferencesAndIncompleteFramesStillRotate)
{
    DiffRig rig(ModeText(1, kAllKinds), 5);
    const std::vector<int> kFirst = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    rig.Frame(rig.Writer().Literal(kFirst).Stream());

    // Half a frame: the rest keeps the output's previous content, and the
    // mixed picture still becomes the newest reference.
    EXPECT_EQ(rig.Code(rig.Writer().Literal({30, 31, 32, 33, 34, 35}).Stream()), SR_MOREDATA);
    rig.EndFrame();
    // Copying the previous picture in place makes the newest reference visible: six pixels from
    // the unfinished frame, then six that remained from kFirst.
    EXPECT_EQ(rig.Frame(rig.Writer().Copy(kPrevious, 12).Stream()), SR_OUTPUT | SR_READY);
    EXPECT_EQ(rig.Picture(), rig.Expect({30, 31, 32, 33, 34, 35, 7, 8, 9, 10, 11, 12}));

    // The sender's reset zeroes every reference before the frame is decoded.
    EXPECT_EQ(rig.Code(rig.Writer().Copy(kPrevious, 12).Stream(), CF_RESET), SR_OUTPUT | SR_READY);
    // Twelve pixels of two bytes each. The same stream gave a filled picture a moment ago, so the
    // zeros can only come from the reset.
    EXPECT_EQ(rig.Picture(), Bytes(24, 0));
}

TEST(DiffStage, StatisticsPerCopySymbol)
{
    DiffRig rig(ModeText(1, "(0:-1,0:-h,1:m2)"), 1);
    rig.Frame(rig.Writer().Literal({3}).Copy(0, 3).Copy(0, 4).Copy(1, 4).Stream());
    std::vector<std::string> lines;
    ASSERT_TRUE(rig.stage->PrintStats(lines));
    // Symbol 0 ran twice, over 3 and 4 pixels: length 7, average 3.50. The literal pixel is not
    // counted. The numbers jump from 001 to 003 because the table loader holds 002 and copies
    // nothing, and a symbol without runs prints an average of 0.00.
    const std::vector<std::string> kExpected = {
        "",
        "   Fixed offset decoder results:",
        "",
        "   * 000: Runs          2, Len          7, Avg. run       3.50   (0:-1)",
        "   * 001: Runs          1, Len          4, Avg. run       4.00   (0:-1 h 0)",
        "   * 003: Runs          0, Len          0, Avg. run       0.00   (1:m2)",
    };
    EXPECT_EQ(lines, kExpected);
}

TEST(DiffStage, ThroughTheCoderBehindInflate)
{
    CDecoder decoder;
    decoder.SetMediaType(CG_MEDIA_VIDEO);
    ASSERT_TRUE(decoder.Setup("[I:[4,3,2,3]][ZD:3][DRD:41(0:-1,0:-h)]"));
    DiffStreamWriter w("41(0:-1,0:-h)", 2);
    // Without [S] the list starts at 0, so symbol 1 is the row above and eight pixels repeat the
    // first row twice. The writer needs the same list as the DRD block, and the third number of
    // [I] is its pixel format, 2.
    w.Literal({1, 2, 3, 4}).Copy(1, 8);
    auto packet = StreamBuffer(DeflateRaw(w.Stream()), 4, 3);
    EXPECT_EQ(decoder.Code(0, packet.get(), 0), CR_READY);
    EXPECT_EQ(decoder.EndFrame(), CR_READY);
    ASSERT_NE(decoder.GetOutputBuffer(), nullptr);
    EXPECT_EQ(ContentOf(*decoder.GetOutputBuffer()), DiffStreamWriter::PictureBytes(2, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(decoder.GetEncoderDescription(), "[DRE:41(0:-1,0:-h)][ZE:1]");
}
