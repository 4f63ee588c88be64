#pragma once
// The stage contract: one object per stage instance of a pipeline step,
// turning input buffers into output buffers. Stages are called on the coder's
// thread only; their byte counters may be read from another thread through
// PrintStats.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/buffers/CDataBuffer.h"

class CDataBufferInfo;
class CPipelineStep;

// Media types of a stream (and of the stages built for it).
enum : int {
    CG_MEDIA_AUDIO = 1,
    CG_MEDIA_VIDEO = 2,
};

// Work-item flags, handed to stages as their flags argument.
enum : uint32_t {
    CF_FINAL = 0x01,    // the input is the last part of its frame
    CF_RESTART = 0x02,  // the coder was handed to another stream
    CF_RESET = 0x04,    // the sender restarted its state with this packet
};

// Stage results; only 0x02, 0x82, 0x08, 0x88, 0x84, 0x20 and 0x40 are valid.
enum : uint32_t {
    SR_ERROR = 0x00,
    SR_READY = 0x02,       // frame complete
    SR_AGAIN = 0x04,       // call again with the same input
    SR_MOREDATA = 0x08,    // more input needed
    SR_CORRUPTION = 0x20,  // only alone
    SR_DROPPED = 0x40,     // only alone
    SR_OUTPUT = 0x80,      // data was put in the outputs
};

// Stage flags from the stage table.
enum : uint32_t {
    STAGE_FLAG_COMBINATION = 0x01,      // one instance takes all outputs of the previous step
    STAGE_FLAG_SELECTED_OUTPUT = 0x20,  // forward only the selected output
};

class CCoderStage {
public:
    CCoderStage();
    virtual ~CCoderStage();
    CCoderStage(const CCoderStage&) = delete;
    CCoderStage& operator=(const CCoderStage&) = delete;

    // A buffer of the stage's output kind.
    virtual std::unique_ptr<CDataBuffer> CreateOutputBuffer() = 0;
    // Reads the method-string parameters; false refuses the stage.
    virtual bool Configure(const std::string& parameters);
    // The matching encoder's method block; empty when there is none.
    virtual std::string GetEncoderDescription() const;
    // Keeps copies of the input formats and, by default, one output per input
    // in the same format.
    virtual bool SetInputFormat(int count, const CDataBufferInfo* const* formats);
    // New copies of the output formats, in output order.
    virtual std::vector<std::unique_ptr<CDataBufferInfo>> GetOutputFormats() const;
    // inputs points at the instance's first input (for step 0 a one-element
    // array, whose entry is null during an end-of-frame run); outputs at its
    // first output, or null when the step has none.
    virtual uint32_t Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                          CDataBuffer* const* outputs) = 0;
    virtual uint32_t EndFrame(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                              CDataBuffer* const* outputs);
    // 1 up, 2 down; decoder stages ignore it.
    virtual void ChangeBandwidth(int direction);
    virtual bool PreventsSharing() const { return false; }
    virtual bool WantsWholeFrame() const { return true; }
    virtual bool AcceptsPartialFrame() const { return true; }
    // Appends the stage's statistics lines; false when it keeps none.
    virtual bool PrintStats(std::vector<std::string>& lines);

    void SetInstanceIndex(int index) { m_instanceIndex = index; }
    int GetInstanceIndex() const { return m_instanceIndex; }
    void SetStep(CPipelineStep* step) { m_step = step; }
    CPipelineStep* GetStep() const { return m_step; }
    void SetMediaType(int mediaType) { m_mediaType = mediaType; }
    int GetMediaType() const { return m_mediaType; }
    void SetStageFlags(uint32_t flags) { m_stageFlags = flags; }
    uint32_t GetStageFlags() const { return m_stageFlags; }
    int GetSelectedOutput() const { return m_selectedOutput; }
    int GetInputCount() const { return static_cast<int>(m_inputFormats.size()); }
    int GetOutputCount() const { return static_cast<int>(m_outputFormats.size()); }

protected:
    // A video buffer for a video stage, an audio buffer otherwise.
    std::unique_ptr<CDataBuffer> CreateBufferForMediaType() const;
    // Reads a leading decimal integer as a plain integer conversion does and
    // accepts 1-6, the data format an output is declared in.
    static bool ParseDataFormat(const std::string& text, int* format);
    // The base behaviour, then exactly one input, then the output's data
    // format (video or audio) set to dataFormat.
    bool SetSingleInputFormat(int count, const CDataBufferInfo* const* formats, int dataFormat);

    std::vector<std::unique_ptr<CDataBufferInfo>> m_inputFormats;
    std::vector<std::unique_ptr<CDataBufferInfo>> m_outputFormats;
    int m_selectedOutput = 0;

private:
    int m_instanceIndex = 0;
    CPipelineStep* m_step = nullptr;
    int m_mediaType = 0;
    uint32_t m_stageFlags = 0;
};

// Bytes in and out of a stage: written on the coder's thread, read by
// statistics on any thread.
class StageByteCounters {
public:
    void AddIn(uint64_t n) { m_in.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed); }
    void AddOut(uint64_t n) { m_out.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed); }
    uint32_t In() const { return m_in.load(std::memory_order_relaxed); }
    uint32_t Out() const { return m_out.load(std::memory_order_relaxed); }
    // "<label>: bytes in %lu, bytes out %lu, ratio %3.2f %%" with the ratio
    // 100 x numerator / denominator (0 when the denominator is 0), then an
    // empty line.
    void AppendLines(std::vector<std::string>& lines, const char* label, bool outOverIn) const;

private:
    std::atomic<uint32_t> m_in{0};
    std::atomic<uint32_t> m_out{0};
};
