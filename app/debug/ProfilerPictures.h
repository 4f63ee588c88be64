#pragma once
// The profiler's pictures: the 320 x 32 row graphs and the 512 x 128 lag
// graph, as R, G, B, A bytes with row 0 at the top, and the table of rows.
#include <cstddef>
#include <cstdint>

constexpr int kGraphWidth = 320, kGraphHeight = 32;
constexpr int kLagWidth = 512, kLagHeight = 128;
constexpr size_t kLagSteps = 15;

// One row of the panel: a group (slot -1) or an entry of the group above it.
struct ProfilerRow {
    const char* name;
    int slot;
    int kind;
    float min, max;
};
extern const ProfilerRow kProfilerRows[28];

struct Rgba {
    uint8_t r, g, b, a;
};
constexpr Rgba kGraphBorder{27, 38, 60, 192};
constexpr Rgba kGraphEmpty{0, 0, 0, 64};
constexpr Rgba kLagBackground{0, 0, 0, 128};
extern const Rgba kLagStageColours[kLagSteps];

void PutPixel(uint8_t* pixels, int width, int x, int y, Rgba colour);
Rgba GetPixel(const uint8_t* pixels, int width, int x, int y);

// A row graph with nothing drawn: the empty colour inside a border.
void FillGraphPicture(uint8_t* pixels);
// Every pixel takes the value of the next one to its right.
void ShiftPictureLeft(uint8_t* pixels, int width, int height);
// Column x of a row graph for value v of a row of this kind and range.
void DrawGraphColumn(uint8_t* pixels, int x, uint32_t value, int kind, float min, float max);
// Scrolls the lag graph and draws its newest column from 15 stage
// durations; false (nothing drawn) with fewer steps.
bool DrawLagColumn(uint8_t* pixels, const int* steps, size_t count);
