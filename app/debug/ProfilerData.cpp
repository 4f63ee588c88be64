/*
 * Keeps the figures of recent frames in two parallel rings, one of frame values and one of times,
 * and moves them to and from recording files. Start sizes the rings; until that or a load has
 * filled them, Sample and SaveRecording do nothing. Sample advances the write index and fills that
 * slot in both rings. SaveRecording puts the slots behind a 16-byte header, and LoadRecordingBytes
 * checks such bytes before swapping them in. The date that RecordingFileName puts in a name is
 * what DeleteOldRecordings reads back through ParseRecordingDate.
 */
#include "app/debug/ProfilerData.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/log/CGLog.h"
#include "session/client/CCGEngineClient.h"

namespace fs = std::filesystem;

namespace {

// Lowest byte first whatever the machine's own order, so 321 goes out as the bytes 41 01 00 00 in
// hex.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        out.push_back(static_cast<uint8_t>(value >> (8 * b)));
}

// The reverse of PutU32; the caller must have four bytes at the pointer.
uint32_t GetU32(const uint8_t* in)
{
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One field of the date: 1 to 4 decimal digits.
bool ParseField(const std::string& text, int* value)
{
    // The limit of four digits also keeps the sum below far from overflowing an int.
    if (text.empty() || text.size() > 4)
        return false;
    int result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

}  // namespace

uint32_t ProfilerTruncate(float value)
{
    // Written as a negation so that NaN, which compares false with everything, gives 0 as well.
    if (!(value > 0.0f))
        return 0;
    // 4294967040 is the largest float below 2^32; converting a float beyond the range of uint32_t
    // would be undefined.
    if (value >= 4294967040.0f)
        return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

ProfilerStats ReadProfilerStats(CCGEngineClient& client)
{
    ProfilerStats s;
    s.protocol = client.GetConnectionProtocol() == 1 ? 1 : 0;
    // Adding a half rounds to the nearest whole rate, so 59.6 becomes 60; the other float figures
    // are cut down instead.
    s.decodeFps = ProfilerTruncate(client.GetAverageDecodeFPS() + 0.5f);
    s.packetsLost = client.GetPacketsLostTotal();
    // Scaled to percent before the fraction is cut, so 0.5 is stored as 50 and not as 0.
    s.efficiency = ProfilerTruncate(client.GetVideoEfficiencyStat(3) * 100.0f);
    s.efficiencyMin = ProfilerTruncate(client.GetVideoEfficiencyStat(5) * 100.0f);
    s.efficiencyMax = ProfilerTruncate(client.GetVideoEfficiencyStat(6) * 100.0f);
    s.burstiness = ProfilerTruncate(client.GetBurstinessStat(2));
    s.ping = ProfilerTruncate(client.GetAveragePing());
    s.displayFps = ProfilerTruncate(client.GetDisplayFPSStat(2));
    s.displayFpsMin = ProfilerTruncate(client.GetDisplayFPSStat(5));
    s.displayFpsMax = ProfilerTruncate(client.GetDisplayFPSStat(6));
    s.inputLag = ProfilerTruncate(client.GetInputLagStat(2));
    s.videoLag = ProfilerTruncate(client.GetVideoLagStat(2));
    s.sinceInput = client.GetTimeSinceLastInput();
    return s;
}

// With the write index at 0 the first sample goes to slot 1, and slot 0 stays zero until the ring
// wraps. The recording name is left as it was.
void ProfilerData::Start(uint64_t nowMs)
{
    m_frames.assign(size_t{kProfilerRingFrames} * kProfilerFrameValues, 0);
    m_times.assign(kProfilerRingFrames, 0);
    m_count = kProfilerRingFrames;
    m_write = 0;
    m_viewEnd = 0;
    m_counter = 0;
    m_startMs = nowMs;
    m_loaded = false;
}

// The empty frame ring is what Started, Sample and SaveRecording test, so they behave as they did
// before Start.
void ProfilerData::Clear()
{
    m_frames.clear();
    m_times.clear();
    m_count = kProfilerRingFrames;
    m_write = 0;
    m_viewEnd = 0;
    m_counter = 0;
    m_loaded = false;
}

int ProfilerData::Sample(const int* stage, int count, const ProfilerStats* stats, uint64_t nowMs)
{
    if (m_frames.empty() || m_count == 0)
        return -1;
    // The slot after the newest one, wrapping at the ring's size: with 1800 slots, 1799 is
    // followed by 0.
    const uint32_t i = (m_write + 1) % m_count;
    uint32_t* frame = &m_frames[size_t{i} * kProfilerFrameValues];
    // A negative count copies nothing and a long vector cannot run into the next slot. Slots past
    // a short count keep what the ring held there.
    const int copied = std::clamp(count, 0, static_cast<int>(kProfilerFrameValues));
    for (int k = 0; k < copied; ++k)
        frame[k] = static_cast<uint32_t>(stage[k]);
    // Done after the copy, so these figures replace stage values in the same slots. Slots 25 and
    // 26 are not written in this branch and keep what the copy or the previous lap left.
    if (stats) {
        frame[17] = stats->protocol;
        frame[18] = stats->decodeFps;
        frame[19] = stats->packetsLost;
        frame[20] = stats->efficiency;
        frame[21] = stats->efficiencyMin;
        frame[22] = stats->efficiencyMax;
        frame[23] = stats->burstiness;
        frame[24] = stats->ping;
        frame[27] = stats->displayFps;
        frame[28] = stats->displayFpsMin;
        frame[29] = stats->displayFpsMax;
        frame[30] = stats->inputLag;
        frame[31] = stats->videoLag;
        frame[32] = stats->sinceInput;
    } else {
        for (uint32_t k = 17; k < kProfilerFrameValues; ++k)
            frame[k] = 0;
    }
    // Subtracted in 64 bits and then cut to 32, which is enough for about 49 days since Start.
    m_times[i] = static_cast<uint32_t>(nowMs - m_startMs);
    m_write = i;
    return static_cast<int>(i);
}

// One unsuitable character replaces the whole name instead of being dropped: "a/b" becomes
// "session", so an id cannot add a path separator. Refusing '_' also lets ListRecordings take the
// text before the first '_' as the name.
std::string ProfilerData::CleanRecordingName(const std::string& sessionId)
{
    if (sessionId.empty() || sessionId.size() > kProfilerMaxNameLength)
        return "session";
    for (char c : sessionId) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok)
            return "session";
    }
    return sessionId;
}

std::string ProfilerData::RecordingFileName(const std::string& name, const struct tm& date)
{
    char dateText[64];
    // tm counts months from 0 and years from 1900, so name "abc" on 5 March 2024 gives
    // "abc_05_03_2024_64.profile.bin". The last number, the day of the year from 0, is there for
    // the age test in DeleteOldRecordings.
    std::snprintf(dateText, sizeof(dateText), "_%02d_%02d_%d_%d", date.tm_mday, date.tm_mon + 1,
                  date.tm_year + 1900, date.tm_yday);
    return CleanRecordingName(name) + dateText + kProfilerSuffix;
}

std::string ProfilerData::SaveRecording(const std::string& folder, const struct tm& date)
{
    if (m_loaded || m_frames.empty())
        return {};
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += RecordingFileName(m_recordingName, date);

    // The loader refuses fewer than 321 frames, so a short session is raised to that; slots never
    // sampled go out as the zeros from Start.
    if (m_write < kProfilerMinFrames)
        m_write = kProfilerMinFrames;
    const uint32_t frames = std::min(m_write, m_count);
    std::vector<uint8_t> bytes;
    bytes.reserve(kProfilerHeaderBytes + size_t{frames} * (kProfilerFrameValues + 1) * 4);
    PutU32(bytes, kProfilerMagic);
    PutU32(bytes, kProfilerVersion);
    // The two lengths in bytes: 321 frames give 42372 for the values and 1284 for the times.
    PutU32(bytes, frames * kProfilerFrameValues * 4);
    PutU32(bytes, frames * 4);
    for (size_t k = 0; k < size_t{frames} * kProfilerFrameValues; ++k)
        PutU32(bytes, m_frames[k]);
    for (uint32_t k = 0; k < frames; ++k)
        PutU32(bytes, m_times[k]);

    // Written aside and renamed, so a reader never finds half a recording.
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return {};
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes the buffered tail, so a full disk may only show here; the result counts as
    // much as that of the write.
    const bool closed = std::fclose(file) == 0;
    std::error_code error;
    if (!written || !closed) {
        fs::remove(temporary, error);
        return {};
    }
    // Replaces an existing file of the same name, so a second save under one name and date leaves
    // only the later recording.
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return {};
    }
    return path;
}

bool ProfilerData::LoadRecordingBytes(const uint8_t* data, size_t size, std::string* why)
{
    auto refuse = [why](const char* reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Has to come first, since the header reads below take 16 bytes.
    if (size < kProfilerHeaderBytes)
        return refuse("shorter than its header");
    if (size > kProfilerMaxFileBytes)
        return refuse("larger than any recording");
    const uint32_t magic = GetU32(data), version = GetU32(data + 4);
    const uint32_t l1 = GetU32(data + 8), l2 = GetU32(data + 12);
    if (magic != kProfilerMagic)
        return refuse("not a recording");
    if (version != kProfilerVersion)
        return refuse("unknown version");
    if (l1 % (kProfilerFrameValues * 4) != 0)
        return refuse("frame data is not whole frames");
    const uint32_t frames = l1 / (kProfilerFrameValues * 4);
    // Bounds the allocation below and keeps frames * 4 within 32 bits.
    if (frames < kProfilerMinFrames || frames > kProfilerRingFrames)
        return refuse("frame count out of range");
    if (l2 != frames * 4)
        return refuse("time data does not match the frames");
    // Exact equality, so neither a cut file nor trailing bytes pass; the sum is made in size_t.
    if (kProfilerHeaderBytes + size_t{l1} + l2 != size)
        return refuse("lengths do not match the file");

    // Filled as locals and moved into the members only at the end, after the last check.
    std::vector<uint32_t> frameRing(size_t{frames} * kProfilerFrameValues), timeRing(frames);
    const uint8_t* in = data + kProfilerHeaderBytes;
    for (auto& value : frameRing) {
        value = GetU32(in);
        in += 4;
    }
    for (auto& value : timeRing) {
        value = GetU32(in);
        in += 4;
    }
    m_frames = std::move(frameRing);
    m_times = std::move(timeRing);
    m_loaded = true;
    m_count = frames;
    // The newest frame is the last one in the file, and the view starts out ending there.
    m_write = m_viewEnd = frames - 1;
    return true;
}

bool ProfilerData::LoadRecording(const std::string& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    std::string why;
    if (error) {
        why = "cannot be read";
    } else if (size > kProfilerMaxFileBytes) {
        // Tested before the buffer is allocated, so the size on disk cannot demand more memory
        // than a full ring needs.
        why = "larger than any recording";
    } else {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            why = "cannot be opened";
        } else {
            const size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
            if (read != bytes.size())
                why = "cannot be read";
            else if (LoadRecordingBytes(bytes.data(), bytes.size(), &why))
                return true;
        }
    }
    CGLog(3, "Profiler recording %s refused: %s", path.c_str(), why.c_str());
    return false;
}

bool ProfilerData::ParseRecordingDate(const std::string& fileName, int* day, int* month, int* year, int* yday)
{
    if (!EndsWith(fileName, kProfilerSuffix))
        return false;
    std::string stem = fileName.substr(0, fileName.size() - std::string(kProfilerSuffix).size());
    // The four numbers are read from the end: the name before them may hold "_".
    int* fields[4] = {yday, year, month, day};
    // For "abc_05_03_2024_64" the passes take 64, 2024, 3 and 5, each cutting the stem at its last
    // '_', and leave "abc". Outputs already parsed stay written when a later field fails.
    for (int* field : fields) {
        const size_t cut = stem.rfind('_');
        if (cut == std::string::npos || !ParseField(stem.substr(cut + 1), field))
            return false;
        stem.resize(cut);
    }
    return !stem.empty();
}

int ProfilerData::DeleteOldRecordings(const std::string& folder, const struct tm& today)
{
    const int thisYear = today.tm_year + 1900, thisDay = today.tm_yday;
    // Collected first and removed after the loop, so the folder does not change while it is being
    // walked.
    std::vector<fs::path> old;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        int day = 0, month = 0, year = 0, yday = 0;
        if (!it->is_regular_file(error) || !ParseRecordingDate(name, &day, &month, &year, &yday))
            continue;
        // This year's day 64 goes from day 72 on. The day numbers of two years cannot be compared
        // directly, so files of earlier years wait until day 8, which is 9 January.
        if ((year == thisYear && yday + 7 < thisDay) || (year < thisYear && thisDay > 7))
            old.push_back(it->path());
    }
    int removed = 0;
    for (const auto& path : old)
        if (fs::remove(path, error))
            ++removed;
    return removed;
}

std::vector<ProfilerRecording> ProfilerData::ListRecordings(const std::string& folder)
{
    struct Found {
        fs::file_time_type time;
        ProfilerRecording recording;
    };
    std::vector<Found> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!EndsWith(name, kProfilerSuffix) || !it->is_regular_file(error))
            continue;
        std::string label = name.substr(0, name.size() - std::string(kProfilerSuffix).size());
        // Drops the day of the year, which is of no use to a reader: "abc_05_03_2024_64" is listed
        // as "abc_05_03_2024".
        const size_t last = label.rfind('_');
        if (last != std::string::npos)
            label.resize(last);
        const std::string shortName = label.substr(0, label.find('_'));
        std::error_code timeError;
        // If the time cannot be read, the library returns its minimum, which sorts the file last.
        found.push_back({it->last_write_time(timeError), {it->path().string(), label, shortName}});
    }
    // Equal times fall back to the path, so the order does not depend on how the folder is walked.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.time != b.time ? a.time > b.time : a.recording.path < b.recording.path;
    });
    std::vector<ProfilerRecording> list;
    for (size_t k = 0; k < found.size() && k < kProfilerMaxListed; ++k)
        list.push_back(std::move(found[k].recording));
    return list;
}
