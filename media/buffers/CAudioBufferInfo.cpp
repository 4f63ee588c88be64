/*
 * Turns an audio format record into comma-separated text and back, and derives the frame size from
 * it. The text has four fields when both formats agree and five otherwise, and FromString tells
 * the two forms apart by their count.
 */
#include "media/buffers/CAudioBufferInfo.h"

#include <cstdio>

#include "media/buffers/FormatText.h"

void CAudioBufferInfo::Clear()
{
    channels = 0;
    bitsPerSample = 0;
    sampleRate = 0;
    sampleFormat = 0;
    dataFormat = 0;
}

int CAudioBufferInfo::GetElementSize() const
{
    if (dataFormat != 1)
        return 0;
    // Multiplied before dividing: 2 channels of 16 bits give 32 / 8 = 4 bytes.
    return static_cast<int>(channels * bitsPerSample / 8);
}

std::unique_ptr<CDataBufferInfo> CAudioBufferInfo::Clone() const
{
    return std::make_unique<CAudioBufferInfo>(*this);
}

std::string CAudioBufferInfo::ToString() const
{
    char text[256];
    if (dataFormat == sampleFormat)
        std::snprintf(text, sizeof(text), "%u,%u,%u,%u", channels, bitsPerSample, sampleRate, sampleFormat);
    else
        std::snprintf(text, sizeof(text), "%u,%u,%u,%u,%u", channels, bitsPerSample, sampleRate, sampleFormat,
                      dataFormat);
    return text;
}

bool CAudioBufferInfo::FromString(std::string_view text)
{
    int64_t f[5] = {};
    const int count = SplitFormatFields(text, f, 5);
    if (count != 4 && count != 5)
        return false;
    channels = static_cast<uint32_t>(f[0]);
    bitsPerSample = static_cast<uint32_t>(f[1]);
    sampleRate = static_cast<uint32_t>(f[2]);
    sampleFormat = static_cast<uint32_t>(f[3]);
    dataFormat = count == 5 ? static_cast<uint32_t>(f[4]) : sampleFormat;
    // The fields are assigned before they are checked, so after false the record holds the
    // rejected values.
    return sampleFormat >= 1 && sampleFormat <= 3 && dataFormat >= 1 && dataFormat <= 3 && channels >= 1 &&
           channels <= 2 && (bitsPerSample == 8 || bitsPerSample == 16) && sampleRate != 0;
}
