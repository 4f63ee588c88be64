// The profiler's rings and recording files: sampling, saving, loading back
// (and refusing what does not match its header), old-recording deletion and
// the recording list, in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/debug/ProfilerData.h"

namespace fs = std::filesystem;

namespace {

// Builds the date with the offsets struct tm uses: years from 1900, months from 0. The day of the
// year is taken as given and not worked out from the date.
struct tm Date(int year, int month, int day, int yday)
{
    struct tm date {};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_yday = yday;
    return date;
}

// Reads the whole file as raw bytes; a file that can't be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads a little-endian value byte by byte, whatever the byte order of the machine. Each byte is
// widened before the shift, because as a signed int a high byte moved by 24 could reach the sign
// bit.
uint32_t U32(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 | uint32_t{bytes[offset + 2]} << 16 |
           uint32_t{bytes[offset + 3]} << 24;
}

// The reverse of U32, writing the lowest byte first.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        bytes[offset + b] = static_cast<uint8_t>(value >> (8 * b));
}

// Samples frame k with stage values k * 100 + slot.
void SampleFrames(ProfilerData& data, int first, int last, const ProfilerStats* stats)
{
    // Frame 3 gets 305 in slot 5 and the time 1000 + 3 * 16 = 1048, so a value found in a file
    // names the frame and slot it came from.
    for (int k = first; k <= last; ++k) {
        std::vector<int> stage(33);
        for (int s = 0; s < 33; ++s)
            stage[s] = k * 100 + s;
        data.Sample(stage.data(), 33, stats, 1000 + static_cast<uint64_t>(k) * 16);
    }
}

// The trailing underscore keeps the fixture's name apart from the class under test, which would
// otherwise be ambiguous here.
class ProfilerData_ : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so it needs a writable array, and the folder
        // name is copied only after the call.
        char pattern[] = "/tmp/qv_profiler_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Writes a valid recording of 100 sampled frames and returns its path, as the starting point
    // for the loading tests.
    std::string SavedGood()
    {
        ProfilerData data;
        data.Start(1000);
        SampleFrames(data, 1, 100, nullptr);
        data.m_recordingName = "good";
        return data.SaveRecording(folder, Date(2026, 12, 13, 346));
    }

    std::string folder;
};

}  // namespace

TEST_F(ProfilerData_, HundredFramesSaveAsThe321FrameMinimumWithZerosAfterTheLast)
{
    ProfilerData data;
    data.Start(1000);
    SampleFrames(data, 1, 100, nullptr);
    data.m_recordingName = "abc-123";
    const std::string path = data.SaveRecording(folder, Date(2026, 12, 13, 346));
    EXPECT_EQ(path, folder + "/abc-123_13_12_2026_346.profile.bin");

    const auto bytes = ReadAll(path);
    // A header of 16 bytes, then 321 frames of 33 values of 4 bytes (42372), then 321 times of 4
    // bytes (1284). The header repeats both lengths at offsets 8 and 12.
    ASSERT_EQ(bytes.size(), 16u + 42372u + 1284u);
    EXPECT_EQ(bytes[0], 0x53);
    EXPECT_EQ(bytes[3], 0x4F);
    EXPECT_EQ(U32(bytes, 4), 1u);
    EXPECT_EQ(U32(bytes, 8), 42372u);
    EXPECT_EQ(U32(bytes, 12), 1284u);
    // Skips the header and finds a value by frame and slot, with 33 slots to a frame.
    auto value = [&](int frame, int slot) { return U32(bytes, 16 + (size_t(frame) * 33 + slot) * 4); };
    EXPECT_EQ(value(0, 1), 0u);  // slot 0 is the empty frame before the first sample
    EXPECT_EQ(value(1, 1), 101u);
    EXPECT_EQ(value(100, 16), 10016u);
    EXPECT_EQ(value(100, 17), 0u);  // no engine client: its slots are zero
    EXPECT_EQ(value(101, 1), 0u);
    EXPECT_EQ(value(320, 32), 0u);
    EXPECT_EQ(U32(bytes, 16 + 42372 + 100 * 4), 1600u);  // time of frame 100 since the start
    // Nothing with the temporary ending may be left beside the finished recording.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(ProfilerData_, AWrappedRingSavesItsSlotsFromZero)
{
    ProfilerData data;
    data.Start(0);
    // The ring has 1800 slots, so 1900 samples go round once and end at slot 100.
    SampleFrames(data, 1, 1900, nullptr);
    EXPECT_EQ(data.WriteIndex(), 100u);
    const auto bytes = ReadAll(data.SaveRecording(folder, Date(2026, 1, 2, 1)));
    ASSERT_EQ(bytes.size(), 16u + 321u * 136u);
    // Slot 100 was overwritten by frame 1900 (1900 * 100 + 1), while slot 200 still holds frame
    // 200. The file keeps the order of the slots, not the order in time.
    EXPECT_EQ(U32(bytes, 16 + (size_t(100) * 33 + 1) * 4), 190001u);  // the newest lap
    EXPECT_EQ(U32(bytes, 16 + (size_t(200) * 33 + 1) * 4), 20001u);   // the lap before
}

TEST_F(ProfilerData_, StatisticsFillTheirSlotsAndTheStageVectorIsCappedAt33)
{
    ProfilerData data;
    data.Start(0);
    ProfilerStats stats;
    stats.protocol = 1;
    stats.decodeFps = 60;
    stats.ping = 35;
    stats.sinceInput = 900;
    // Seven values more than a frame holds; without the cap they would land in frame 2.
    std::vector<int> stage(40, 7);
    // Sample returns the slot it wrote, which is 1 for the first one after the start.
    ASSERT_EQ(data.Sample(stage.data(), 40, &stats, 5), 1);
    const uint32_t* frame = data.Frame(1);
    EXPECT_EQ(frame[0], 7u);
    EXPECT_EQ(frame[17], 1u);
    EXPECT_EQ(frame[18], 60u);
    EXPECT_EQ(frame[24], 35u);
    EXPECT_EQ(frame[25], 7u);  // not written by the statistics
    EXPECT_EQ(frame[32], 900u);
    EXPECT_EQ(data.Frame(2)[0], 0u);  // nothing spilled into the next frame

    ProfilerData idle;
    EXPECT_EQ(idle.Sample(stage.data(), 33, &stats, 5), -1);  // no panel, no rings
}

// Converting a NaN, a negative such as -3 or a number too large to an unsigned integer is
// undefined in C++, so these inputs need a fixed answer of their own.
TEST_F(ProfilerData_, StatisticTruncationSaturatesAndDropsNegatives)
{
    EXPECT_EQ(ProfilerTruncate(59.9f), 59u);
    EXPECT_EQ(ProfilerTruncate(-3.0f), 0u);
    EXPECT_EQ(ProfilerTruncate(std::nanf("")), 0u);
    EXPECT_EQ(ProfilerTruncate(1e20f), UINT32_MAX);
}

TEST_F(ProfilerData_, SessionIdsBecomeSafeFileNames)
{
    // One character that isn't allowed replaces the whole name, not just that character. The
    // underscore is refused as well, being the separator in the file name. A length of 64 still
    // passes, 65 does not.
    const struct {
        std::string id, name;
    } cases[] = {
        {"abc-123", "abc-123"},
        {"../../etc/passwd", "session"},
        {"a/b", "session"},
        {"a_b", "session"},
        {"", "session"},
        {std::string(64, 'x'), std::string(64, 'x')},
        {std::string(65, 'x'), "session"},
        {"caf\xc3\xa9", "session"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfilerData::CleanRecordingName(c.id), c.name) << c.id;

    ProfilerData data;
    data.Start(0);
    // Set directly on the member, so this shows that saving itself applies the name rule and the
    // file can't land outside the folder.
    data.m_recordingName = "../escape";
    const std::string path = data.SaveRecording(folder, Date(2026, 3, 4, 62));
    EXPECT_EQ(path, folder + "/session_04_03_2026_62.profile.bin");
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(ProfilerData_, ARecordingLoadsBackAndIsNotSavedAgain)
{
    const std::string path = SavedGood();
    ProfilerData data;
    data.Start(0);
    SampleFrames(data, 1, 5, nullptr);
    ASSERT_TRUE(data.LoadRecording(path));
    EXPECT_TRUE(data.Loaded());
    // Loading replaces the 1800 slots with the recording's own 321, and the write index points at
    // its last slot, 320.
    EXPECT_EQ(data.FrameCount(), 321u);
    EXPECT_EQ(data.WriteIndex(), 320u);
    EXPECT_EQ(data.m_viewEnd, 320u);
    EXPECT_EQ(data.Frame(100)[16], 10016u);
    EXPECT_EQ(data.Frame(5)[1], 501u);

    // Live frames keep overwriting the loaded rings from the write index on.
    SampleFrames(data, 7, 7, nullptr);
    // After slot 320 a ring of 321 goes on at 0, so the index now wraps at the recording's length.
    EXPECT_EQ(data.WriteIndex(), 0u);
    EXPECT_EQ(data.Frame(0)[1], 701u);

    // With the file gone, an empty folder at the end proves that nothing was written. The new name
    // rules out a save under another path.
    fs::remove(path);
    data.m_recordingName = "again";
    EXPECT_EQ(data.SaveRecording(folder, Date(2026, 12, 13, 346)), "");
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ProfilerData_, MalformedRecordingsAreRefusedAndTheRingsKept)
{
    const auto good = ReadAll(SavedGood());
    ASSERT_EQ(good.size(), 16u + 321u * 136u);
    // Changes one header field of a good recording and leaves the rest valid, so only that field
    // can cause the refusal.
    auto withField = [&](size_t offset, uint32_t value) {
        auto bytes = good;
        PutU32(bytes, offset, value);
        return bytes;
    };
    // Builds a file whose lengths all agree with its frame count, 132 bytes of values and 4 of
    // time for each frame. The cases for 0, 320 and 1801 frames can then fail only on the count,
    // whose limits are 321 and 1800.
    auto withFrames = [&](uint32_t frames, size_t bodyBytes) {
        std::vector<uint8_t> bytes(16 + bodyBytes, 0);
        PutU32(bytes, 0, 0x4F524253);
        PutU32(bytes, 4, 1);
        PutU32(bytes, 8, frames * 132);
        PutU32(bytes, 12, frames * 4);
        return bytes;
    };
    auto trailing = good;
    trailing.push_back(0);
    // In the last case 0xFFFFFF78 is 132 * 32537630, so it passes as whole frames. Added to 1284
    // and 16 in 32 bits it would wrap round to 1164, so the size check must not rest on such a
    // sum. In the mismatch case 1280 bytes are the times of 320 frames, not 321.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 16)},
        {"magic", withField(0, 0x12345678)},
        {"version", withField(4, 2)},
        {"L1 not whole frames", withField(8, 42372 + 4)},
        {"no frames", withFrames(0, 0)},
        {"320 frames", withFrames(320, 320 * 136)},
        {"1801 frames", withFrames(1801, 1801 * 136)},
        {"L2 mismatch", withField(12, 1280)},
        {"trailing bytes", trailing},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"huge L1", withField(8, 0xFFFFFF78)},
    };
    ProfilerData data;
    data.Start(0);
    SampleFrames(data, 1, 3, nullptr);
    const auto frames = data.Frames();
    const auto times = data.Times();
    // All cases run on the same object, first from memory and then through a file, so a refused
    // load that changed anything would also show up in the cases after it.
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(data.LoadRecordingBytes(c.bytes.data(), c.bytes.size(), &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        const std::string path = folder + "/bad_01_01_2026_0.profile.bin";
        WriteAll(path, c.bytes);
        EXPECT_FALSE(data.LoadRecording(path)) << c.name;
        EXPECT_FALSE(data.Loaded()) << c.name;
        EXPECT_EQ(data.FrameCount(), 1800u) << c.name;
        // Still the three frames sampled before the first attempt.
        EXPECT_EQ(data.WriteIndex(), 3u) << c.name;
        EXPECT_EQ(data.Frames(), frames) << c.name;
        EXPECT_EQ(data.Times(), times) << c.name;
    }
    EXPECT_FALSE(data.LoadRecording(folder + "/missing.profile.bin"));
    EXPECT_EQ(data.Frames(), frames);
}

TEST_F(ProfilerData_, RecordingsMoreThanAWeekOldAreDeleted)
{
    // A folder and a recording name that both hold "_".
    const std::string sub = folder + "/rec_dir_2020_1";
    fs::create_directory(sub);
    // Within one year the age is the difference of the day numbers: 103 - 96 = 7 is kept, 103 - 95
    // = 8 is deleted. Names that don't parse as a recording, or have something after the ending,
    // are left alone whatever their age.
    const struct {
        const char* name;
        struct tm today;
        bool kept;
    } cases[] = {
        {"s_06_04_2026_96.profile.bin", Date(2026, 4, 13, 103), true},    // 7 days before
        {"s_05_04_2026_95.profile.bin", Date(2026, 4, 13, 103), false},   // 8 days before
        {"my_old_session_05_04_2026_95.profile.bin", Date(2026, 4, 13, 103), false},
        {"s_20_12_2025_353.profile.bin", Date(2026, 1, 5, 4), true},      // January 5th
        {"s_20_12_2025_353.profile.bin", Date(2026, 1, 9, 8), false},     // January 9th
        {"s_20_12_2027_353.profile.bin", Date(2026, 1, 9, 8), true},      // the future stays
        {"s_05_04_2026_95.profile.bin.tmp", Date(2026, 4, 13, 103), true},
        {"s_05_04_2026_95.profile.bin.txt", Date(2026, 4, 13, 103), true},
        {"s_05_04_x_95.profile.bin", Date(2026, 4, 13, 103), true},
        {"notes.txt", Date(2026, 4, 13, 103), true},
    };
    for (const auto& c : cases) {
        const std::string path = sub + "/" + c.name;
        WriteAll(path, {1, 2, 3});
        ProfilerData::DeleteOldRecordings(sub, c.today);
        EXPECT_EQ(fs::exists(path), c.kept) << c.name;
        // Some names occur twice with different dates for today, so each case clears its file
        // away. Removing one that is already deleted is not an error.
        fs::remove(path);
    }
}

TEST_F(ProfilerData_, RecordingNamesAreReadFromTheEnd)
{
    int day = 0, month = 0, year = 0, yday = 0;
    // The last four fields are the date, so underscores earlier in the name belong to the session.
    EXPECT_TRUE(ProfilerData::ParseRecordingDate("a_b_c_07_08_2026_218.profile.bin", &day, &month, &year, &yday));
    EXPECT_EQ(day, 7);
    EXPECT_EQ(month, 8);
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(yday, 218);
    // In order: no session name, a date field too few, an empty day of the year, a year of five
    // digits, an incomplete ending and a sign in front of the day.
    const char* refused[] = {"_07_08_2026_218.profile.bin", "s_08_2026_218.profile.bin", "s_07_08_2026_.profile.bin",
                             "s_07_08_20261_218.profile.bin", "s_07_08_2026_218.profile", "s_-7_08_2026_218.profile.bin"};
    for (const char* name : refused)
        EXPECT_FALSE(ProfilerData::ParseRecordingDate(name, &day, &month, &year, &yday)) << name;
}

TEST_F(ProfilerData_, TheListShowsTheNewest20WithTheirNames)
{
    const auto now = fs::file_time_type::clock::now();
    for (int k = 0; k < 25; ++k) {
        char name[64];
        std::snprintf(name, sizeof(name), "sess%02d_01_02_2026_%d.profile.bin", k, 31);
        const std::string path = folder + "/" + name;
        WriteAll(path, {0});
        // The files are written almost at once, so their ages are set by hand: sess00 is 100 hours
        // old and sess24, the newest, 76.
        fs::last_write_time(path, now - std::chrono::hours(100 - k));
    }
    // Its time is left at the moment of writing, which makes it the newest file. It would head the
    // list if the ending were not checked.
    WriteAll(folder + "/other.txt", {0});
    const auto list = ProfilerData::ListRecordings(folder);
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front().shortName, "sess24");
    // The label drops the day of the year and the ending; the short name drops the date too.
    EXPECT_EQ(list.front().label, "sess24_01_02_2026");
    EXPECT_EQ(list.front().path, folder + "/sess24_01_02_2026_31.profile.bin");
    // Of the 25 recordings, the five oldest, sess00 to sess04, fall off the end.
    EXPECT_EQ(list.back().shortName, "sess05");
}
