#pragma once
// The process-wide table of which Windows virtual keys are down, standing in for
// the system's asynchronous key state. The window feeds it from its key
// callbacks and releases every key when it loses the focus, so nothing stays
// held while another window has the keyboard. The focus itself is the platform
// cache's (PlatformCache::IsAppFocused).
//
// Threading: every operation is callable from any thread; the key bits are
// lock-free.
#include <atomic>
#include <cstdint>

#include "input/KeyStateSource.h"

class ProcessKeyTable : public KeyStateSource {
public:
    static ProcessKeyTable& GetInstance();

    void SetVirtualKeyDown(uint8_t virtualKey, bool down);
    void ReleaseAllKeys();

    bool IsAppFocused() override;
    bool IsVirtualKeyDown(uint8_t virtualKey) override;
    bool TakeVirtualKeyPressed(uint8_t virtualKey) override;

private:
    std::atomic<uint64_t> m_down[4] = {};
    std::atomic<uint64_t> m_pressed[4] = {};  // went down since the reader's last take
};
