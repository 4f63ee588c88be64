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
    // line, given the stall's length (StartRoadState by default).
    explicit StartStallWatch(std::function<uint32_t()> clock,
                             std::function<std::string(uint32_t stallMs)> describeRoad = nullptr);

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
    std::function<std::string(uint32_t stallMs)> m_describeRoad;
    Watch m_pageSilent;
    Watch m_noPicture;
};

class FrameShare;
// The share over the frames of the last `windowMs`: how many, the outside
// work charged to them, in how many it waited, the longest frame (a stop of
// the loop), and what is owed now. Main thread.
std::string DescribeRecentShare(FrameShare& share, uint32_t windowMs);

// What the road holds now: the page's calls waiting in its bound (and those
// dropped, and refused as from a frame the client does not trust), the
// browser pump's deferrals, the main frame share over the stall's `stallMs`,
// the main thread's last queued operation and how long ago it ended, and the
// operations waiting. Main thread.
std::string StartRoadState(uint32_t stallMs);
