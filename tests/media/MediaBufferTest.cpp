/*
 * Pins down how video and audio buffers manage their bytes: allocation from a format record,
 * growth, copying, cloning, loading pixels or samples, and lending. Most cases first call
 * SetFormat, which stores the record and sizes the storage, and then check three things that move
 * separately: capacity, size and record. Pictures have a size fixed by their format, whereas
 * streams and audio start empty and are filled later. The lending tests at the end follow a view
 * from LendData to EndLend, after which it must stand on its own storage.
 */
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/buffers/CAudioBuffer.h"
#include "media/buffers/CVideoBuffer.h"
#include "support/CapturingLogDestination.h"

namespace {

// The region equals the whole picture and the pixel format is fixed, so tests vary only the
// dimensions and the data format.
CVideoBufferInfo Picture(int width, int height, int dataFormat)
{
    CVideoBufferInfo info;
    info.width = info.regionWidth = width;
    info.height = info.regionHeight = height;
    info.pixelFormat = CG_FORMAT_BGRX;
    info.dataFormat = dataFormat;
    return info;
}

// Two channels of 16 bits make 4 bytes per sample frame, the figure behind the sample test further
// down.
CAudioBufferInfo Audio(uint32_t dataFormat)
{
    CAudioBufferInfo info;
    info.channels = 2;
    info.bitsPerSample = 16;
    info.sampleRate = 48000;
    info.sampleFormat = 1;
    info.dataFormat = dataFormat;
    return info;
}

}  // namespace

TEST(VideoBufferSetFormat, StorageComputedFromTheFormat)
{
    struct Case {
        int dataFormat;
        bool ok;
        size_t capacity;
        size_t size;
    };
    // For 2 x 2 pixels, formats 1 and 6 need 4 bytes each (16 in all), and formats 4 and 5 need 2
    // each (8). Format 2 uses 3 each, so its size is 12 while its capacity is 16; the two must not
    // be taken as equal. Format 3 is a stream: it has storage but starts with size 0. Formats 9
    // and 0 get no storage.
    const Case kCases[] = {
        {1, true, 16, 16}, {2, true, 16, 12}, {3, true, 16, 0}, {4, true, 8, 8},
        {5, true, 8, 8},   {6, true, 16, 16}, {9, false, 0, 0}, {0, false, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dataFormat);
        CVideoBuffer buffer;
        EXPECT_EQ(buffer.SetFormat(Picture(2, 2, c.dataFormat), 0), c.ok);
        EXPECT_EQ(buffer.GetCapacity(), c.capacity);
        EXPECT_EQ(buffer.GetSize(), c.size);
        EXPECT_EQ(buffer.GetData() == nullptr, c.capacity == 0);
        EXPECT_EQ(buffer.GetInfo().dataFormat, c.dataFormat);  // the record is kept even on failure
    }
}

TEST(VideoBufferSetFormat, ExplicitSizeAllocatesExactlyAndKeepsNothing)
{
    CVideoBuffer buffer;
    ASSERT_TRUE(buffer.SetFormat(Picture(2, 2, 1), 0));
    // The explicit 100 replaces the 16 bytes computed for the same record. The size then starts at
    // 0, although a picture of computed size starts full.
    ASSERT_TRUE(buffer.SetFormat(Picture(2, 2, 1), 100));
    EXPECT_EQ(buffer.GetCapacity(), 100u);
    EXPECT_EQ(buffer.GetSize(), 0u);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(buffer.GetData()[i], 0) << i;

    CAudioBuffer audio;
    EXPECT_FALSE(buffer.SetFormat(Audio(1), 0));  // a record of the other kind
    EXPECT_FALSE(audio.SetFormat(Picture(2, 2, 1), 0));
}

TEST(AudioBufferSetFormat, OnlyRawOrCodedData)
{
    const struct {
        uint32_t dataFormat;
        bool ok;
    } kCases[] = {{1, true}, {3, true}, {2, false}, {0, false}};
    // Raw audio starts empty just as coded audio does, unlike a raw picture, whose size is set at
    // once.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.dataFormat);
        CAudioBuffer buffer;
        EXPECT_EQ(buffer.SetFormat(Audio(c.dataFormat), 0), c.ok);
        EXPECT_EQ(buffer.GetCapacity(), c.ok ? 16u : 0u);
        EXPECT_EQ(buffer.GetSize(), 0u);
    }
}

TEST(MediaBufferReserve, GrowsExactlyKeepingOldBytesAndZeroingNewOnes)
{
    CVideoBuffer buffer;
    ASSERT_TRUE(buffer.SetFormat(Picture(2, 2, 3), 0));
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(buffer.Overwrite(bytes, sizeof(bytes), false));
    EXPECT_EQ(buffer.GetCapacity(), 16u);

    // A request that fits must not move the block, so pointers taken earlier stay valid. After
    // real growth they have to be fetched again.
    const uint8_t* before = buffer.GetData();
    EXPECT_TRUE(buffer.Reserve(10));  // below the capacity: nothing changes
    EXPECT_EQ(buffer.GetData(), before);
    EXPECT_EQ(buffer.GetCapacity(), 16u);

    // The capacity becomes exactly 1000, with no rounding up. The five stored bytes move along,
    // and bytes 5 to 999 read as zero.
    ASSERT_TRUE(buffer.Reserve(1000));
    EXPECT_EQ(buffer.GetCapacity(), 1000u);
    EXPECT_EQ(buffer.GetSize(), 5u);
    EXPECT_EQ(0, std::memcmp(buffer.GetData(), bytes, sizeof(bytes)));
    for (size_t i = 5; i < 1000; ++i)
        ASSERT_EQ(buffer.GetData()[i], 0) << i;
}

TEST(MediaBufferSetSize, RefusesASizeBeyondTheCapacity)
{
    CVideoBuffer buffer;
    ASSERT_TRUE(buffer.SetFormat(Picture(2, 2, 3), 0));
    // The capacity itself, 16, is still a legal size. One more is refused, and the earlier size
    // stays in force.
    EXPECT_TRUE(buffer.SetSize(16));
    EXPECT_FALSE(buffer.SetSize(17));
    EXPECT_EQ(buffer.GetSize(), 16u);

    // Without storage the capacity is 0, so 0 is the one size that fits.
    CVideoBuffer empty;
    EXPECT_FALSE(empty.SetSize(1));
    EXPECT_TRUE(empty.SetSize(0));
}

TEST(MediaBufferCopy, CopyFromNeedsTheSameKindAndFormat)
{
    CVideoBuffer source;
    ASSERT_TRUE(source.SetFormat(Picture(2, 2, 1), 0));
    std::memset(source.GetData(), 0xAB, source.GetSize());
    source.GetInfo().frameNumber = 9;

    CVideoBuffer same;
    ASSERT_TRUE(same.SetFormat(Picture(2, 2, 1), 0));
    EXPECT_TRUE(same.CopyFrom(source));
    EXPECT_EQ(ContentOf(same), ContentOf(source));
    EXPECT_EQ(same.GetInfo().frameNumber, 0);  // the record is not copied

    // 4 x 1 takes the same 16 bytes as 2 x 2, so an equal byte count is not enough; the shapes
    // must agree.
    CVideoBuffer otherShape;
    ASSERT_TRUE(otherShape.SetFormat(Picture(4, 1, 1), 0));
    EXPECT_FALSE(otherShape.CopyFrom(source));
    // A refused copy leaves the target as it was: its first byte is still 0, not 0xAB.
    EXPECT_EQ(otherShape.GetData()[0], 0);

    CAudioBuffer audio;
    ASSERT_TRUE(audio.SetFormat(Audio(1), 0));
    EXPECT_FALSE(audio.CopyFrom(source));
    EXPECT_EQ(audio.GetSize(), 0u);

    // The sample rate alone makes two audio formats differ. Both buffers are empty here, so the
    // refusal comes from the records and not from the content.
    CAudioBuffer otherRate;
    CAudioBufferInfo rate = Audio(1);
    rate.sampleRate = 44100;
    ASSERT_TRUE(otherRate.SetFormat(rate, 0));
    CAudioBuffer pcm;
    ASSERT_TRUE(pcm.SetFormat(Audio(1), 0));
    EXPECT_FALSE(otherRate.CopyFrom(pcm));
}

TEST(MediaBufferCopy, CopyDataTakesAnyContentAndTheFrameNumber)
{
    CVideoBuffer source;
    ASSERT_TRUE(source.SetFormat(Picture(2, 2, 1), 0));
    std::memset(source.GetData(), 0x5C, source.GetSize());
    source.GetInfo().frameNumber = 12;

    // CopyData compares no formats: 16 picture bytes go into a stream declared as 640 x 480.
    // Unlike CopyFrom it also brings the frame number, while the rest of the target's format has
    // to suit the caller.
    CVideoBuffer stream;
    ASSERT_TRUE(stream.SetFormat(Picture(640, 480, 3), 0));
    EXPECT_TRUE(stream.CopyData(source));
    EXPECT_EQ(ContentOf(stream), ContentOf(source));
    EXPECT_EQ(stream.GetInfo().frameNumber, 12);

    // Even the kind may differ, as the 2 * 2 * 4 = 16 picture bytes land in an audio buffer.
    CAudioBuffer audio;
    ASSERT_TRUE(audio.SetFormat(Audio(3), 0));
    EXPECT_TRUE(audio.CopyData(source));
    EXPECT_EQ(audio.GetSize(), 16u);
}

TEST(MediaBufferReset, EmptiesStreamsAndAudioButNotPictures)
{
    CVideoBuffer stream;
    ASSERT_TRUE(stream.SetFormat(Picture(2, 2, 3), 0));
    stream.SetSize(8);
    EXPECT_FALSE(stream.HasFixedSize());
    stream.Reset();
    EXPECT_EQ(stream.GetSize(), 0u);

    // A picture's size follows from its format, so Reset leaves all 16 bytes counted. Code that
    // empties buffers through Reset must not expect size 0 here.
    CVideoBuffer picture;
    ASSERT_TRUE(picture.SetFormat(Picture(2, 2, 1), 0));
    EXPECT_TRUE(picture.HasFixedSize());
    picture.Reset();
    EXPECT_EQ(picture.GetSize(), 16u);

    CAudioBuffer audio;
    ASSERT_TRUE(audio.SetFormat(Audio(1), 0));
    audio.SetSize(8);
    EXPECT_FALSE(audio.HasFixedSize());
    audio.Reset();
    EXPECT_EQ(audio.GetSize(), 0u);
}

TEST(MediaBufferClone, CopiesFormatAndContent)
{
    CVideoBuffer stream;
    ASSERT_TRUE(stream.SetFormat(Picture(640, 480, 3), 0));
    const uint8_t bytes[] = {9, 8, 7};
    // The last argument sets the solid mark, which the clone has to carry along with the format
    // and the three bytes.
    stream.Overwrite(bytes, 3, true);
    auto copy = stream.Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ContentOf(*copy), ContentOf(stream));
    EXPECT_EQ(copy->GetInfo().ToString(), "640,480,1,3");
    EXPECT_EQ(copy->GetInfo().solidColour, 1);

    CVideoBuffer emptyPicture;
    ASSERT_TRUE(emptyPicture.SetFormat(Picture(2, 2, 1), 0));
    // Forces a size that SetFormat would not give. The clone must repeat this 0 and not fall back
    // to the 16 bytes that its format implies.
    emptyPicture.SetSize(0);
    auto pictureCopy = emptyPicture.Clone();
    ASSERT_NE(pictureCopy, nullptr);
    EXPECT_EQ(pictureCopy->GetSize(), 0u);
    EXPECT_EQ(pictureCopy->GetCapacity(), 16u);  // the computed allocation

    CVideoBuffer unknown;
    // The call fails, but the record keeps format 9. A clone cannot allocate storage for that
    // format either, so it returns null and not an empty buffer.
    unknown.SetFormat(Picture(2, 2, 9), 0);
    EXPECT_EQ(unknown.Clone(), nullptr);
}

TEST(VideoBufferPixels, SetFromPixelsTakesHeightBeforeWidth)
{
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    CVideoBuffer buffer;
    // Two rows of three 2-byte pixels make the 12 bytes. Swapped dimensions would need 12 bytes as
    // well, so only the width and height checks below would notice the mistake.
    ASSERT_TRUE(buffer.SetFromPixels(CG_FORMAT_RGB565, 2, 3, pixels.data()));
    EXPECT_EQ(buffer.GetInfo().width, 3);
    EXPECT_EQ(buffer.GetInfo().height, 2);
    EXPECT_EQ(buffer.GetInfo().ToString(), "3,2,4");
    EXPECT_EQ(ContentOf(buffer), pixels);

    EXPECT_FALSE(buffer.SetFromPixels(CG_FORMAT_STREAM, 2, 3, pixels.data()));  // no size to copy
    EXPECT_FALSE(buffer.SetFromPixels(8, 2, 3, pixels.data()));
}

TEST(VideoBufferPixels, SetToPixelValueFillsEveryPixelOfA32BitPicture)
{
    CVideoBuffer buffer;
    // As in SetFromPixels, the height (2) comes before the width (3).
    ASSERT_TRUE(buffer.SetToPixelValue(1, 2, 3, 0x11223344u));
    EXPECT_EQ(buffer.GetInfo().width, 3);
    EXPECT_EQ(buffer.GetInfo().height, 2);
    ASSERT_EQ(buffer.GetSize(), 2u * 3u * 4u);
    for (size_t at = 0; at < buffer.GetSize(); at += 4) {
        uint32_t pixel = 0;
        // Copies the four bytes out, which avoids a misaligned read and compares the value in the
        // machine's own byte order.
        std::memcpy(&pixel, buffer.GetData() + at, 4);
        EXPECT_EQ(pixel, 0x11223344u) << at;
    }
    // Only 32-bit pictures: a 16-bit or a stream format is refused.
    EXPECT_FALSE(buffer.SetToPixelValue(CG_FORMAT_RGB565, 2, 3, 0));
    EXPECT_FALSE(buffer.SetToPixelValue(CG_FORMAT_STREAM, 2, 3, 0));
}

TEST(VideoBufferPixels, SetFromSubsampledCopiesTheWindow)
{
    // A 4 x 3 source of 4-byte pixels whose first byte is its index.
    Bytes source(4 * 3 * 4, 0);
    // Numbering the pixels 0 to 11 row by row lets the results below be read directly as source
    // positions.
    for (int i = 0; i < 12; ++i)
        source[static_cast<size_t>(i) * 4] = static_cast<uint8_t>(i);
    auto firstBytes = [](const CVideoBuffer& b) {
        Bytes out;
        for (size_t i = 0; i < b.GetSize(); i += 4)
            out.push_back(b.GetData()[i]);
        return out;
    };
    CVideoBuffer buffer;
    // The window starts at column 1, row 1 and is 3 wide and 2 high. Row 1 begins at pixel 4 and
    // gives 5, 6, 7; row 2 begins at pixel 8 and gives 9, 10, 11.
    ASSERT_TRUE(buffer.SetFromSubsampled(1, 0, 4, source.data(), source.size(), 1, 1, 3, 2, 0, 0));
    EXPECT_EQ(firstBytes(buffer), (Bytes{5, 6, 7, 9, 10, 11}));
    // A skip of 1 leaves out one pixel or row after each one taken. Columns 0 and 2 of rows 0 and
    // 2 give 0, 2, 8 and 10.
    ASSERT_TRUE(buffer.SetFromSubsampled(1, 0, 4, source.data(), source.size(), 0, 0, 2, 2, 1, 1));
    EXPECT_EQ(firstBytes(buffer), (Bytes{0, 2, 8, 10}));
    EXPECT_EQ(buffer.GetInfo().ToString(), "2,2,1");
}

TEST(VideoBufferPixels, SetFromSubsampledRefusesWindowsOutsideTheSource)
{
    Bytes source(4 * 3 * 4, 1);
    struct Case {
        const char* name;
        int pixelFormat, sourceX, sourceY, width, height, columnSkip, rowSkip;
        size_t bytes;
        bool ok;
    };
    // The source has columns 0 to 3 and rows 0 to 2, and the last pixel taken has to lie inside
    // it. Three columns with a skip of 1 are 0, 2 and 4, one too far; three rows with a skip of 1
    // are 0, 2 and 4 as well. A row skip of -2 means a step of -1, so from row 1 the rows are 1, 0
    // and -1. The short source has 47 of the 48 bytes that the full window needs.
    const Case kCases[] = {
        {"whole source", 1, 0, 0, 4, 3, 0, 0, source.size(), true},
        {"past the last row", 1, 0, 1, 4, 3, 0, 0, source.size(), false},
        {"past the row end", 1, 1, 0, 4, 1, 0, 0, source.size(), false},
        {"skip past the row end", 1, 0, 0, 3, 1, 1, 0, source.size(), false},
        {"row skip past the end", 1, 0, 0, 2, 3, 0, 1, source.size(), false},
        {"negative origin", 1, -1, 0, 2, 1, 0, 0, source.size(), false},
        {"rows going up past the top", 1, 0, 1, 2, 3, 0, -2, source.size(), false},
        {"short source bytes", 1, 0, 0, 4, 3, 0, 0, source.size() - 1, false},
        {"3-byte pixels cannot skip columns", 2, 0, 0, 1, 1, 1, 0, source.size(), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CVideoBuffer buffer;
        EXPECT_EQ(buffer.SetFromSubsampled(c.pixelFormat, 0, 4, source.data(), c.bytes, c.sourceX, c.sourceY,
                                           c.width, c.height, c.columnSkip, c.rowSkip),
                  c.ok);
    }
}

TEST(VideoBufferPixels, SetFromCompressedMustFillThePictureExactly)
{
    const Bytes pixels = MakePicture(8, 4);
    CVideoBuffer buffer;
    // Both temporaries live until the end of the full expression, so the data pointer stays valid
    // during the call. The dimensions are again height 4, then width 8.
    EXPECT_TRUE(buffer.SetFromCompressed(1, 4, 8, DeflateZlib(pixels).data(), DeflateZlib(pixels).size()));
    EXPECT_EQ(ContentOf(buffer), pixels);

    // One 4-byte pixel too few: the data unpacks without error to 124 bytes, but the picture needs
    // 8 * 4 * 4 = 128.
    const Bytes shorter(pixels.begin(), pixels.end() - 4);
    const Bytes packedShort = DeflateZlib(shorter);
    EXPECT_FALSE(buffer.SetFromCompressed(1, 4, 8, packedShort.data(), packedShort.size()));
    // One pixel too many, 132 bytes, is refused too and not cut to fit.
    const Bytes longer = DeflateZlib(Bytes(pixels.size() + 4, 1));
    EXPECT_FALSE(buffer.SetFromCompressed(1, 4, 8, longer.data(), longer.size()));
    const Bytes junk = {1, 2, 3, 4};
    EXPECT_FALSE(buffer.SetFromCompressed(1, 4, 8, junk.data(), junk.size()));
}

TEST(VideoBufferSolidColour, DetectsEqualPixelsPerFormat)
{
    struct Case {
        const char* name;
        int format;
        int width;
        Bytes pixels;
        bool solid;
    };
    // Only the bits that carry colour count. In format 5 the little-endian values 0x1234 and
    // 0x9234 differ just in bit 15, which is ignored, so the picture is solid. In format 4 the
    // values 0x8000 and 0x0000 also differ just in that bit, but there it belongs to the colour.
    const Case kCases[] = {
        {"one pixel", 1, 1, {1, 2, 3, 4}, true},
        {"format 1 ignores the fourth byte", 1, 2, {1, 2, 3, 4, 1, 2, 3, 99}, true},
        {"format 1 difference", 1, 2, {1, 2, 3, 4, 1, 2, 4, 4}, false},
        {"format 6 ignores alpha", 6, 2, {9, 9, 9, 255, 9, 9, 9, 0}, true},
        {"format 2 three bytes", 2, 2, {1, 2, 3, 1, 2, 3}, true},
        {"format 2 difference", 2, 2, {1, 2, 3, 1, 2, 4}, false},
        {"format 4 all sixteen bits", 4, 2, {0x00, 0x80, 0x00, 0x00}, false},
        {"format 5 ignores the top bit", 5, 2, {0x34, 0x12, 0x34, 0x92}, true},
        {"format 5 difference", 5, 2, {0x34, 0x12, 0x35, 0x12}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CVideoBuffer buffer;
        ASSERT_TRUE(buffer.SetFromPixels(c.format, 1, c.width, c.pixels.data()));
        EXPECT_EQ(buffer.DetectSolidColour(), c.solid);
        // The answer is also stored in the record, for both outcomes.
        EXPECT_EQ(buffer.GetInfo().solidColour, c.solid ? 1 : 0);
    }
}

TEST(VideoBufferSolidColour, StreamsAreNeverSolidAndEmptyPicturesAre)
{
    CVideoBuffer stream;
    ASSERT_TRUE(stream.SetFormat(Picture(2, 2, 3), 0));
    EXPECT_FALSE(stream.DetectSolidColour());

    CVideoBuffer empty;
    // With no pixels there is none that differs, so the result is true. The return value of
    // SetFormat is left unchecked because this case does not depend on it.
    empty.SetFormat(Picture(0, 0, 1), 0);
    EXPECT_TRUE(empty.DetectSolidColour());
}

TEST(VideoBufferSolidColour, NeverReadsPastTheStorage)
{
    // A record claiming 640 x 480 over 16 bytes of storage.
    CVideoBuffer buffer;
    // The record describes 640 * 480 * 4 = 1228800 bytes. The scan has to be bounded by what the
    // buffer holds, not by these dimensions.
    ASSERT_TRUE(buffer.SetFormat(Picture(640, 480, 1), 16));
    EXPECT_TRUE(buffer.DetectSolidColour());
}

TEST(VideoBufferOverwrite, LoadsPacketAndSolidMark)
{
    CVideoBuffer buffer;
    const Bytes packet = MakeByteStream(5000);
    // No SetFormat comes first: Overwrite obtains the storage it needs by itself.
    ASSERT_TRUE(buffer.Overwrite(packet.data(), packet.size(), true));
    EXPECT_EQ(ContentOf(buffer), packet);
    EXPECT_EQ(buffer.GetInfo().solidColour, 1);
    // A shorter load sets the size down to 10, so no tail of the old packet remains in view, and
    // it clears the solid mark left by the first load.
    ASSERT_TRUE(buffer.Overwrite(packet.data(), 10, false));
    EXPECT_EQ(buffer.GetSize(), 10u);
    EXPECT_EQ(buffer.GetInfo().solidColour, 0);
}

TEST(VideoBufferOverwrite, LogsWhenOutOfMemory)
{
    CapturingLogDestination log;
    CVideoBuffer buffer;
    const uint8_t byte = 0;
    // Half the address space cannot be allocated. The source is a single byte, so the call must
    // give up before it copies anything.
    EXPECT_FALSE(buffer.Overwrite(&byte, SIZE_MAX / 2, false));
    EXPECT_TRUE(log.Contains("Could not overwrite video buffer with new data"));
    EXPECT_EQ(buffer.GetSize(), 0u);
}

TEST(MediaBufferContainsPointer, SizeOrCapacity)
{
    CVideoBuffer buffer;
    ASSERT_TRUE(buffer.SetFormat(Picture(2, 2, 3), 0));
    // Size 4 and capacity 16 give the two limits different ends. Passing true tests against the
    // size and false against the capacity; in both cases the end itself is outside, so offsets 3
    // and 15 are in while 4 and 16 are out.
    buffer.SetSize(4);
    const uint8_t* data = buffer.GetData();
    EXPECT_TRUE(buffer.ContainsPointer(data, true));
    EXPECT_TRUE(buffer.ContainsPointer(data + 3, true));
    EXPECT_FALSE(buffer.ContainsPointer(data + 4, true));
    EXPECT_TRUE(buffer.ContainsPointer(data + 15, false));
    EXPECT_FALSE(buffer.ContainsPointer(data + 16, false));
    EXPECT_FALSE(buffer.ContainsPointer(nullptr, false));
}

TEST(AudioBufferSamples, SetFromSamplesCopiesWholeFrames)
{
    // Two channels of 2 bytes over 3 sample frames: 12 bytes, numbered from 1 so that none equals
    // the zero of fresh storage.
    Bytes samples(2 * 2 * 3);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i + 1);
    CAudioBuffer buffer;
    ASSERT_TRUE(buffer.SetFromSamples(1, 2, 16, 48000, 3, samples.data()));
    EXPECT_EQ(ContentOf(buffer), samples);
    EXPECT_EQ(buffer.GetInfo().ToString(), "2,16,48000,1");
    EXPECT_FALSE(buffer.SetFromSamples(2, 2, 16, 48000, 3, samples.data()));  // data format 2 has no storage

    // The refused call above used the same buffer, so it is loaded again before cloning.
    ASSERT_TRUE(buffer.SetFromSamples(1, 2, 16, 48000, 3, samples.data()));
    auto copy = buffer.Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ContentOf(*copy), samples);
}

TEST(VideoBufferPtrList, OwnsAndClearsItsBuffers)
{
    CVideoBufferPtrList list;
    EXPECT_TRUE(list.Empty());
    // Front on an empty list gives null, so callers have to check before using it.
    EXPECT_EQ(list.Front(), nullptr);
    list.PushBack(StreamBuffer({1}));
    list.PushBack(StreamBuffer({2}));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Front()->GetData()[0], 1);
    list.Clear();
    EXPECT_TRUE(list.Empty());
}

// A view of another buffer's bytes: what the input stage hands on within one
// coder call instead of a copy.
TEST(MediaBufferLend, ViewReadsTheLenderUntilEndedThenKeepsACopy)
{
    auto lender = StreamBuffer({1, 2, 3, 4});
    lender->GetInfo().frameNumber = 9;
    auto view = StreamBuffer({7, 7});
    // Remembers the view's own block, so that the return to it can be recognised after the loan.
    const uint8_t* own = view->GetData();
    ASSERT_TRUE(view->LendData(*lender));
    EXPECT_TRUE(view->IsLent());
    EXPECT_EQ(view->GetData(), lender->GetData());
    EXPECT_EQ(view->GetSize(), 4u);
    EXPECT_EQ(view->GetInfo().frameNumber, 9);

    ASSERT_TRUE(view->EndLend());
    EXPECT_FALSE(view->IsLent());
    EXPECT_EQ(view->GetData(), own);  // back in its own block
    EXPECT_EQ(ContentOf(*view), (Bytes{1, 2, 3, 4}));
    // Changing the lender now tells a true copy from bytes that are still shared.
    lender->GetData()[0] = 0xEE;
    EXPECT_EQ(ContentOf(*view), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(view->EndLend());  // not lent: nothing to do
}

TEST(MediaBufferLend, ConsumedViewEndsWithoutCopyingAndGrowthLeavesTheLenderAlone)
{
    struct Case {
        const char* name;
        size_t reserve;  // 0: the consumer resets the view instead
        bool lentAfter;
    };
    // The lender holds 3 bytes in a capacity of 8. Reserving 4 fits into that, so the view may go
    // on borrowing. Reserving 64 does not fit, and the view must move to storage of its own,
    // because it may not reallocate a block it does not own.
    const Case kCases[] = {
        {"consumed", 0, true},
        {"padding within the lender's capacity", 4, true},
        {"growth past the lender's capacity", 64, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto lender = StreamBuffer({1, 2, 3});
        ASSERT_TRUE(lender->Reserve(8));
        auto view = StreamBuffer({});
        ASSERT_TRUE(view->LendData(*lender));
        if (c.reserve == 0) {
            // Reset drops the size to 0 but does not end the loan. EndLend then has nothing to
            // copy, which is why the size stays 0 below.
            view->Reset();
        } else {
            ASSERT_TRUE(view->Reserve(c.reserve));
            EXPECT_EQ(ContentOf(*view), (Bytes{1, 2, 3}));
            if (!view->IsLent())
                view->GetData()[0] = 0x55;  // its own copy now
        }
        EXPECT_EQ(view->IsLent(), c.lentAfter);
        EXPECT_EQ(ContentOf(*lender), (Bytes{1, 2, 3}));
        ASSERT_TRUE(view->EndLend());
        EXPECT_EQ(view->GetSize(), c.reserve == 0 ? 0u : 3u);
        lender.reset();  // the view never frees the lender's block (ASan)
        // Growing the view once the lender is gone would touch freed memory if it still pointed
        // there.
        view->Reserve(128);
    }
}
