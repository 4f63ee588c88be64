#pragma once
// Format record of a block of audio: PCM samples or a coded stream.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "media/buffers/CDataBufferInfo.h"

class CAudioBufferInfo : public CDataBufferInfo {
public:
    CAudioBufferInfo() { Clear(); }

    int GetType() const override { return CG_BUFFER_AUDIO; }
    // Bytes per sample frame of raw PCM; 0 for a coded stream.
    int GetElementSize() const override;
    std::unique_ptr<CDataBufferInfo> Clone() const override;
    std::string ToString() const override;
    void Clear();
    // Parses "channels,bits,rate,sampleFormat[,dataFormat]".
    bool FromString(std::string_view text);

    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    uint32_t sampleFormat = 0;  // 1 = PCM
    uint32_t dataFormat = 0;    // 1 = raw PCM samples, 3 = coded stream
};
