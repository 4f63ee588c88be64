#pragma once
// Helpers for the controller tests: a clock the test moves, a listener that
// writes every event down as a short text, and a controller source whose
// controllers and states the test sets.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/os/osa_time.h"
#include "input/ControllerSource.h"
#include "input/PlatformControllerListener.h"

class TestClock final : public OSATimeProvider {
public:
    explicit TestClock(uint64_t startMs = 100000) : m_nowMs(startMs) {}
    uint64_t GetTimeMs() override { return m_nowMs.load(); }
    void Advance(uint64_t ms) { m_nowMs += ms; }
    void Set(uint64_t ms) { m_nowMs = ms; }

private:
    std::atomic<uint64_t> m_nowMs;  // read by every thread that updates
};

// Events as "connected 0", "left 0 100,-5", "pressed 1 0x1000" ...
class RecordingListener final : public PlatformControllerListener {
public:
    std::vector<std::string> events;

    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    void GamepadConnected(GamepadIndex id) override { Add("connected", id); }
    void GamepadMissing(GamepadIndex id) override { Add("missing", id); }
    void GamepadDisconnected(GamepadIndex id) override { Add("disconnected", id); }
    void ButtonPressed(GamepadIndex id, uint32_t button) override { Add("pressed", id, Hex(button)); }
    void ButtonReleased(GamepadIndex id, uint32_t button) override { Add("released", id, Hex(button)); }
    void LeftStickMoved(GamepadIndex id, int16_t x, int16_t y) override { Add("left", id, Pair(x, y)); }
    void RightStickMoved(GamepadIndex id, int16_t x, int16_t y) override { Add("right", id, Pair(x, y)); }
    void LeftTriggerMoved(GamepadIndex id, uint8_t value) override { Add("ltrigger", id, std::to_string(value)); }
    void RightTriggerMoved(GamepadIndex id, uint8_t value) override { Add("rtrigger", id, std::to_string(value)); }

private:
    static std::string Hex(uint32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%x", value);
        return text;
    }
    static std::string Pair(int a, int b) { return std::to_string(a) + "," + std::to_string(b); }
    void Add(const char* what, GamepadIndex id, const std::string& detail = "")
    {
        std::string text = std::string(what) + " " + std::to_string(id.Value());
        if (!detail.empty())
            text += " " + detail;
        events.push_back(text);
    }
};

// Controllers present and their states are whatever the test sets.
class ScriptedSource final : public ControllerSource {
public:
    std::map<int, ControllerState> states;   // id -> state reported
    std::map<int, bool> present;             // id -> HasController
    InputFormSet forms = 0x0008;
    // States a device queued: each Update makes the next one current, and the
    // source says it has more while any wait (a press and release in one go).
    std::deque<std::map<int, ControllerState>> queued;
    int updates = 0;

    void Update() override
    {
        ++updates;
        if (queued.empty())
            return;
        states = queued.front();
        queued.pop_front();
    }
    bool HasPendingInput() override { return !queued.empty(); }

    InputFormSet GetReading(GamepadIndex id, ControllerReading& reading) override
    {
        const auto state = states.find(id.Value());
        if (state == states.end())
            return 0;
        reading.state.Merge(state->second);
        return forms;
    }
    bool HasController(GamepadIndex id) override
    {
        const auto it = present.find(id.Value());
        return it != present.end() && it->second;
    }
    void LogControllers(int) override {}
    std::set<int> GetNotifiableControllers() override { return notifiable; }
    std::set<int> notifiable;
};
