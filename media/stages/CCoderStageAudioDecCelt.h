#pragma once
// "ACD": CELT custom-mode packets to interleaved 16-bit PCM. One input buffer
// is one packet, which decodes to one frame of the configured size; frames
// decoded before the consumer empties the output are appended in order.
#include <cstdint>
#include <memory>

#include "media/pipeline/CCoderStage.h"

struct CELTMode;
struct CELTDecoder;

class CCoderStageAudioDecCelt : public CCoderStage {
public:
    CCoderStageAudioDecCelt();
    ~CCoderStageAudioDecCelt() override;

    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override;
    // "frameSize,bytesPerPacket": an even frame size of 64-512 samples per
    // channel, at most 1500 bytes a packet.
    bool Configure(const std::string& parameters) override;
    std::string GetEncoderDescription() const override;
    // One coded 16-bit PCM input at 32-96 kHz; makes the mode and decoder.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    uint32_t Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                  CDataBuffer* const* outputs) override;
    uint32_t EndFrame(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                      CDataBuffer* const* outputs) override;
    bool PrintStats(std::vector<std::string>& lines) override;

    int GetFrameSize() const { return m_frameSize; }
    int GetBytesPerPacket() const { return m_bytesPerPacket; }
    size_t GetPcmBytesPerPacket() const { return m_pcmBytesPerPacket; }

private:
    void DestroyCodec();

    int m_frameSize = 0;
    int m_bytesPerPacket = 0;
    size_t m_pcmBytesPerPacket = 0;
    // The decoder refers to the mode: it is destroyed first.
    CELTMode* m_mode = nullptr;
    CELTDecoder* m_decoder = nullptr;
    // A sender's reset applies once per frame, on its first marked packet.
    bool m_resetDone = false;
    StageByteCounters m_bytes;
};
