#pragma once
// The abstract audio target: where decoded PCM leaves the streaming engine.
// It holds the mute logic; a derived target plays the buffers.
//
// Threading: StreamAudio and StreamEnded are called on the engine thread
// (the client is given its target once and stops that thread before the
// target may go); Mute, Unmute
// and SetVolume on the scene's main thread. The muted and started flags are
// atomic, since those two threads meet on them.
#include <atomic>
#include <cstdint>

class CAudioBuffer;
class CAudioBufferInfo;

class CCGAudioBase {
public:
    CCGAudioBase() = default;
    virtual ~CCGAudioBase() = default;
    CCGAudioBase(const CCGAudioBase&) = delete;
    CCGAudioBase& operator=(const CCGAudioBase&) = delete;

    // The connection ended: no more audio will arrive.
    virtual void StreamEnded() {}
    // A first buffer has arrived.
    virtual bool IsStarted() { return m_started.load() != 0; }
    virtual void Mute();
    virtual void Unmute();
    // 0-100.
    virtual void SetVolume(int volume);
    // Plays (a copy of) the buffer; false when it was not queued.
    virtual bool SubmitAudio(int stream, CAudioBuffer& buffer) = 0;
    // Makes the output follow the format without playing anything.
    virtual bool PrepareFormat(int stream, const CAudioBufferInfo& format);

    // Every decoded buffer: played when unmuted (the result of SubmitAudio);
    // while muted the format is prepared, the samples dropped and true given.
    bool StreamAudio(int stream, CAudioBuffer& buffer);
    bool IsMuted() const { return m_muted.load() != 0; }

private:
    std::atomic<uint8_t> m_muted{1};
    std::atomic<uint8_t> m_started{0};
};
