#pragma once
// SystemMetrics with fixed answers; the foreground window can be changed by the
// test while the cache holds the fake.
#include "platform/system/SystemMetrics.h"

class FakeSystemMetrics final : public SystemMetrics {
public:
    FakeSystemMetrics(bool mouse, bool digitizer, void** foreground)
        : m_mouse(mouse), m_digitizer(digitizer), m_foreground(foreground) {}

    bool MousePresent() override { return m_mouse; }
    bool DigitizerPresent() override { return m_digitizer; }
    void* ForegroundWindow() override { return m_foreground ? *m_foreground : nullptr; }

private:
    bool m_mouse;
    bool m_digitizer;
    void** m_foreground;   // owned by the test
};
