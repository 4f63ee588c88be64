#pragma once
// The window's virtual keys as the page's keyboard events name them: the
// shell takes a key's DOM "key" and "code" as given and derives neither from
// the virtual key code, so without them a page sees empty e.key and e.code
// (and the shell's own Tab and Space handling, which reads the key, stays
// idle). The US layout, as WebKitGTK's backend maps the same keys.
#include <cstdint>
#include <string>

struct DomKey {
    std::string key;    // e.key: "a", "A", "Enter", "ArrowRight"; empty for an unknown key
    std::string code;   // e.code: the physical key, "KeyA", "Enter", "ArrowRight"
};

// flags: the browser library's EVENTFLAG_* bits (shift, caps lock, key pad, right side).
DomKey DomKeyForVirtualKey(int virtualKey, uint32_t flags);
