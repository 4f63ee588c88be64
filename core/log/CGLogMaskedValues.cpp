#include "core/log/CGLogMaskedValues.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>

#include "core/os/CReadWriteCritSect.h"
#include "core/os/ThreadSafety.h"

namespace {

constexpr std::string_view kMask = "****";
// A value is looked for where its first four bytes are.
constexpr size_t kKeyBytes = 4;
static_assert(kMinMaskedValueBytes >= kKeyBytes);

uint32_t KeyAt(const char* bytes)
{
    uint32_t key;
    std::memcpy(&key, bytes, sizeof key);
    return key;
}

// 16 bits of the key: with a few hundred values kept, under one text position
// in a hundred looks further than the table.
size_t Slot(uint32_t key) { return (key * 2654435761u) >> 16; }

struct MaskedValues {
    CReadWriteCritSect lock{"CGLogMaskedValues"};
    std::deque<std::string> values GUARDED_BY(lock);  // oldest first
    size_t bytes GUARDED_BY(lock) = 0;
    // How many values start in each slot: a value dropped clears its slot
    // only when no other value starts there.
    std::array<uint16_t, 65536> starts GUARDED_BY(lock) = {};
    std::atomic<bool> any{false};
};

// Created on first use and never destroyed, as the log's own registry is:
// threads that log during exit never meet it destroyed.
MaskedValues& Known()
{
    static MaskedValues* known = new MaskedValues();
    return *known;
}

}  // namespace

void CGLogAddMaskedValue(std::string_view value)
{
    if (value.size() < kMinMaskedValueBytes || value.size() > kMaxMaskedValueLength)
        return;
    MaskedValues& known = Known();
    CWriteLock write(known.lock);
    if (std::find(known.values.begin(), known.values.end(), value) != known.values.end())
        return;
    known.values.emplace_back(value);
    known.bytes += value.size();
    ++known.starts[Slot(KeyAt(value.data()))];
    while (known.values.size() > kMaxMaskedValues || known.bytes > kMaxMaskedBytes) {
        const std::string& oldest = known.values.front();
        known.bytes -= oldest.size();
        --known.starts[Slot(KeyAt(oldest.data()))];
        known.values.pop_front();
    }
    known.any.store(true, std::memory_order_release);
}

void CGLogMaskKnownValues(std::string& text, size_t from)
{
    MaskedValues& known = Known();
    if (!known.any.load(std::memory_order_acquire))
        return;
    CReadLock read(known.lock);
    std::string out;
    bool changed = false;
    size_t copied = 0;  // text before this is in `out`
    size_t at = from;
    while (at + kKeyBytes <= text.size()) {
        const uint32_t key = KeyAt(text.data() + at);
        if (known.starts[Slot(key)] == 0) {
            ++at;
            continue;
        }
        const size_t left = text.size() - at;
        size_t masked = 0;
        for (const std::string& value : known.values) {
            if (KeyAt(value.data()) != key)
                continue;
            // The whole value, or the text's end cut inside it.
            const bool whole = value.size() <= left && text.compare(at, value.size(), value) == 0;
            const bool cut = value.size() > left && left >= kMinMaskedValueBytes &&
                             value.compare(0, left, text, at, left) == 0;
            if (whole || cut)
                masked = std::max(masked, std::min(value.size(), left));
        }
        if (masked == 0) {
            ++at;
            continue;
        }
        out.append(text, copied, at - copied);
        out += kMask;
        at += masked;
        copied = at;
        changed = true;
    }
    if (!changed)
        return;
    out.append(text, copied, std::string::npos);
    text.swap(out);
}

void CGLogForgetMaskedValues()
{
    MaskedValues& known = Known();
    CWriteLock write(known.lock);
    known.values.clear();
    known.bytes = 0;
    known.starts.fill(0);
    known.any.store(false, std::memory_order_release);
}
