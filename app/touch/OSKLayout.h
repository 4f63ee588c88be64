#pragma once
// The on-screen keyboard's one layout: a UK keyboard of 79 keys, their
// images, centres in the base image's pixels and codes, and the navigation
// grid of 15 x 7 cells. Plain data: no engine.
#include <cstdint>
#include <string>
#include <vector>

struct OSKKey {
    std::string normalIdle, normalPressed, shiftedIdle, shiftedPressed, highlight;
    std::string name;
    int32_t colourIndex = 1;
    float x = 0, y = 0;
    int32_t code = 0;
    uint8_t capsExempt = 0;
};

struct OSKLayout {
    static constexpr int kColumns = 15;
    static constexpr int kRows = 7;
    std::string baseImage;
    float baseWidth = 0, baseHeight = 0;
    std::vector<OSKKey> keys;
    int grid[kRows][kColumns] = {};
};

// The built-in layout.
const OSKLayout& GetOSKLayout();

