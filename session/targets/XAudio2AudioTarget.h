#pragma once
// The audio target that plays through the XAudio2-shaped layer: one
// mastering voice and one source voice for the stream's PCM format, and a
// queue of at most 21 buffers in flight whose completion the voice callback
// (QVVoiceManager) reports.
//
// Threading: SubmitAudio and PrepareFormat run on the engine thread, Mute,
// Unmute and SetVolume on the scene's main thread, the voice callbacks on
// the voice's own thread. "m_audioObjectCritSect" guards the engine, the
// voices, the wave format and the record list; the callbacks take no lock and
// write only a record's started-reading time and finished flag (atomics),
// and a record stays alive until the submitting side has seen it finished.
// Shutdown (first thing in the destructor) destroys the voices, which stops
// and joins the voice thread.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "core/sync/CCritSect.h"
#include "core/os/osa_time.h"
#include "core/os/MonotonicTimeProvider.h"
#include "platform/audio/XAudio2.h"
#include "session/targets/CCGAudioBase.h"

class AudioDevice;

class XAudio2AudioTarget final : public CCGAudioBase {
public:
    // Buffers in flight beyond this many are binned: a voice that stops
    // consuming then costs at most 21 copies.
    static constexpr size_t kMaxQueuedBuffers = 20;

    // Creates the engine over the device (null: no sound, every buffer
    // refused). The clock (may be null) times the records and statistics.
    explicit XAudio2AudioTarget(std::unique_ptr<AudioDevice> device, OSATimeProvider* clock = nullptr);
    ~XAudio2AudioTarget() override;

    void SetVolume(int volume) override;
    // Muting also drops the buffers not yet begun: sound queued before a
    // pause would otherwise play on after it (far longer on a loaded
    // machine, whose device falls behind).
    void Mute() override;
    bool SubmitAudio(int stream, CAudioBuffer& buffer) override;
    bool PrepareFormat(int stream, const CAudioBufferInfo& format) override;
    // Releases voices and engine; no callback runs afterwards.
    void Shutdown();

    uint32_t GetBinnedCount() const { return m_binned.load(); }
    size_t GetQueuedRecordCount();
    // Records whose buffer has not been reported finished yet.
    size_t GetUnfinishedRecordCount();
    WAVEFORMATEX GetWaveFormat();
    bool HasVoices();
    float GetMasterVolume();

    struct BufferRecord {
        std::vector<uint8_t> data;
        uint32_t number = 0;
        std::atomic<uint8_t> finished{0};
        std::atomic<uint32_t> startedReading{0};
        uint32_t created = 0;
        uint32_t submitted = 0;
    };

private:
    class QVVoiceManager final : public IXAudio2VoiceCallback {
    public:
        explicit QVVoiceManager(XAudio2AudioTarget* owner) : m_owner(owner) {}
        void OnVoiceProcessingPassStart(uint32_t) override {}
        void OnVoiceProcessingPassEnd() override {}
        void OnStreamEnd() override {}
        void OnBufferStart(void* context) override;
        void OnBufferEnd(void* context) override;
        void OnLoopEnd(void*) override {}
        void OnVoiceError(void* context, int32_t error) override;

    private:
        XAudio2AudioTarget* m_owner;
    };

    uint32_t Now();
    // Caller holds the audio lock.
    bool PrepareVoicesLocked(const CAudioBufferInfo& format);
    void DestroyVoicesLocked();
    void ReleaseLocked();
    void RemoveFinishedLocked();
    void UpdateArrivalStatistics(size_t bytes);

    MonotonicTimeProvider m_monotonic;
    OSAOverridableTimeProvider m_clock{&m_monotonic};
    CCritSect m_audioObjectCritSect{"m_audioObjectCritSect"};
    std::unique_ptr<IXAudio2> m_engine;
    IXAudio2MasteringVoice* m_masteringVoice = nullptr;
    IXAudio2SourceVoice* m_sourceVoice = nullptr;
    WAVEFORMATEX m_waveFormat;
    QVVoiceManager m_voiceManager{this};
    uint32_t m_nextBufferNumber = 0;
    std::atomic<uint32_t> m_binned{0};
    std::list<std::unique_ptr<BufferRecord>> m_records;
    // Finished records kept for reuse, so steady playing does not allocate.
    std::vector<std::unique_ptr<BufferRecord>> m_spareRecords;
};
