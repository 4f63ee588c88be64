/*
 * Checks the text and copy behaviour of the video and audio buffer descriptions. A comma-separated
 * text goes in through FromString, is checked against field counts and ranges, and comes back out
 * through ToString or the public fields. A parse can fail after it has already stored values, so
 * the printed form is compared only after a success. The remaining tests cover element sizes,
 * cloning and clearing.
 */
#include <string>

#include <gtest/gtest.h>

#include "media/buffers/CAudioBufferInfo.h"
#include "media/buffers/CVideoBufferInfo.h"

TEST(VideoBufferInfoText, RoundTripsAndRefusals)
{
    struct Case {
        const char* text;
        bool ok;
        const char* printed;  // ToString after a successful parse
    };
    // Rows with 3, 4 or 8 filled fields pass, while 0, 2, 5 and 9 are refused. Limits are probed
    // from both sides: an offset of -4096 passes and -4097 does not.
    const Case kCases[] = {
        {"640,480,1", true, "640,480,1"},
        {"640,480,1,3", true, "640,480,1,3"},
        {"640,480,1,1,0,0,320,240", true, "640,480,1,1,0,0,320,240"},
        {"640,,480,1", true, "640,480,1"},  // empty fields are skipped
        {",640,480,6,", true, "640,480,6"},
        {"640x,480junk,2", true, "640,480,2"},  // trailing junk in a field is ignored
        {"640,480", false, nullptr},
        {"1,2,3,4,5", false, nullptr},
        {"1,2,3,4,5,6,7,8,9", false, nullptr},
        {"", false, nullptr},
        {",,,", false, nullptr},
        {"4097,480,1", false, nullptr},
        {"640,480,7", false, nullptr},
        {"640,480,0", false, nullptr},
        {"640,480,1,9", false, nullptr},
        {"0,480,1", false, nullptr},
        {"640,480,1,1,-4096,0,320,240", true, "640,480,1,1,-4096,0,320,240"},
        {"640,480,1,1,-4097,0,320,240", false, nullptr},
        {"640,480,1,1,0,4097,320,240", false, nullptr},
        {"640,480,1,1,0,0,4097,240", false, nullptr},
        {"99999999999999999999,480,1", false, nullptr},  // saturates, never wraps into range
        {"-640,480,1", false, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        CVideoBufferInfo info;
        EXPECT_EQ(info.FromString(c.text), c.ok);
        // Refused rows carry a null printed text, which must not reach a string comparison.
        if (c.ok) {
            EXPECT_EQ(info.ToString(), c.printed);
        }
    }
}

TEST(VideoBufferInfoText, ThreeFieldsDeclareTheWholePicture)
{
    CVideoBufferInfo info;
    ASSERT_TRUE(info.FromString("640,480,1"));
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.regionX, 0);
    EXPECT_EQ(info.regionY, 0);
    EXPECT_EQ(info.regionWidth, 640);
    EXPECT_EQ(info.regionHeight, 480);
    EXPECT_EQ(info.pixelFormat, 1);
    EXPECT_EQ(info.dataFormat, 1);
    EXPECT_EQ(info.GetType(), 0);
    // Pixel format 1 takes 4 bytes, the same answer GetBytesPerPixel gives for code 1.
    EXPECT_EQ(info.GetElementSize(), 4);
}

TEST(VideoBufferInfoText, OnlyTheFirst255CharactersAreRead)
{
    // A long tail of commas is harmless; fields past character 255 are not seen.
    std::string text = "640,480,1";
    // 9 characters plus 246 commas make exactly 255, so the fields appended below start just past
    // the limit. If they were read, the text would have nine fields and be refused.
    text += std::string(246, ',');
    EXPECT_EQ(text.size(), 255u);
    CVideoBufferInfo info;
    EXPECT_TRUE(info.FromString(text + ",5,5,5,5,5,5"));
    EXPECT_EQ(info.ToString(), "640,480,1");

    // Text ends at a zero byte, as on the wire.
    EXPECT_TRUE(info.FromString(std::string("320,200,2\0,9,9", 14)));
    // The explicit length of 14 carries the zero byte and the ",9,9" behind it into the string.
    // Reading on would give five fields, a refused count.
    EXPECT_EQ(info.ToString(), "320,200,2");
}

TEST(VideoBufferInfoText, FailedParseKeepsWhatWasStored)
{
    CVideoBufferInfo info;
    // 5000 is over the 4096 limit, yet it stays in width. A caller has to look at the return value
    // before using the fields.
    EXPECT_FALSE(info.FromString("5000,480,1"));
    EXPECT_EQ(info.width, 5000);
}

TEST(VideoBufferInfo, BytesPerPixelByCode)
{
    // Indexed by pixel format code; 0 means the code has no byte size.
    const int kExpected[] = {0, 4, 3, 0, 2, 2, 4, 0};
    for (int code = 0; code < 8; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(CVideoBufferInfo::GetBytesPerPixel(code), kExpected[code]);
    }
}

TEST(VideoBufferInfo, CloneCopiesEveryField)
{
    CVideoBufferInfo info;
    ASSERT_TRUE(info.FromString("640,480,1,3,1,2,300,200"));
    // Neither value is part of the text form, so the ToString comparison cannot show whether Clone
    // copied them.
    info.solidColour = 1;
    info.frameNumber = 77;
    auto copy = info.Clone();
    auto* video = dynamic_cast<CVideoBufferInfo*>(copy.get());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->ToString(), "640,480,1,3,1,2,300,200");
    EXPECT_EQ(video->solidColour, 1);
    EXPECT_EQ(video->frameNumber, 77);
}

TEST(AudioBufferInfoText, RoundTripsAndRefusals)
{
    struct Case {
        const char* text;
        bool ok;
        const char* printed;
        uint32_t dataFormat;
    };
    // The fifth field is optional and sets dataFormat; without it the value is 1. In refused rows
    // the last column is not checked.
    const Case kCases[] = {
        {"2,16,48000,1", true, "2,16,48000,1", 1},
        {"2,16,48000,1,3", true, "2,16,48000,1,3", 3},
        {"1,8,22050,1,2", true, "1,8,22050,1,2", 2},
        {"3,16,48000,1", false, nullptr, 0},
        {"2,12,48000,1", false, nullptr, 0},
        {"2,16,0,1", false, nullptr, 0},
        {"2,16,48000,4", false, nullptr, 0},
        {"2,16,48000,1,4", false, nullptr, 0},
        {"2,16,48000", false, nullptr, 0},
        {"2,16,48000,1,3,1", false, nullptr, 0},
        {"0,16,48000,1", false, nullptr, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        CAudioBufferInfo info;
        EXPECT_EQ(info.FromString(c.text), c.ok);
        if (c.ok) {
            EXPECT_EQ(info.ToString(), c.printed);
            EXPECT_EQ(info.dataFormat, c.dataFormat);
        }
    }
}

TEST(AudioBufferInfo, ElementSizeOnlyForRawPcm)
{
    CAudioBufferInfo info;
    EXPECT_EQ(info.GetType(), 1);
    EXPECT_EQ(info.GetElementSize(), 0);
    ASSERT_TRUE(info.FromString("2,16,48000,1"));
    // 2 channels x 16 bits / 8 = 4 bytes per sample frame.
    EXPECT_EQ(info.GetElementSize(), 4);
    ASSERT_TRUE(info.FromString("2,16,48000,1,3"));
    EXPECT_EQ(info.GetElementSize(), 0);
    info.Clear();
    // The data format of 3 parsed before Clear no longer shows as a fifth field.
    EXPECT_EQ(info.ToString(), "0,0,0,0");
}
