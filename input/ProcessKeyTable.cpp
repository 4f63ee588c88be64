/*
 * Keeps one bit per virtual key in two sets of four 64-bit words, one for keys held now and one
 * for presses not yet taken.
 */
#include "input/ProcessKeyTable.h"

#include "core/text/PlatformCache.h"

ProcessKeyTable& ProcessKeyTable::GetInstance()
{
    static ProcessKeyTable table;
    return table;
}

void ProcessKeyTable::SetVirtualKeyDown(uint8_t virtualKey, bool down)
{
    // Key 65, for example, is bit 1 of word 1.
    const uint64_t bit = uint64_t{1} << (virtualKey % 64);
    if (down) {
        m_down[virtualKey / 64].fetch_or(bit);
        m_pressed[virtualKey / 64].fetch_or(bit);
    }
    else
        m_down[virtualKey / 64].fetch_and(~bit);
}

void ProcessKeyTable::ReleaseAllKeys()
{
    for (auto& word : m_down)
        word = 0;
    for (auto& word : m_pressed)
        word = 0;
}

bool ProcessKeyTable::IsAppFocused()
{
    return PlatformCache::GetInstance().IsAppFocused();
}

bool ProcessKeyTable::IsVirtualKeyDown(uint8_t virtualKey)
{
    return (m_down[virtualKey / 64].load() >> (virtualKey % 64)) & 1;
}

bool ProcessKeyTable::TakeVirtualKeyPressed(uint8_t virtualKey)
{
    const uint64_t bit = uint64_t{1} << (virtualKey % 64);
    // Clearing the bit and reading its old value is one atomic step, so two readers cannot both
    // take the same press.
    return (m_pressed[virtualKey / 64].fetch_and(~bit) & bit) != 0;
}
