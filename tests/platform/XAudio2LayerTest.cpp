// The XAudio2-shaped layer over a clocked fake device: buffers play in order
// with their start and end reported on the voice's own thread, errors, the
// volume, and destroying a voice with buffers still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/XAudio2.h"
#include "support/FakeAudioDevice.h"
#include "support/WaitUntil.h"

namespace {

// Checks a voice engine against a fake output device that the tests clock by calling Pump, so the
// exact samples played can be compared. The callback turns each buffer start, end or error into
// two characters, a kind and a context digit, and Rig wires device, callback, engine and voices
// together. Samples are compared right after Pump, but playback events come from another thread,
// so the tests wait for the expected text before judging it. Teardown destroys the source voice
// before the mastering voice, while engine, callback and device still exist.
class RecordingCallback final : public IXAudio2VoiceCallback {
public:
    void OnVoiceProcessingPassStart(uint32_t) override {}
    void OnVoiceProcessingPassEnd() override {}
    void OnStreamEnd() override {}
    void OnBufferStart(void* context) override { Add('S', context); }
    void OnBufferEnd(void* context) override { Add('E', context); }
    void OnLoopEnd(void*) override {}
    void OnVoiceError(void* context, int32_t) override { Add('X', context); }

    std::string Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Set by the latest event under the mutex. It is read without the lock, so read it only after
    // Events() has shown the last event expected.
    std::thread::id thread;

private:
    void Add(char kind, void* context)
    {
        std::lock_guard<std::mutex> lock(mutex);
        thread = std::this_thread::get_id();
        events += kind;
        // One digit per context, so contexts must stay within 0 to 9. Each event is then exactly
        // two characters, which the waits on Events().size() count on.
        events += static_cast<char>('0' + reinterpret_cast<intptr_t>(context));
    }
    std::mutex mutex;
    std::string events;
};

WAVEFORMATEX Mono16(uint32_t rate)
{
    WAVEFORMATEX format;
    format.nChannels = 1;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    // One frame is one channel of two bytes, so 48000 frames a second make 96000 bytes a second.
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = rate * 2;
    return format;
}

XAUDIO2_BUFFER Buffer(const std::vector<int16_t>& samples, intptr_t context)
{
    XAUDIO2_BUFFER buffer;
    buffer.AudioBytes = static_cast<uint32_t>(samples.size() * 2);
    // A bare pointer into the vector, not a copy: the caller must not resize or free the samples
    // while the buffer is in use.
    buffer.pAudioData = reinterpret_cast<const uint8_t*>(samples.data());
    // The context is a small number carried in a pointer; Add turns it back into a number and
    // nothing here dereferences it.
    buffer.pContext = reinterpret_cast<void*>(context);
    return buffer;
}

struct Rig {
    Rig()
    {
        engine = XAudio2Create(std::make_unique<FakeAudioDevice>(&device));
        EXPECT_EQ(engine->CreateMasteringVoice(&master, 1, 48000, 0, nullptr, nullptr, AudioCategory_GameEffects),
                  XAUDIO2_S_OK);
        EXPECT_EQ(engine->CreateSourceVoice(&source, Mono16(48000), XAUDIO2_VOICE_NOSRC, 2.0f, &callback, nullptr,
                                            nullptr),
                  XAUDIO2_S_OK);
    }
    ~Rig()
    {
        // A test that destroys a voice itself must null the pointer, or the voice would be
        // destroyed a second time here.
        if (source)
            source->DestroyVoice();
        if (master)
            master->DestroyVoice();
    }
    // Declared before the engine, as is the callback, so both are destroyed after it: the device
    // and voices keep raw pointers to them.
    FakeAudioDevice::State device;
    RecordingCallback callback;
    std::unique_ptr<IXAudio2> engine;
    IXAudio2MasteringVoice* master = nullptr;
    IXAudio2SourceVoice* source = nullptr;
};

}  // namespace

TEST(XAudio2Layer, BuffersPlayInOrderWithStartAndEndOnTheVoiceThread)
{
    Rig rig;
    const std::vector<int16_t> a{1, 2, 3}, b{4, 5};
    ASSERT_EQ(rig.source->SubmitSourceBuffer(Buffer(a, 1)), XAUDIO2_S_OK);
    ASSERT_EQ(rig.source->SubmitSourceBuffer(Buffer(b, 2)), XAUDIO2_S_OK);
    FakeAudioDevice::Pump(rig.device, 2);  // not started: silence
    rig.source->Start(0, 0);
    // Four frames cross the buffer boundary, 1 2 3 from the first and 4 from the second, so a gap
    // between buffers would show. The next two frames are 5 and then silence.
    FakeAudioDevice::Pump(rig.device, 4);
    FakeAudioDevice::Pump(rig.device, 2);
    EXPECT_EQ(rig.device.played, (std::vector<int16_t>{0, 0, 1, 2, 3, 4, 5, 0}));
    ASSERT_TRUE(WaitUntil([&] { return rig.callback.Events().size() == 8; }));
    EXPECT_EQ(rig.callback.Events(), "S1E1S2E2");
    EXPECT_NE(rig.callback.thread, std::this_thread::get_id());
    EXPECT_EQ(rig.source->GetBuffersQueued(), 0u);
}

TEST(XAudio2Layer, VolumeScalesTheMix)
{
    Rig rig;
    const std::vector<int16_t> a{1000, -1000};
    rig.master->SetVolume(0.5f);
    rig.source->SubmitSourceBuffer(Buffer(a, 1));
    rig.source->Start(0, 0);
    FakeAudioDevice::Pump(rig.device, 2);
    // The source keeps its default volume, so the master's half is the only scaling: 1000 becomes
    // 500 and -1000 becomes -500.
    EXPECT_EQ(rig.device.played, (std::vector<int16_t>{500, -500}));
}

TEST(XAudio2Layer, BufferThatIsNotWholeSampleFramesIsReportedAsAnError)
{
    Rig rig;
    const std::vector<int16_t> a{7, 7};
    XAUDIO2_BUFFER odd = Buffer(a, 3);
    // Three bytes are one and a half 16-bit frames. The submit still succeeds; the error arrives
    // later through OnVoiceError.
    odd.AudioBytes = 3;
    ASSERT_EQ(rig.source->SubmitSourceBuffer(odd), XAUDIO2_S_OK);
    rig.source->Start(0, 0);
    FakeAudioDevice::Pump(rig.device, 2);
    EXPECT_EQ(rig.device.played, (std::vector<int16_t>{0, 0}));
    // The whole text must be X3, so neither a start nor an end came before the error.
    ASSERT_TRUE(WaitUntil([&] { return rig.callback.Events() == "X3"; }));
}

TEST(XAudio2Layer, DestroyingAVoiceEndsItsQueuedBuffersAndStopsItsThread)
{
    Rig rig;
    const std::vector<int16_t> a{1, 2}, b{3, 4};
    // The voice is never started, so the buffers end without any S event.
    rig.source->SubmitSourceBuffer(Buffer(a, 1));
    rig.source->SubmitSourceBuffer(Buffer(b, 2));
    rig.source->DestroyVoice();
    rig.source = nullptr;
    // Delivered before DestroyVoice returned: no callback can follow.
    EXPECT_EQ(rig.callback.Events(), "E1E2");
    rig.master->DestroyVoice();
    rig.master = nullptr;
    EXPECT_EQ(rig.device.closes, 1);
    EXPECT_FALSE(FakeAudioDevice::Pump(rig.device, 1));
}

// A flush drops what has not begun and reports it ended, so its owner may
// free it; the buffer already playing plays to its end.
TEST(XAudio2Layer, FlushEndsTheBuffersNotYetBegun)
{
    Rig rig;
    const std::vector<int16_t> a{1, 2, 3, 4}, b{5, 6}, c{7, 8};
    rig.source->SubmitSourceBuffer(Buffer(a, 1));
    rig.source->SubmitSourceBuffer(Buffer(b, 2));
    rig.source->SubmitSourceBuffer(Buffer(c, 3));
    rig.source->Start(0, 0);
    // Two of the first buffer's four samples are out, so it counts as begun when the flush comes.
    FakeAudioDevice::Pump(rig.device, 2);
    EXPECT_EQ(rig.source->FlushSourceBuffers(), XAUDIO2_S_OK);
    EXPECT_EQ(rig.source->GetBuffersQueued(), 1u);
    FakeAudioDevice::Pump(rig.device, 4);
    EXPECT_EQ(rig.device.played, (std::vector<int16_t>{1, 2, 3, 4, 0, 0}));
    ASSERT_TRUE(WaitUntil([&] { return rig.callback.Events().size() == 8; }));
    // The flushed buffers end in queue order, ahead of the first buffer, which still has 3 and 4
    // to play.
    EXPECT_EQ(rig.callback.Events(), "S1E2E3E1");
    EXPECT_EQ(rig.source->FlushSourceBuffers(), XAUDIO2_S_OK);  // nothing left: no event
    EXPECT_EQ(rig.callback.Events(), "S1E2E3E1");
}

TEST(XAudio2Layer, RefusedFormatsAndCalls)
{
    // Built without Rig, because the first check needs an engine that has no mastering voice.
    FakeAudioDevice::State device;
    auto engine = XAudio2Create(std::make_unique<FakeAudioDevice>(&device));
    IXAudio2SourceVoice* source = nullptr;
    RecordingCallback callback;
    EXPECT_EQ(engine->CreateSourceVoice(&source, Mono16(48000), 0, 2.0f, &callback, nullptr, nullptr),
              XAUDIO2_E_INVALID_CALL);  // no mastering voice yet
    IXAudio2MasteringVoice* master = nullptr;
    device.refuseOpen = true;
    EXPECT_NE(engine->CreateMasteringVoice(&master, 2, 48000, 0, nullptr, nullptr, 6), XAUDIO2_S_OK);
    EXPECT_EQ(master, nullptr);
    device.refuseOpen = false;
    // The same engine must accept a mastering voice after a failed attempt, so the refusal may
    // leave nothing behind that blocks a retry.
    ASSERT_EQ(engine->CreateMasteringVoice(&master, 1, 48000, 0, nullptr, nullptr, 6), XAUDIO2_S_OK);
    WAVEFORMATEX eightBit = Mono16(48000);
    eightBit.wBitsPerSample = 8;
    eightBit.nBlockAlign = 1;
    EXPECT_EQ(engine->CreateSourceVoice(&source, eightBit, 0, 2.0f, &callback, nullptr, nullptr), XAUDIO2_E_INVALIDARG);
    EXPECT_EQ(engine->CreateSourceVoice(&source, Mono16(44100), 0, 2.0f, &callback, nullptr, nullptr),
              XAUDIO2_E_INVALIDARG);  // no rate conversion
    EXPECT_EQ(XAudio2Create(nullptr), nullptr);
    master->DestroyVoice();
}
