#pragma once
// A block of PCM samples or of coded audio; always a growing byte store.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/buffers/CAudioBufferInfo.h"
#include "media/buffers/CDataBuffer.h"

class CAudioBuffer : public CDataBuffer {
public:
    CAudioBuffer() = default;

    int GetType() const override { return CG_BUFFER_AUDIO; }
    // False for a record that is not an audio record.
    bool SetFormat(const CDataBufferInfo& info, size_t size) override;
    const CDataBufferInfo& GetInfoBase() const override { return m_info; }
    bool CopyFrom(const CDataBuffer& other) override;
    bool HasFixedSize() const override { return false; }
    void Reset() override { m_storage.SetSizeUnchecked(0); }

    virtual std::unique_ptr<CAudioBuffer> Clone() const;
    // sampleFrames frames of channels x bitsPerSample/8 bytes from samples.
    virtual bool SetFromSamples(uint32_t sampleFormat, uint32_t channels, uint32_t bitsPerSample,
                                uint32_t sampleRate, uint32_t sampleFrames, const uint8_t* samples);

    CAudioBufferInfo& GetInfo() { return m_info; }
    const CAudioBufferInfo& GetInfo() const { return m_info; }

private:
    CAudioBufferInfo m_info;
};
