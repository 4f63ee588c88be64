// The audio target over the XAudio2-shaped layer: muting, the format and its
// voices, the queue of 21 buffers in flight, the volume, and a run over SDL's
// disk driver that checks the samples that reach the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "media/buffers/CAudioBuffer.h"
#include "platform/audio/AudioDevice.h"
#include "session/targets/XAudio2AudioTarget.h"
#include "support/CapturingLogDestination.h"
#include "support/ScopedEnvironment.h"
#include "support/FakeAudioDevice.h"
#include "support/WaitUntil.h"

namespace {

std::unique_ptr<CAudioBuffer> Pcm(uint32_t channels, uint32_t rate, const std::vector<int16_t>& samples)
{
    auto buffer = std::make_unique<CAudioBuffer>();
    buffer->SetFromSamples(1, channels, 16, rate, static_cast<uint32_t>(samples.size() / channels),
                           reinterpret_cast<const uint8_t*>(samples.data()));
    return buffer;
}

struct TargetRig {
    TargetRig() : target(std::make_unique<FakeAudioDevice>(&device)) { target.Unmute(); }
    FakeAudioDevice::State device;
    XAudio2AudioTarget target;
};

}  // namespace

TEST(AudioOutput, MuteLogic)
{
    CapturingLogDestination log;
    FakeAudioDevice::State device;
    XAudio2AudioTarget target(std::make_unique<FakeAudioDevice>(&device));
    EXPECT_TRUE(target.IsMuted());
    target.Unmute();
    EXPECT_FALSE(log.Contains("Cannot unmute"));
    target.Mute();
    target.Mute();
    int lines = 0;
    for (const std::string& line : log.Lines())
        lines += line.find("Cannot mute because we're already muted") != std::string::npos;
    EXPECT_EQ(lines, 1);
    // Muted: the format is prepared, nothing is queued, and it is no failure.
    auto pcm = Pcm(2, 48000, std::vector<int16_t>(64, 1));
    EXPECT_TRUE(target.StreamAudio(0, *pcm));
    EXPECT_TRUE(target.IsStarted());
    EXPECT_TRUE(target.HasVoices());
    EXPECT_EQ(target.GetQueuedRecordCount(), 0u);
}

TEST(AudioOutput, WaveFormatFollowsTheBuffer)
{
    TargetRig rig;
    auto pcm = Pcm(2, 48000, std::vector<int16_t>(1920, 3));  // 3840 bytes
    ASSERT_TRUE(rig.target.SubmitAudio(0, *pcm));
    const WAVEFORMATEX format = rig.target.GetWaveFormat();
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(format.cbSize, 18);
    FakeAudioDevice::Pump(rig.device, 960);
    EXPECT_EQ(rig.device.played, std::vector<int16_t>(1920, 3));
    ASSERT_TRUE(WaitUntil([&] { return rig.target.GetUnfinishedRecordCount() == 0; }));
    auto next = Pcm(2, 48000, {1, 1});
    ASSERT_TRUE(rig.target.SubmitAudio(0, *next));  // finished records go on the next submit
    EXPECT_EQ(rig.target.GetQueuedRecordCount(), 1u);
}

TEST(AudioOutput, FormatChangeRecreatesBothVoices)
{
    CapturingLogDestination log;
    TargetRig rig;
    auto a = Pcm(1, 48000, {1, 2});
    auto b = Pcm(1, 44100, {3, 4});
    ASSERT_TRUE(rig.target.SubmitAudio(0, *a));
    ASSERT_TRUE(rig.target.SubmitAudio(0, *b));
    EXPECT_TRUE(log.Contains("Audio format has changed. Destroying old voices"));
    EXPECT_EQ(rig.device.opens, 2);
    EXPECT_EQ(rig.device.closes, 1);
    EXPECT_EQ(rig.device.rate, 44100u);
    // The first buffer never played, but it was ended, not left in flight.
    FakeAudioDevice::Pump(rig.device, 2);
    EXPECT_EQ(rig.device.played, (std::vector<int16_t>{3, 4}));
}

// Regression: a binned buffer was reported as played.
TEST(AudioOutput, TwentyFirstUnfinishedBufferIsBinnedAndReportedAsDropped)
{
    TargetRig rig;
    auto pcm = Pcm(1, 48000, {5, 5});
    for (int i = 0; i < 21; ++i)
        ASSERT_TRUE(rig.target.SubmitAudio(0, *pcm)) << i;
    EXPECT_FALSE(rig.target.SubmitAudio(0, *pcm));
    EXPECT_EQ(rig.target.GetBinnedCount(), 1u);
    FakeAudioDevice::Pump(rig.device, 2);  // one buffer finishes
    ASSERT_TRUE(WaitUntil([&] { return rig.target.GetUnfinishedRecordCount() == 20; }));
    EXPECT_TRUE(rig.target.SubmitAudio(0, *pcm));
    EXPECT_EQ(rig.target.GetBinnedCount(), 1u);
}

// Regression: a pause muted only new buffers, so the ones queued before it
// played on (up to a second on a loaded machine).
TEST(AudioOutput, MutingDropsTheBuffersNotYetPlaying)
{
    TargetRig rig;
    auto pcm = Pcm(1, 48000, {5, 5});
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(rig.target.SubmitAudio(0, *pcm)) << i;
    FakeAudioDevice::Pump(rig.device, 1);  // the first has begun
    rig.target.Mute();
    ASSERT_TRUE(WaitUntil([&] { return rig.target.GetUnfinishedRecordCount() == 1; }));
    FakeAudioDevice::Pump(rig.device, 5);
    EXPECT_EQ(rig.device.played, (std::vector<int16_t>{5, 5, 0, 0, 0, 0}));
    EXPECT_TRUE(rig.target.StreamAudio(0, *pcm));  // muted: dropped, not queued
    FakeAudioDevice::Pump(rig.device, 2);
    EXPECT_EQ(rig.device.played.back(), 0);
}

TEST(AudioOutput, VolumeNeedsVoicesAndIsNotRemembered)
{
    CapturingLogDestination log;
    TargetRig rig;
    rig.target.SetVolume(50);
    EXPECT_TRUE(log.Contains("SetVolume: Not set as audio not set up"));
    auto pcm = Pcm(1, 48000, {1000, 1000});
    ASSERT_TRUE(rig.target.SubmitAudio(0, *pcm));
    EXPECT_FLOAT_EQ(rig.target.GetMasterVolume(), 1.0f);
    struct Case {
        int volume;
        float expected;
        const char* line;
    };
    for (const Case c : {Case{0, 0.0f, "volume set to 0"}, Case{100, 1.0f, "volume set to full"},
                         Case{30, 0.3f, "volume set to 30"}}) {
        rig.target.SetVolume(c.volume);
        EXPECT_FLOAT_EQ(rig.target.GetMasterVolume(), c.expected);
        EXPECT_TRUE(log.Contains(c.line));
    }
    rig.target.SetVolume(50);
    FakeAudioDevice::Pump(rig.device, 2);
    EXPECT_EQ(rig.device.played, (std::vector<int16_t>{500, 500}));
}

TEST(AudioOutput, NoDeviceMeansEveryBufferIsRefused)
{
    CapturingLogDestination log;
    XAudio2AudioTarget target(nullptr);
    target.Unmute();
    auto pcm = Pcm(1, 48000, {1, 2});
    EXPECT_FALSE(target.SubmitAudio(0, *pcm));
    EXPECT_TRUE(log.Contains("Could not create xAudio engine"));
}

// The real backend: SDL's disk driver writes the raw S16 samples it is given
// to a file; what the target played must be in it, in order.
TEST(AudioOutputSdl, DiskDriverReceivesTheSamples)
{
    char path[] = "/tmp/qv_audio_disk_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Put back afterwards: later tests in this process rely on the driver
    // they chose (a session test's default device may take seconds to fail).
    ScopedEnvironment environment;
    environment.Set("SDL_AUDIODRIVER", "disk");
    environment.Set("SDL_DISKAUDIOFILE", std::string(path));
    environment.Set("SDL_DISKAUDIODELAY", "1");  // ms between writes: keeps the test short
    std::vector<int16_t> samples(4800);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 7 - 16000);
    {
        XAudio2AudioTarget target(CreateSdlAudioDevice());
        target.Unmute();
        auto pcm = Pcm(1, 48000, samples);
        ASSERT_TRUE(target.SubmitAudio(0, *pcm));
        // Longer than one device buffer: once it has ended too, the device
        // has asked for more after the samples, so they have been written.
        auto tail = Pcm(1, 48000, std::vector<int16_t>(2048, 0));
        ASSERT_TRUE(target.SubmitAudio(0, *tail));
        ASSERT_TRUE(WaitUntil([&] { return target.GetUnfinishedRecordCount() == 0; }, 20000));
        target.Shutdown();
    }
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path);
    const std::string haystack(bytes.begin(), bytes.end());
    const std::string needle(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    EXPECT_NE(haystack.find(needle), std::string::npos) << "file of " << bytes.size() << " bytes";
}

// No sound device: the session plays on, and the user is told once a process
// with SDL's reason, however many sessions try. In a process of its own: the
// notice is once a process, and an earlier test may have used it up.
TEST(AudioOutputSdl, MissingDeviceIsToldOnceInPlainWords)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
            CapturingLogDestination log;
            for (int session = 0; session < 2; ++session) {
                XAudio2AudioTarget target(CreateSdlAudioDevice());
                target.Unmute();
                auto pcm = Pcm(1, 48000, {1, 2});
                if (target.SubmitAudio(0, *pcm))
                    std::_Exit(2);
            }
            size_t told = 0;
            for (const std::string& line : log.Lines())
                if (line.find("no sound device: playing without sound (") != std::string::npos &&
                    line.find("no-such-driver") != std::string::npos)
                    ++told;
            std::_Exit(told == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "no sound device: playing without sound \\(");
}
