// The seed corpora of the "DRD", "HD" and "ACD" fuzz targets are made here:
// each seed is checked to drive its stage down the path it is named after.
// Run with QV_WRITE_FUZZ_SEEDS=<repo>/fuzz/corpus to (re)write the seed files.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CeltTestEncoder.h"
#include "DiffStreamWriter.h"
#include "H264TestEncoder.h"
#include "tools/mediatestkit/MediaTestHelpers.h"
#include "fuzz/StagePacketFuzz.h"

namespace {

using stage_fuzz::Packet;

constexpr uint8_t kEnd = media_fuzz::kEndFrame;
constexpr uint8_t kReset = CF_RESET;

// The results hold one entry per packet, one more after each packet marked kEnd, and one closing
// entry. Two packets with kEnd therefore give 2 * 2 + 1 = 5 results, and two without it give 3. An
// empty list means the stage could not be set up, so no packet ran.
struct Seed {
    const char* target;
    const char* name;
    Bytes input;
    std::vector<int> results;
};

std::vector<Seed> DiffSeeds()
{
    const char* target = "stage_drd";
    // Shared by the seeds below, each of which puts two digits in front; the second digit is the
    // mode.
    const std::string kinds = "[S](0:-1,0:-h,1:0,1:-h1,1:m2,2:m1)";
    std::vector<Seed> seeds;

    // Format 1 (index 0), 4 x 3 (index 0): a frame of literals, then one of
    // every other kind.
    {
        const std::string p = "41" + kinds;
        DiffStreamWriter first(p, 1), second(p, 1);
        // Twelve literals fill the 4 x 3 picture exactly, which gives the second frame something
        // to copy from.
        first.Literal({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        // The write position goes 5, 7, then by seek to 10, and on to 12; the seek back to 7
        // leaves room for the table copy and two more runs, which pass 9 and 10 and end at 12
        // again.
        second.Literal({1, 2, 3, 4, 5}).Copy(2, 2).Seek(10).Literal({4, 5}).Seek(7);
        second.LoadTable(1, {1, -2, 3}).TableCopy(6, 1, 2).Copy(3, 1).Copy(1, 2);
        // The first argument packs the two indices: the format in bits 0 and 1, the size in bits 2
        // and 3. So 0x00 is format 1 at 4 x 3, and 0x0F further down is format 5 at 64 x 8.
        seeds.push_back({target, "each_kind", stage_fuzz::EncodeDiff(0x00, p, {{kEnd, first.Stream()}, {kEnd, second.Stream()}}),
                         {CR_READY, CR_READY, CR_READY, CR_READY, CR_READY}});
    }
    // Format 2 (index 1), mode 2: a control cut after its first byte.
    {
        const std::string p = "42" + kinds;
        DiffStreamWriter w(p, 2);
        w.Literal({7}).Copy(1, 11);
        // Four bytes come before the copy's control, and the fifth is that control's first byte.
        // The stage has to keep it and answer CR_MOREDATA until the second packet brings the rest.
        const auto pieces = Split(w.Stream(), {1 + 3 + 1});
        seeds.push_back({target, "split_control", stage_fuzz::EncodeDiff(0x01, p, {{0, pieces[0]}, {0, pieces[1]}}),
                         {CR_MOREDATA, CR_READY, CR_READY}});
    }
    // Format 5 (index 3), 64 x 8 (index 3), mode 3: extended counts.
    {
        const std::string p = "43" + kinds;
        DiffStreamWriter w(p, 5);
        // The counts add up to the whole picture: 1 + 15 + 16 + 270 + 210 = 512 = 64 * 8. Changing
        // one means adjusting another, or the frame ends short or runs over.
        w.Literal({9}).Copy(1, 15).Copy(1, 16).Copy(1, 270).Copy(1, 210);
        seeds.push_back({target, "extended_counts", stage_fuzz::EncodeDiff(0x0F, p, {{0, w.Stream()}}),
                         {CR_READY, CR_READY}});
    }
    // Format 4 (index 2), reset mark, then a frame cut short.
    {
        const std::string p = "41" + kinds;
        DiffStreamWriter w(p, 4), cut(p, 4);
        w.Copy(3, 12);
        cut.Literal({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        // Twelve bytes are too few for twelve literals, so this packet gives CR_MOREDATA. The end
        // mark then closes the frame, and the third packet, the first one's bytes again, must
        // decode as a new frame.
        const Bytes half(cut.Stream().begin(), cut.Stream().begin() + 12);
        seeds.push_back({target, "reset_then_incomplete",
                         stage_fuzz::EncodeDiff(0x02, p, {{kReset | kEnd, w.Stream()}, {kEnd, half}, {0, w.Stream()}}),
                         {CR_READY, CR_READY, CR_MOREDATA, CR_READY, CR_READY, CR_READY}});
    }
    {
        const std::string p = "41" + kinds;
        DiffStreamWriter seek(p, 1), table(p, 1), run(p, 1);
        // The picture has 12 pixels, so a seek to 13 leaves it.
        seek.Seek(13, true);
        table.LoadTable(1, {-16384}).TableCopy(6, 0, 1);
        // One literal and a run of 12 make 13 pixels for 12 places. This is answered with
        // CR_ERROR, while the bad seek and the bad table entry give CR_CORRUPTION.
        run.Literal({1}).Copy(1, 12);
        seeds.push_back({target, "seek_outside", stage_fuzz::EncodeDiff(0x00, p, {{0, seek.Stream()}}),
                         {CR_CORRUPTION, CR_READY}});
        seeds.push_back({target, "table_entry_outside", stage_fuzz::EncodeDiff(0x00, p, {{0, table.Stream()}}),
                         {CR_CORRUPTION, CR_READY}});
        seeds.push_back({target, "run_past_end", stage_fuzz::EncodeDiff(0x00, p, {{0, run.Stream()}}),
                         {CR_ERROR, CR_READY}});
    }
    seeds.push_back({target, "bad_parameters", stage_fuzz::EncodeDiff(0x00, "44(1:0)", {{0, {0, 1, 2, 3}}}), {}});
    return seeds;
}

std::vector<Seed> H264Seeds()
{
    const char* target = "stage_hd";
    std::vector<Seed> seeds;
    // One encoder makes the four frames in turn, so the order of the Encode calls matters: a later
    // frame may refer to earlier ones.
    h264_test::Encoder encoder(64, 48, 20);
    const Bytes key = encoder.Encode(h264_test::Scene(64, 48, 0));
    const Bytes next = encoder.Encode(h264_test::Scene(64, 48, 1));
    Bytes damaged = encoder.Encode(h264_test::Scene(64, 48, 2));
    // The first third stays intact, so the packet still begins like a real one and fails only
    // further in.
    std::fill(damaged.begin() + static_cast<long>(damaged.size() / 3), damaged.end(), 0);
    // Asks for a key frame, which needs none of the earlier pictures; that is why decoding
    // recovers after the damaged packet.
    const Bytes again = encoder.Encode(h264_test::Scene(64, 48, 3), true);
    seeds.push_back({target, "key_and_next", media_fuzz::Encode(0x00, {{kEnd, key}, {kEnd, next}}),
                     {CR_READY, CR_READY, CR_READY, CR_READY, CR_MOREDATA}});
    seeds.push_back({target, "damaged_then_key",
                     media_fuzz::Encode(0x00, {{kEnd, key}, {kEnd, damaged}, {kEnd, again}}),
                     {CR_READY, CR_READY, CR_CORRUPTION, CR_MOREDATA, CR_READY, CR_READY, CR_MOREDATA}});
    Bytes parameterSets, slices;
    for (const auto& unit : h264_test::NalUnits(key)) {
        const int type = h264_test::NalType(unit);
        // In H.264, types 7 and 8 are the sequence and picture parameter sets and 6 is
        // supplemental information. None of them holds picture data, so the first packet alone
        // gives CR_MOREDATA.
        Bytes& to = (type == 7 || type == 8 || type == 6) ? parameterSets : slices;
        to.insert(to.end(), unit.begin(), unit.end());
    }
    seeds.push_back({target, "parameter_sets_apart", media_fuzz::Encode(0x01, {{0, parameterSets}, {0, slices}}),
                     {CR_MOREDATA, CR_READY, CR_READY}});
    seeds.push_back({target, "declared_larger", media_fuzz::Encode(0x02, {{0, key}}), {CR_READY, CR_READY}});
    return seeds;
}

std::vector<Seed> CeltSeeds()
{
    const char* target = "stage_acd";
    std::vector<Seed> seeds;
    // Each codec packet is a frame of its own and carries kEnd, so n frames give 2n + 1 results.
    // In EncodeCelt's first argument bit 0 means stereo and the bits above it hold the rate index:
    // 0x05 is index 2 in stereo.
    auto packets = [](int rate, int channels, int frameSize, int frames) {
        std::vector<Packet> out;
        for (auto& p : celt_test::Encode(rate, channels, frameSize,
                                          celt_test::Tone(rate, channels, frames, frameSize)))
            out.push_back({kEnd, p});
        return out;
    };
    // Stereo (bit 0), 48 kHz (rate index 0).
    seeds.push_back({target, "tone_480_stereo", stage_fuzz::EncodeCelt(0x01, 480, packets(48000, 2, 480, 3)),
                     {CR_READY, CR_READY, CR_READY, CR_READY, CR_READY, CR_READY, CR_READY}});
    // Mono, 32 kHz (rate index 1): a power-of-two frame size.
    seeds.push_back({target, "tone_256_mono", stage_fuzz::EncodeCelt(0x02, 256, packets(32000, 1, 256, 2)),
                     {CR_READY, CR_READY, CR_READY, CR_READY, CR_READY}});
    // Stereo, 96 kHz (rate index 2), with the sender's reset.
    auto marked = packets(96000, 2, 512, 2);
    // Added to the flags, not assigned, so the packet keeps its kEnd and the extra result that
    // comes with it.
    marked[1].flags |= kReset;
    seeds.push_back({target, "reset_512", stage_fuzz::EncodeCelt(0x05, 512, marked),
                     {CR_READY, CR_READY, CR_READY, CR_READY, CR_READY}});
    // Mono, 44.1 kHz (rate index 3), a size of factors 2, 3 and 5.
    seeds.push_back({target, "tone_90_mono", stage_fuzz::EncodeCelt(0x06, 90, packets(44100, 1, 90, 1)),
                     {CR_READY, CR_READY, CR_READY}});
    seeds.push_back({target, "empty_packet", stage_fuzz::EncodeCelt(0x01, 480, {{kEnd, {}}}),
                     {CR_CORRUPTION, CR_READY, CR_READY}});
    // Above the 1275 bytes that libopus accepts for one CELT packet.
    seeds.push_back({target, "oversize_packet", stage_fuzz::EncodeCelt(0x00, 480, {{0, Bytes(1400, 0x55)}}),
                     {CR_ERROR, CR_READY}});
    // 64 samples at 96 kHz is shorter than the codec allows; 448 has a
    // factor 7, which libopus cannot transform.
    seeds.push_back({target, "no_mode_64_at_96k", stage_fuzz::EncodeCelt(0x04, 64, {{0, {1, 2, 3}}}), {}});
    seeds.push_back({target, "no_mode_448", stage_fuzz::EncodeCelt(0x00, 448, {{0, {1, 2, 3}}}), {}});
    return seeds;
}

std::vector<int> RunSeed(const Seed& seed)
{
    const std::string target = seed.target;
    if (target == "stage_drd")
        return stage_fuzz::RunDiff(seed.input.data(), seed.input.size());
    if (target == "stage_hd")
        return stage_fuzz::RunH264(seed.input.data(), seed.input.size());
    // Any other target name ends up here, so a new target needs its own branch above.
    return stage_fuzz::RunCelt(seed.input.data(), seed.input.size());
}

}  // namespace

TEST(StageFuzzSeedCorpus, EachSeedTakesItsNamedPath)
{
    const char* writeTo = std::getenv("QV_WRITE_FUZZ_SEEDS");
    std::vector<Seed> seeds = DiffSeeds();
    for (auto& s : H264Seeds())
        seeds.push_back(std::move(s));
    for (auto& s : CeltSeeds())
        seeds.push_back(std::move(s));
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(std::string(seed.target) + "/" + seed.name);
        EXPECT_EQ(RunSeed(seed), seed.results);
        // Unset and empty both mean no writing, so an ordinary run leaves the corpus alone.
        if (writeTo && *writeTo) {
            // The target names the directory and the seed the file, so two seeds of one target
            // with the same name would overwrite each other.
            const std::filesystem::path dir = std::filesystem::path(writeTo) / seed.target;
            std::filesystem::create_directories(dir);
            std::ofstream out(dir / seed.name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.input.data()), static_cast<std::streamsize>(seed.input.size()));
        }
    }
}
