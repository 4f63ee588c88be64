#pragma once
// A session the scene can hold with no engine behind it, so the commands
// that need a session get past their session check.
#include <cstdint>

#include "app/SceneSession.h"

class IdleSession : public SceneSession {
public:
    uint32_t ReviewSyncTimings() override { return 0; }
    bool ReportFrameStage(uint32_t, uint32_t, uint32_t) override { return false; }
    void Mute() override {}
    void Unmute() override {}
    void Shutdown() override {}
};
