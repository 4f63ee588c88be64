#pragma once
// "DRD": rebuilds a picture from a byte stream of run controls: literal
// pixels, runs copied from the picture being built or from one of up to nine
// previous pictures at a fixed, row-relative or table-given offset, and
// seeks. The method-string parameters define the run vocabulary (see
// CDiffRLEparameters). Pixels a frame does not write keep the previous
// frame's content; each ended frame becomes the newest reference.
//
// A control split across packets is carried (at most 8 bytes) into the next
// packet of the frame. A frame that ends incomplete drops its carry and any
// unfinished run, so the next frame starts on a control boundary.
#include <cstdint>
#include <memory>

#include "media/pipeline/CCoderStage.h"

class CDiffDesequencer;
class CDiffRLEparameters;
class CLastDataStore;

class CCoderStageDecDiff : public CCoderStage {
public:
    static constexpr size_t kMaxCarry = 8;

    CCoderStageDecDiff();
    ~CCoderStageDecDiff() override;

    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override;
    bool Configure(const std::string& parameters) override;
    std::string GetEncoderDescription() const override;
    // One byte-stream input of pixel format 1, 2, 4 or 5; the output is that
    // picture.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    uint32_t Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                  CDataBuffer* const* outputs) override;
    uint32_t EndFrame(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                      CDataBuffer* const* outputs) override;
    bool PrintStats(std::vector<std::string>& lines) override;

    const CDiffRLEparameters& GetParameters() const { return *m_params; }
    const CLastDataStore& GetReferences() const { return *m_references; }
    size_t GetCarryLength() const { return m_carryLength; }

private:
    bool CreateDesequencer(int pixelFormat, int regionWidth, size_t pixels);
    int Decode(const uint8_t** cursor, size_t* left, uint8_t* output);
    // Drops what a frame left unfinished: the carry and a pending run.
    void DropPartialState();
    uint32_t Fail(CDataBuffer* input, uint32_t result);

    std::unique_ptr<CDiffRLEparameters> m_params;
    std::unique_ptr<CLastDataStore> m_references;
    std::unique_ptr<CDiffDesequencer> m_desequencer;
    size_t m_pictureBytes = 0;
    // Where the frame's picture continues: bytes from the start, bytes after.
    bool m_frameStarted = false;
    size_t m_position = 0;
    size_t m_outputLeft = 0;
    uint8_t m_carry[kMaxCarry] = {};
    size_t m_carryLength = 0;
    // A sender's reset applies once per frame, on its first marked packet.
    bool m_resetDone = false;
};
