#pragma once
// Says when a start stalls, so a stall that happens once in hundreds of
// starts leaves a record: the page received "init" and has sent no call for
// kStallMs while no game runs, or a game's start has not reached its first
// picture in kStallMs. Each writes one line, once per init or start, with
// what the road between the page and the main thread holds at that moment
// (the describer's text). Main thread.
#include <cstdint>
#include <functional>
#include <string>

class StartStallWatch {
public:
    // Far beyond a start on a loaded machine (a second or two), well before
    // a user gives up.
    static constexpr uint32_t kStallMs = 10000;

    // clock: milliseconds (wrapping); describeRoad: the road's state for the
    // line (StartRoadState by default).
    explicit StartStallWatch(std::function<uint32_t()> clock, std::function<std::string()> describeRoad = nullptr);

    void InitSent();
    void PageCalled();
    void GameStarting();
    void FirstPicture();
    // The start ended without its picture (an error, a teardown).
    void GameEnded();
    // Each frame: writes a stall's line once its bound has passed.
    void Check(bool gameRunning);

private:
    struct Watch {
        bool armed = false;
        uint32_t since = 0;
    };
    std::function<uint32_t()> m_clock;
    std::function<std::string()> m_describeRoad;
    Watch m_pageSilent;
    Watch m_noPicture;
};

// What the road holds now: the page's calls waiting in its bound (and
// dropped), the browser pump's deferrals, the main frame share, the main
// thread's last queued operation and how long ago it ended, and the
// operations waiting. Main thread.
std::string StartRoadState();
