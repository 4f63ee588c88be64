#pragma once
// What the XAudio2-shaped engine needs of a sound device: open it for a
// 16-bit PCM format and have it pull mixed samples, and close it.
//
// Threading: the render function runs on the device's own thread (or, for
// the test fake, on the thread that pumps it). Close returns only once no
// render call is running or can start.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Fills exactly `bytes` bytes of interleaved signed 16-bit samples.
using AudioRenderFunction = std::function<void(uint8_t* out, size_t bytes)>;

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual bool Open(uint32_t sampleRate, uint32_t channels, AudioRenderFunction render) = 0;
    virtual void Close() = 0;
};

// Plays through SDL2's audio (SDL_AUDIODRIVER picks the driver; "disk"
// writes the raw samples to SDL_DISKAUDIOFILE).
std::unique_ptr<AudioDevice> CreateSdlAudioDevice();

// Why an SDL device could not be opened, once per failure: true and the
// reason (SDL's own text) when an open has failed since the last call. Any
// thread; lets a program tell its user once that it plays no sound.
bool TakeSdlAudioOpenFailure(std::string* reason);
