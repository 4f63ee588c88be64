#pragma once
// The profiler's frame and time rings and its recording files. One frame is
// 33 unsigned values (the stage durations and the engine client's figures);
// the rings hold the last 1800 shown frames, or a recording read back from
// the writable folder. Recordings come from outside: the reader checks
// every header field against the file before it replaces the rings.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CCGEngineClient;

constexpr uint32_t kProfilerFrameValues = 33;
constexpr uint32_t kProfilerRingFrames = 1800;
constexpr uint32_t kProfilerMinFrames = 321;
constexpr uint32_t kProfilerMagic = 0x4F524253;
constexpr uint32_t kProfilerVersion = 1;
constexpr size_t kProfilerHeaderBytes = 16;
constexpr size_t kProfilerMaxFileBytes =
    kProfilerHeaderBytes + size_t{kProfilerRingFrames} * (kProfilerFrameValues * 4 + 4);
// The recording list shows the newest files only.
constexpr size_t kProfilerMaxListed = 20;
constexpr size_t kProfilerMaxNameLength = 64;
constexpr const char* kProfilerSuffix = ".profile.bin";

// The engine client's figures of one frame (slots 17-24 and 27-32).
struct ProfilerStats {
    uint32_t protocol = 0;
    uint32_t decodeFps = 0;
    uint32_t packetsLost = 0;
    uint32_t efficiency = 0, efficiencyMin = 0, efficiencyMax = 0;
    uint32_t burstiness = 0;
    uint32_t ping = 0;
    uint32_t displayFps = 0, displayFpsMin = 0, displayFpsMax = 0;
    uint32_t inputLag = 0;
    uint32_t videoLag = 0;
    uint32_t sinceInput = 0;
};
ProfilerStats ReadProfilerStats(CCGEngineClient& client);
// Truncation toward zero; negative and non-numbers are 0, huge values saturate.
uint32_t ProfilerTruncate(float value);

struct ProfilerRecording {
    std::string path;
    std::string label;      // the name and date, as the list shows it
    std::string shortName;  // the recording name (the session id)
};

class ProfilerData {
public:
    // Allocates empty rings: W = 0, view end 0, the start time now.
    void Start(uint64_t nowMs);
    bool Started() const { return !m_frames.empty(); }
    // Empties the rings and forgets a loaded recording.
    void Clear();

    // Writes the next slot from the stage vector (33 values at most) and the
    // statistics (null: slots 17-32 zero, 25 and 26 kept); the slot written,
    // or -1 before Start.
    int Sample(const int* stage, int count, const ProfilerStats* stats, uint64_t nowMs);

    // The file name of a recording of this name on this date.
    static std::string RecordingFileName(const std::string& name, const struct tm& date);
    // A session id as a file name: letters, digits and '-' only, at most 64,
    // else "session".
    static std::string CleanRecordingName(const std::string& sessionId);
    // Writes the ring into the folder (nothing while a recording is loaded);
    // the path written, or empty.
    std::string SaveRecording(const std::string& folder, const struct tm& date);
    // Replaces the rings with a recording; false (rings untouched, a log
    // line) for a file that is missing, too large or does not match its header.
    bool LoadRecording(const std::string& path);
    bool LoadRecordingBytes(const uint8_t* data, size_t size, std::string* why);
    // Removes recordings more than a week old; the number removed.
    static int DeleteOldRecordings(const std::string& folder, const struct tm& today);
    // Reads "name_DD_MM_YYYY_YDAY.profile.bin": false for any other name.
    static bool ParseRecordingDate(const std::string& fileName, int* day, int* month, int* year, int* yday);
    // The recordings in the folder, newest first, at most 20.
    static std::vector<ProfilerRecording> ListRecordings(const std::string& folder);

    const uint32_t* Frame(uint32_t slot) const { return &m_frames[size_t{slot} * kProfilerFrameValues]; }
    uint32_t Time(uint32_t slot) const { return m_times[slot]; }
    uint32_t FrameCount() const { return m_count; }
    uint32_t WriteIndex() const { return m_write; }
    bool Loaded() const { return m_loaded; }
    const std::vector<uint32_t>& Frames() const { return m_frames; }
    const std::vector<uint32_t>& Times() const { return m_times; }

    uint32_t m_viewEnd = 0;
    uint32_t m_counter = 0;
    std::string m_recordingName;

private:
    std::vector<uint32_t> m_frames;
    std::vector<uint32_t> m_times;
    uint32_t m_count = kProfilerRingFrames;
    uint32_t m_write = 0;
    uint64_t m_startMs = 0;
    bool m_loaded = false;
};
