/*
 * Turns each submitted input into a SinkCall and appends it to one list, so a test can compare
 * both the content and the order of what was sent. The overrides build a call from their arguments
 * and pass it to Record, which adds it under the mutex. Tests read the list through Calls, which
 * leaves it in place, or TakeCalls, which empties it so that the next check sees just the newer
 * calls.
 */
#pragma once
// A sink that records what the input side told it, for checking deltas.
// Thread-safe, so threaded tests can share one.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "input/CCGInputSink.h"
#include "input/RawInputRecord.h"

struct SinkCall {
    std::string op;
    int player = 0;
    int a = 0;  // stick, mask, key, value ... by op
    int b = 0;
    int c = 0;
    bool flag = false;
    // The default lets shorter initialisers stop early, and equality compares this list too.
    std::vector<int32_t> values = {};

    bool operator==(const SinkCall&) const = default;
};

class FakeInputSink : public CCGInputSink {
public:
    std::vector<SinkCall> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<SinkCall> TakeCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copying out and emptying happen under one lock, so a call recorded by another thread
        // lands in this result or the next, never in neither.
        return std::exchange(m_calls, {});
    }
    // Read without the mutex, so set it before other threads start using the sink.
    int playerCount = 2;

    void SubmitJoystickInput(unsigned player, unsigned stick, uint16_t bits, bool pressed) override
    {
        Record({"joystick", int(player), int(stick), bits, 0, pressed});
    }
    void SubmitAnalogueJoystick(unsigned player, uint16_t bits, bool set) override
    {
        Record({"analogueJoystick", int(player), bits, 0, 0, set});
    }
    void SubmitAnalogue(unsigned player, uint16_t mask, uint16_t setButtons, uint16_t clearButtons,
                        std::span<const int32_t> values) override
    {
        // The values are copied because the span only borrows the caller's storage.
        Record({"analogue", int(player), mask, setButtons, clearButtons, false, {values.begin(), values.end()}});
    }
    void SubmitPauseControl(int player, uint8_t value) override { Record({"pause", player, value}); }
    void SubmitCoin(int player, bool state) override { Record({"coin", player, 0, 0, 0, state}); }
    void SubmitStart(int player, bool state) override { Record({"start", player, 0, 0, 0, state}); }
    void SubmitKeyboard(int player, int key, bool pressed) override { Record({"key", player, key, 0, 0, pressed}); }
    void RequestLocalPlayerSlot(int player) override { Record({"slot", player}); }
    int GetPlayerCount() override { return playerCount; }
    void Tick(uint32_t now) override { Record({"tick", 0, int(now)}); }
    // A raw record is written down with its bytes, up to its stated length.
    void SubmitRaw(const RawInputRecord* record) override
    {
        // The flag tells a null record (false) from an empty one (true), since both have no
        // values.
        SinkCall call{"raw", 0, 0, 0, 0, record != nullptr};
        if (record)
            for (size_t i = 0; i < std::min<size_t>(record->Length(), RawInputRecord::MAX_SIZE); ++i)
                call.values.push_back(record->bytes[i]);
        Record(std::move(call));
    }
    void SubmitInputMap(const std::u16string& text, int style) override
    {
        // Keeps the text's length in UTF-16 units, not the text, so two maps of equal length and
        // style compare equal.
        Record({"inputMap", 0, int(text.size()), style});
    }

private:
    void Record(SinkCall call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    std::vector<SinkCall> m_calls;
};
