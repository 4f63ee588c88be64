#pragma once
// A clocked audio sink for tests: the test pumps it, a given number of sample
// frames at a time, on its own thread, and it records every byte the engine
// rendered. Opens and closes are counted with their formats.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/audio/AudioDevice.h"

class FakeAudioDevice final : public AudioDevice {
public:
    // The test keeps a view of the device after handing it over.
    struct State {
        std::mutex mutex;
        AudioRenderFunction render;
        uint32_t rate = 0;
        uint32_t channels = 0;
        int opens = 0;
        int closes = 0;
        bool refuseOpen = false;
        std::vector<int16_t> played;
    };

    explicit FakeAudioDevice(State* state) : m_state(state) {}

    bool Open(uint32_t sampleRate, uint32_t channels, AudioRenderFunction render) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->refuseOpen)
            return false;
        m_state->render = std::move(render);
        m_state->rate = sampleRate;
        m_state->channels = channels;
        ++m_state->opens;
        return true;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->render = nullptr;
        ++m_state->closes;
    }

    // Renders `frames` sample frames; false when the device is closed.
    static bool Pump(State& state, size_t frames)
    {
        // The lock is held across the render, as a device holds its own: Close
        // then waits for a render in progress.
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.render)
            return false;
        std::vector<int16_t> out(frames * state.channels);
        state.render(reinterpret_cast<uint8_t*>(out.data()), out.size() * 2);
        state.played.insert(state.played.end(), out.begin(), out.end());
        return true;
    }

private:
    State* m_state;
};
