#pragma once
// A small stand-in for the part of XAudio2 the audio target uses: an engine,
// one mastering voice (the device, with a volume) and PCM source voices that
// play submitted buffers in order and report each buffer's start and end
// (or an error) to a voice callback, with the context it was submitted with.
//
// Only 16-bit PCM is played, at the mastering voice's rate and channel count
// (source voices are created without sample-rate conversion, as the target
// asks for).
//
// Threading:
// - The device pulls samples on its own thread; the mastering voice mixes
//   its source voices there under "XAudio2Mix".
// - Each source voice delivers its callbacks on its own thread
//   ("XAudio2Voice"), never while a lock of this layer is held, so a
//   callback may take the caller's locks.
// - DestroyVoice on a source voice stops it: buffers not yet finished are
//   reported as ended, the callback thread delivers what is queued and is
//   joined; once it returns no callback runs. A source voice must be
//   destroyed before its mastering voice, and every voice before the engine.
#include <cstdint>
#include <memory>

class AudioDevice;

// Result codes, as XAudio2 spells them.
constexpr int32_t XAUDIO2_S_OK = 0;
constexpr int32_t XAUDIO2_E_INVALID_CALL = static_cast<int32_t>(0x88960001u);
constexpr int32_t XAUDIO2_E_DEVICE_INVALIDATED = static_cast<int32_t>(0x88960004u);
constexpr int32_t XAUDIO2_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t XAUDIO2_E_INVALIDARG = static_cast<int32_t>(0x80070057u);

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint32_t XAUDIO2_VOICE_NOPITCH = 0x2;
constexpr uint32_t XAUDIO2_VOICE_NOSRC = 0x4;
constexpr uint32_t AudioCategory_GameEffects = 6;

struct WAVEFORMATEX {
    uint16_t wFormatTag = WAVE_FORMAT_PCM;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

struct XAUDIO2_BUFFER {
    uint32_t Flags = 0;
    uint32_t AudioBytes = 0;
    const uint8_t* pAudioData = nullptr;  // must stay valid until the buffer's end is reported
    uint32_t PlayBegin = 0;
    uint32_t PlayLength = 0;  // samples; 0 plays the whole buffer
    uint32_t LoopBegin = 0;
    uint32_t LoopLength = 0;
    uint32_t LoopCount = 0;
    void* pContext = nullptr;
};

class IXAudio2VoiceCallback {
public:
    virtual ~IXAudio2VoiceCallback() = default;
    virtual void OnVoiceProcessingPassStart(uint32_t bytesRequired) = 0;
    virtual void OnVoiceProcessingPassEnd() = 0;
    virtual void OnStreamEnd() = 0;
    virtual void OnBufferStart(void* context) = 0;
    virtual void OnBufferEnd(void* context) = 0;
    virtual void OnLoopEnd(void* context) = 0;
    virtual void OnVoiceError(void* context, int32_t error) = 0;
};

class IXAudio2Voice {
public:
    virtual void DestroyVoice() = 0;

protected:
    virtual ~IXAudio2Voice() = default;
};

class IXAudio2MasteringVoice : public IXAudio2Voice {
public:
    // 0.0 silent .. 1.0 full.
    virtual int32_t SetVolume(float volume) = 0;
    virtual float GetVolume() const = 0;
};

class IXAudio2SourceVoice : public IXAudio2Voice {
public:
    virtual int32_t SubmitSourceBuffer(const XAUDIO2_BUFFER& buffer) = 0;
    virtual int32_t Start(uint32_t flags, uint32_t operationSet) = 0;
    // Buffers submitted and not yet ended.
    virtual uint32_t GetBuffersQueued() = 0;
    // Removes the buffers not yet begun (the one playing plays on); each is
    // reported ended, as if played, so its owner may free it.
    virtual int32_t FlushSourceBuffers() = 0;
};

class IXAudio2 {
public:
    virtual ~IXAudio2() = default;
    virtual int32_t CreateMasteringVoice(IXAudio2MasteringVoice** voice, uint32_t channels, uint32_t sampleRate,
                                         uint32_t flags, const char* deviceId, const void* effectChain,
                                         uint32_t streamCategory) = 0;
    virtual int32_t CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX& format, uint32_t flags,
                                      float maxFrequencyRatio, IXAudio2VoiceCallback* callback,
                                      const void* sendList, const void* effectChain) = 0;
};

// An engine that plays through the device. Null device: engine creation fails.
std::unique_ptr<IXAudio2> XAudio2Create(std::unique_ptr<AudioDevice> device);
