/*
 * Answers which direction to report for a move by looking it up in a table that is computed once,
 * on the first call, and shared by all later ones.
 */
#include "input/DirectionTransitions.h"

namespace {

constexpr uint32_t kDirections[] = {1, 2, 4, 8, 5, 6, 9, 10};

bool IsSingle(uint32_t d) { return d == 1 || d == 2 || d == 4 || d == 8; }
bool IsVertical(uint32_t d) { return d == 1 || d == 2; }

std::map<uint32_t, uint32_t> BuildTable()
{
    std::map<uint32_t, uint32_t> table;
    for (uint32_t previous : kDirections) {
        for (uint32_t next : kDirections) {
            // From 1 to 8 gives 1 | 8 = 9. From 1 to 2 stays on one axis and gives 2, and from 5
            // to 8 gives 8 because 5 is already a diagonal.
            const bool perpendicular = IsSingle(previous) && IsSingle(next) && IsVertical(previous) != IsVertical(next);
            table[DirectionTransitionKey(previous, next)] = perpendicular ? (previous | next) : next;
        }
    }
    return table;
}

}  // namespace

const std::map<uint32_t, uint32_t>& DirectionTransitionTable()
{
    static const std::map<uint32_t, uint32_t> table = BuildTable();
    return table;
}

uint32_t TransitionDirection(uint32_t previous, uint32_t next)
{
    const auto& table = DirectionTransitionTable();
    const auto it = table.find(DirectionTransitionKey(previous, next));
    return it == table.end() ? next : it->second;
}
