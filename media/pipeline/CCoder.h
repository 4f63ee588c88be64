#pragma once
// Turns the packets of one media stream into decoded frames through a chain
// of stages built from the server's method string, e.g.
// "[I:[640,480,1,3]][ZD:1]": each bracketed block is one pipeline step, and
// the outputs of a step are the inputs of the next. Work inside the coder
// runs through a small queue, so a stage's output travels to the next step at
// once and end-of-frame and bandwidth requests ripple through in order.
//
// Threading: Setup, Code, EndFrame and the stage queries run on the one
// thread that owns the coder. The statistics readers (PrintStats,
// GetAverageCodeTime, GetMaxCodeTime, ResetStats, the Get...Stat accessors and
// GetFPSStats) may be called from any other thread while it codes; they must
// not overlap Setup or destruction.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/RollingWindow.h"
#include "core/os/osa_time.h"
#include "media/pipeline/CCoderStage.h"
#include "media/pipeline/FPSStats.h"
#include "core/os/MonotonicTimeProvider.h"

class CCoder;
class CCoderStagePipeline;
class CCritSect;
class CDataBuffer;
class CPipelineStep;

// What CCoder::Code and CCoder::EndFrame answer.
enum CoderResult : int {
    CR_ERROR = 0,       // a stage failed; the queue was emptied
    CR_READY = 2,       // a frame is complete in the last step's output
    CR_MOREDATA = 4,    // input taken, no frame complete yet
    CR_CORRUPTION = 5,  // a stage reported corrupt input; the queue was emptied
    CR_DROPPED = 6,     // a stage dropped the input; the queue was emptied
};

const char* GetCoderResultName(int result);

struct StageTableEntry {
    uint32_t type;
    const char* name;
    uint32_t flags;  // STAGE_FLAG_...
};

// Told of each output a stage reports; nothing in the client installs one.
class CCoderOutputListener {
public:
    virtual ~CCoderOutputListener() = default;
    virtual bool OnCoderOutput(CCoder* coder, CDataBuffer* buffer, bool mark) = 0;
};

// Reads one delimited block at *cursor: "(", "<", "[" or "{" up to its
// matching closer (nesting of the same pair only). On success the text
// between goes to out and the cursor moves past the closer; otherwise false
// with the cursor unmoved.
bool ReadDelimited(const char** cursor, std::string* out);

class CCoder {
public:
    // A queued unit of work; modes below.
    struct WorkItem {
        int32_t mode;
        int32_t step;
        int32_t instance;
        int32_t input;  // position among the instance's inputs
        int32_t count;  // always 1
        int32_t flags;  // CF_...
    };
    enum : int32_t {
        WORK_CODE = 0,
        WORK_END_FRAME = 1,
        WORK_BANDWIDTH_UP = 2,
        WORK_BANDWIDTH_DOWN = 3,
    };

    CCoder();
    virtual ~CCoder();
    CCoder(const CCoder&) = delete;
    CCoder& operator=(const CCoder&) = delete;

    // Builds the pipeline; a failed set-up leaves no pipeline.
    bool Setup(std::string_view method);
    // Runs one input through the pipeline. instance names a stage instance
    // of step 0; flags may carry CF_RESET.
    int Code(int instance, CDataBuffer* buffer, uint32_t flags);
    // Closes the frame.
    int EndFrame();
    // The first output of the last step, owned by the coder; null when none.
    CDataBuffer* GetOutputBuffer() const;
    bool WantsWholeFrame() const;
    bool AcceptsPartialFrame() const;
    bool PreventsSharing() const;
    // The method string of the encoder matching this decoder.
    std::string GetEncoderDescription() const;

    // Appends the "Coder statistics" text.
    virtual void PrintStats(std::vector<std::string>& lines);
    // Clears frames coded, byte totals, maxima, the stopwatch and both
    // windows; the frame-rate counter keeps its history.
    void ResetStats();
    // Milliseconds per coded frame; 0 before any frame.
    double GetAverageCodeTime() const;
    double GetMaxCodeTime() const;
    uint32_t GetFramesCoded() const;
    uint64_t GetTotalBytesIn() const;
    uint64_t GetTotalBytesOut() const;
    uint64_t GetMaxFrameBytesIn() const;
    uint64_t GetMaxFrameBytesOut() const;
    // STATS_VALUE of the per-frame byte windows (last 200 frames).
    float GetBytesInStat(uint32_t kind) const;
    float GetBytesOutStat(uint32_t kind) const;
    const FPSStats& GetFPSStats() const { return m_fps; }

    // Negative periods mean 1000 ms, a negative threshold 0.05.
    void SetAdaptiveBandwidth(int measurePeriodMs, int minIncreasePeriodMs, float packetLossThreshold);
    // 1 up, 2 down: queued at the front for every instance of step 0.
    void RequestBandwidthChange(int direction);
    // What CPipelineStep::ReportOutput does for a stage.
    bool ReportStageOutput(CDataBuffer* buffer, bool mark);

    virtual std::unique_ptr<CCoderStage> CreateStage(int mediaType, uint32_t type, const std::string& parameters,
                                                     uint32_t flags) = 0;
    // Callers stay below GetStageTableCount.
    virtual const StageTableEntry& GetStageTableEntry(int index) const = 0;
    virtual int GetStageTableCount() const = 0;

    void SetMediaType(int mediaType) { m_mediaType = mediaType; }
    int GetMediaType() const { return m_mediaType; }
    void SetStreamId(int streamId) { m_streamId = streamId; }
    int GetStreamId() const { return m_streamId; }
    uint16_t GetFrameCounter() const { return m_frameCounter; }
    void SetFrameCounter(uint16_t value) { m_frameCounter = value; }
    uint16_t GetSecondNumber() const { return m_secondNumber; }
    // 1 when the engine hands this coder to another stream; EndFrame moves it on.
    void SetRestartState(int state) { m_restartState = state; }
    int GetRestartState() const { return m_restartState; }
    void SetOutputListener(CCoderOutputListener* listener) { m_outputListener = listener; }
    // What the session writes before coding a frame: its number, the
    // sender's time stamp and when its first packet arrived.
    void SetCurrentFrameNumber(uint32_t frame) { m_currentFrameNumber = frame; }
    uint32_t GetCurrentFrameNumber() const { return m_currentFrameNumber; }
    void SetCurrentTimeStamp(uint16_t stamp) { m_currentTimeStamp = stamp; }
    uint16_t GetCurrentTimeStamp() const { return m_currentTimeStamp; }
    void SetCurrentReceiveTime(uint32_t ms) { m_currentReceiveTime = ms; }
    uint32_t GetCurrentReceiveTime() const { return m_currentReceiveTime; }
    const std::string& GetMethod() const { return m_method; }
    const CCoderStagePipeline* GetPipeline() const { return m_pipeline.get(); }

    // The clock of the adaptive-bandwidth check and of the frame-rate
    // counter; null restores the monotonic clock. Set before coding.
    void SetTimeProvider(OSATimeProvider* provider);

protected:
    // What EndFrame advances for a frame in which a stage reported output.
    void AdvanceFrameCounter();
    // What EndFrame records for a frame that had input: frames coded, totals,
    // maxima, the byte windows and the frame-rate counter; then the frame's
    // byte counts restart at 0.
    void RecordFrameStatistics();

private:
    // Double-ended ring of work items that keeps its storage, so a warmed-up
    // coder queues without allocating.
    class WorkQueue {
    public:
        bool Empty() const { return m_count == 0; }
        void PushBack(const WorkItem& item);
        void PushFront(const WorkItem& item);
        bool PopFront(WorkItem* item);
        void Clear() { m_head = m_count = 0; }

    private:
        void Grow();
        std::vector<WorkItem> m_items;
        size_t m_head = 0;
        size_t m_count = 0;
    };

    void DeletePipeline();
    bool CreateStep(int index, const StageTableEntry& entry, const std::string& parameters);
    bool CreateStageInstance(CPipelineStep* step, int instance, int firstInput, int inputCount,
                             const StageTableEntry& entry, const std::string& parameters);
    int RunQueue(CDataBuffer* input);
    // Ends any view of the caller's buffer the first step left; false when
    // its bytes could not be kept.
    bool EndInputViews();
    void PropagateSolidColour(const WorkItem& item, CDataBuffer* const* inputs, int inputCount,
                              CDataBuffer* const* outputs, int outputCount);
    void PushBack(const WorkItem& item);
    void PushFront(const WorkItem& item);
    bool PopFront(WorkItem* item);
    void ClearQueue();
    void StartTiming();
    void StopTiming();

    std::string m_method;
    int m_mediaType = 0;
    int m_streamId = 0;
    uint16_t m_frameCounter = 1;  // 1..65535, never 0
    uint16_t m_secondNumber = 0;
    bool m_frameReported = false;
    int m_restartState = 0;
    uint32_t m_currentFrameNumber = 0;
    uint16_t m_currentTimeStamp = 0;
    uint32_t m_currentReceiveTime = 0;
    CCoderOutputListener* m_outputListener = nullptr;

    MonotonicTimeProvider m_monotonic;
    OSAOverridableTimeProvider m_timeProvider;

    // Adaptive bandwidth (idle unless a listener is installed).
    int m_measurePeriodMs = 1000;
    int m_minIncreasePeriodMs = 1000;
    float m_packetLossThreshold = 0.05f;
    uint64_t m_periodStartMs = 0;
    uint64_t m_lastIncreaseMs = 0;
    uint32_t m_periodReports = 0;
    uint32_t m_periodLosses = 0;

    // Bytes of the frame being coded: the coder's thread only.
    uint64_t m_frameBytesIn = 0;
    uint64_t m_frameBytesOut = 0;

    // Guarded by "CCoderStats": read by statistics on other threads.
    std::unique_ptr<CCritSect> m_statsLock;
    uint32_t m_framesCoded = 0;
    uint64_t m_totalBytesIn = 0;
    uint64_t m_totalBytesOut = 0;
    uint64_t m_maxFrameBytesIn = 0;
    uint64_t m_maxFrameBytesOut = 0;
    OSAStopwatch m_stopwatch;
    // Per-frame byte counts of the last 200 frames.
    RollingWindow<uint32_t, 200> m_bytesInWindow;
    RollingWindow<uint32_t, 200> m_bytesOutWindow;
    FPSStats m_fps;  // has its own lock

    std::unique_ptr<CCoderStagePipeline> m_pipeline;
    // Step 0's input array: the buffer handed to Code, null for EndFrame.
    CDataBuffer* m_step0Input[1] = {nullptr};

    std::unique_ptr<CCritSect> m_queueLock;  // "CCodeQueue": each push and pop, never across a stage call
    WorkQueue m_queue;
};
