/*
 * Saves the surviving field, wipes the whole record, then restores it.
 */
#include "input/PlayerInputState.h"

#include <cstring>

void ResetPlayerInputState(PlayerInputState& record)
{
    const uint8_t paused = record.paused;
    std::memset(&record, 0, sizeof(record));
    record.paused = paused;
}
