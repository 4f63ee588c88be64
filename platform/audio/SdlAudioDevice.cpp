#include <SDL.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "platform/audio/AudioDevice.h"

namespace {

std::mutex g_failureMutex;
std::string g_failure;  // guarded by g_failureMutex
bool g_failed = false;  // guarded by g_failureMutex

void RecordOpenFailure(const char* reason)
{
    std::lock_guard<std::mutex> lock(g_failureMutex);
    g_failure = reason && *reason ? reason : "the sound device could not be opened";
    g_failed = true;
}

extern "C" void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// SDL reaches ALSA through dlopen, and ALSA's library prints a dozen lines
// of its configuration search to stderr when a machine has no sound card.
// The failure itself comes back through SDL (and is reported once), so the
// library's own printing is turned off; its handle is kept for the process.
void QuietAlsaLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;  // no ALSA here: nothing to quieten
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"));
        if (set)
            set(&SilentAlsaError);
    });
}

class SdlAudioDevice final : public AudioDevice {
public:
    ~SdlAudioDevice() override { Close(); }

    bool Open(uint32_t sampleRate, uint32_t channels, AudioRenderFunction render) override
    {
        Close();
        if (sampleRate == 0 || channels == 0 || channels > 8 || !render)
            return false;
        QuietAlsaLibrary();
        // SDL's audio start brings up its events, which would take SIGINT
        // and SIGTERM from the program.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            RecordOpenFailure(SDL_GetError());
            return false;
        }
        m_subsystem = true;
        m_render = std::move(render);
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(sampleRate);
        want.format = AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(channels);
        // About 10 ms at 48 kHz: short enough for a game, long enough that a
        // loaded machine does not underrun.
        want.samples = 512;
        want.callback = &SdlAudioDevice::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: the voices' format is what the device plays.
        m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (m_device == 0) {
            RecordOpenFailure(SDL_GetError());
            Close();
            return false;
        }
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }

    void Close() override
    {
        if (m_device != 0) {
            // Waits for a callback in progress; none runs afterwards.
            SDL_CloseAudioDevice(m_device);
            m_device = 0;
        }
        m_render = nullptr;
        if (m_subsystem) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            m_subsystem = false;
        }
    }

private:
    static void SDLCALL Callback(void* userdata, Uint8* stream, int length)
    {
        auto* self = static_cast<SdlAudioDevice*>(userdata);
        if (length <= 0)
            return;
        if (self->m_render)
            self->m_render(stream, static_cast<size_t>(length));
        else
            std::memset(stream, 0, static_cast<size_t>(length));
    }

    SDL_AudioDeviceID m_device = 0;
    bool m_subsystem = false;
    AudioRenderFunction m_render;
};

}  // namespace

std::unique_ptr<AudioDevice> CreateSdlAudioDevice()
{
    return std::make_unique<SdlAudioDevice>();
}

bool TakeSdlAudioOpenFailure(std::string* reason)
{
    std::lock_guard<std::mutex> lock(g_failureMutex);
    if (!g_failed)
        return false;
    if (reason)
        *reason = g_failure;
    g_failed = false;
    return true;
}
