#pragma once
// "ZD": raw deflate through zlib. One inflate stream runs across all packets
// and frames of the stream; it restarts when the sender marks a packet with
// CF_RESET and after a corrupt packet, so one bad packet does not end the
// stream. Output is a growing byte stream or a picture filled in place.
#include <cstddef>
#include <memory>

#include "media/pipeline/CCoderStage.h"
#include "media/stages/CCoderStageDecFramed.h"

struct z_stream_s;

class CCoderStageDecZlib : public CCoderStage {
public:
    CCoderStageDecZlib();
    ~CCoderStageDecZlib() override;

    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override { return CreateBufferForMediaType(); }
    // The output data format (1-6); also opens the inflate stream.
    bool Configure(const std::string& parameters) override;
    std::string GetEncoderDescription() const override { return "[ZE:1]"; }
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    uint32_t Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                  CDataBuffer* const* outputs) override;
    uint32_t EndFrame(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                      CDataBuffer* const* outputs) override;
    bool PrintStats(std::vector<std::string>& lines) override;

    // A byte-stream frame never decodes past this, as the framed stages cap
    // theirs: a deflate bomb is corruption (0x20), not gigabytes.
    static constexpr size_t kMaxStreamBytes = static_cast<size_t>(CCoderStageDecFramed::kMaxDecodedBytes);
    // Tests lower the cap to reach it quickly.
    void SetMaxStreamBytes(size_t bytes) { m_maxStreamBytes = bytes; }

private:
    void RestartStream();

    std::unique_ptr<z_stream_s> m_stream;
    bool m_streamOpen = false;
    int m_dataFormat = 0;
    // Where the picture of the current frame continues.
    bool m_frameStarted = false;
    size_t m_pictureOffset = 0;
    // A sender's reset applies once per frame, on its first marked packet.
    bool m_resetDone = false;
    size_t m_maxStreamBytes = kMaxStreamBytes;
    StageByteCounters m_bytes;
};
