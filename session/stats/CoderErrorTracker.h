#pragma once
// Which of the last 32 video frames decoded and which were in error or
// missing, for the frame reports the client sends the server. Frame numbers
// are the stream's u16 numbers, 1..65535 and then 1 again (0 is not used).
//
// Threading: no lock of its own; every caller holds the RTP client
// session's lock.
#include <cstdint>

#pragma pack(push, 1)
// Payload of CG_PACKET_FRAME_REPORT (little-endian).
struct CGFrameReportPayload {
    uint32_t lastFrame;     // newest frame the history covers
    uint32_t history;       // bit i: frame (lastFrame - i) decoded
    uint8_t streamNumber;   // the tracker's trailer until the sender sets it
};
#pragma pack(pop)
static_assert(sizeof(CGFrameReportPayload) == 9);

constexpr uint32_t kCoderTrackerNoFrame = 0xFFFFFFFFu;

class CoderErrorTracker {
public:
    // Moves the history forward to frame; frames skipped count as missing.
    // False (nothing changes) for an old or repeated frame and for frame 0
    // once a frame has been seen.
    bool AdvanceTo(uint16_t frame);
    void ReportFrameOK(uint16_t frame);
    void ReportFrameError(uint16_t frame);
    CGFrameReportPayload GetReport() const;

    uint16_t GetLastReported() const { return m_lastReported; }
    void SetLastReported(uint16_t frame) { m_lastReported = frame; }
    uint32_t GetLastFrame() const { return m_lastFrame; }
    uint32_t GetHistory() const { return m_history; }

private:
    uint16_t m_lastReported = 0;
    uint32_t m_lastFrame = kCoderTrackerNoFrame;
    uint32_t m_history = 0xFFFFFFFFu;
    uint8_t m_trailer = 0;
};

// True when other lies so far below reference that the numbering must have
// wrapped: reference at least 20000 and other below reference - 20000.
bool IsFrameNumberWrapped(uint16_t reference, uint16_t other);
