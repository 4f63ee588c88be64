/*
 * Loads and copies audio blocks on top of the growable storage of the base class. SetFormat takes
 * the record and drops the old content; SetFromSamples then works out the byte count, grows the
 * block and copies. CopyFrom needs a matching format, while Clone takes the format along.
 */
#include "media/buffers/CAudioBuffer.h"

#include <cstring>

namespace {

// Audio grows as samples arrive; the first block is small.
constexpr size_t kAudioInitialBytes = 16;

}  // namespace

bool CAudioBuffer::SetFormat(const CDataBufferInfo& info, size_t size)
{
    const auto* audio = dynamic_cast<const CAudioBufferInfo*>(&info);
    if (!audio)
        return false;
    m_storage.Free();
    m_info = *audio;
    // An explicit size is accepted with whatever dataFormat the record has; only the size 0 path
    // checks it. Both paths leave the size in use at 0.
    if (size != 0)
        return m_storage.Allocate(size);
    if (m_info.dataFormat != 1 && m_info.dataFormat != 3)
        return false;
    return m_storage.Allocate(kAudioInitialBytes);
}

bool CAudioBuffer::CopyFrom(const CDataBuffer& other)
{
    if (other.GetType() != GetType())
        return false;
    const auto& theirs = static_cast<const CAudioBuffer&>(other).m_info;
    if (theirs.dataFormat != m_info.dataFormat || theirs.sampleFormat != m_info.sampleFormat ||
        theirs.channels != m_info.channels || theirs.bitsPerSample != m_info.bitsPerSample ||
        theirs.sampleRate != m_info.sampleRate)
        return false;
    return CopyBytesFrom(other);
}

std::unique_ptr<CAudioBuffer> CAudioBuffer::Clone() const
{
    auto copy = std::make_unique<CAudioBuffer>();
    if (!FillClone(*copy, m_info))
        return nullptr;
    return copy;
}

bool CAudioBuffer::SetFromSamples(uint32_t sampleFormat, uint32_t channels, uint32_t bitsPerSample,
                                  uint32_t sampleRate, uint32_t sampleFrames, const uint8_t* samples)
{
    CAudioBufferInfo info;
    info.sampleFormat = sampleFormat;
    info.dataFormat = sampleFormat;
    info.channels = channels;
    info.bitsPerSample = bitsPerSample;
    info.sampleRate = sampleRate;
    if (!SetFormat(info, 0))
        return false;
    // Widened to 64 bits before multiplying: 2 channels of 16 bits and 480 frames give 2 * 2 * 480
    // = 1920 bytes.
    const uint64_t bytes = uint64_t{channels} * (bitsPerSample / 8) * sampleFrames;
    if (bytes > SIZE_MAX / 2 || !Reserve(static_cast<size_t>(bytes)))
        return false;
    const size_t n = static_cast<size_t>(bytes);
    if (n > 0) {
        // Zero frames need no source pointer. With frames, a null pointer fails after the format
        // has been replaced.
        if (!samples)
            return false;
        std::memcpy(GetData(), samples, n);
    }
    return SetSize(n);
}
