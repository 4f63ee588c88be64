// The engine client's data-display packets: item set-ups and updates per
// player, kept under the client's "DataDisplay" lock and handed to the video
// target's displays before each decoded frame is drawn. Engine thread.
#include <cstring>

#include "core/log/CGLog.h"
#include "core/os/osa_time.h"
#include "session/client/CCGEngineClient.h"

namespace {

// Keeps one map of items per player, filled by set-ups and changed by updates. A set-up has to
// come first, because an update for a player or index not yet set up is logged and refused.
// Readers get a copy, so the lock is held only while the maps are touched. A set-up's four fixed
// bytes are player, index, type and name length, followed by the name.
constexpr uint32_t kSetupFixedBytes = 4;
constexpr uint8_t kUpdateRemove = 0x01;
constexpr uint8_t kUpdateFinal = 0x02;

}  // namespace

int CCGEngineClient::ProcessDataDisplaySetup(CCGConnection*, const CGNetHeader& header, const uint8_t* payload)
{
    const uint32_t length = payload ? header.length : 0;
    // A null payload counts as length 0, and the first test keeps the subtraction from wrapping.
    // With a length of 10, six bytes remain for the name, so a name length of 6 passes and 7 is
    // dropped.
    if (length < kSetupFixedBytes || length - kSetupFixedBytes < payload[3]) {
        CGLog(CGLOG_ERROR, "CCGEngineClient::ProcessDataDisplaySetup(): payload of %u bytes is too short for its "
                           "name; dropped",
              length);
        return 0;
    }
    const uint8_t player = payload[0];
    const uint8_t index = payload[1];
    DataDisplayItem item;
    item.name.assign(reinterpret_cast<const char*>(payload) + kSetupFixedBytes, payload[3]);
    item.type = payload[2];
    CCritSectLock lock(m_dataDisplayLock);
    // Assigning the whole item replaces an earlier one at this index, so a set-up also ends the
    // frozen state of a final item. The subscript creates the player's entry that updates later
    // look for.
    m_dataDisplayItems[player][index] = std::move(item);
    return 1;
}

int CCGEngineClient::ProcessDataDisplayUpdate(CCGConnection*, const CGNetHeader& header, const uint8_t* payload)
{
    const uint32_t length = payload ? header.length : 0;
    if (length < kDataDisplayUpdateFixedBytes)
        return 0;  // the router has reported it
    const uint8_t player = payload[0];
    const uint8_t index = payload[1];
    const uint8_t flags = payload[2];
    uint32_t value;
    // The value sits at an odd offset, bytes 3 to 6, so it is copied out rather than read through
    // a cast pointer. It is taken in the host's byte order.
    std::memcpy(&value, payload + 3, sizeof(value));
    CCritSectLock lock(m_dataDisplayLock);
    // Using find rather than the subscript keeps an update from creating an entry for an unknown
    // player.
    auto items = m_dataDisplayItems.find(player);
    if (items == m_dataDisplayItems.end()) {
        CGLog(CGLOG_ERROR, "CCGEngineClient::ProcessReceiveDataDisplayUpdate(): Unknown player %d", player);
        return 0;
    }
    auto it = items->second.find(index);
    if (it == items->second.end()) {
        CGLog(CGLOG_ERROR, "CCGEngineClient::ProcessReceiveDataDisplayUpdate(): Unknown item index %d for player %d",
              index, player);
        return 0;
    }
    // Removal is tested before the final mark, so a final item can still be removed. The player's
    // entry stays even when its last item goes.
    if (flags & kUpdateRemove) {
        items->second.erase(it);
        return 1;
    }
    DataDisplayItem& item = it->second;
    // A final item ignores further updates but still reports success.
    if (item.final)
        return 1;
    if (item.type == DATA_DISPLAY_STRING) {
        // For a string only the low byte of the value counts, as the text length: 0x0105 means 5
        // bytes. The text follows the fixed part.
        const uint32_t textLength = value & 0xFF;
        if (textLength > length - kDataDisplayUpdateFixedBytes) {
            CGLog(CGLOG_ERROR, "CCGEngineClient::ProcessReceiveDataDisplayUpdate(): text of %u bytes runs past the "
                               "payload (%u left); dropped",
                  textLength, length - kDataDisplayUpdateFixedBytes);
            return 0;
        }
        item.text.assign(reinterpret_cast<const char*>(payload) + kDataDisplayUpdateFixedBytes, textLength);
    } else if (item.type == DATA_DISPLAY_TIME_ASCENDING || item.type == DATA_DISPLAY_TIME_DESCENDING ||
               item.type == DATA_DISPLAY_INTEGER) {
        item.value = value;
    }
    // This also runs for types that store neither text nor value, so they can still become final.
    item.final = (flags & kUpdateFinal) ? 1 : 0;
    item.updateTime = static_cast<uint32_t>(osa_get_time_ms());
    return 1;
}

DataDisplayItemMap CCGEngineClient::GetDataDisplayItems(uint8_t player)
{
    // The lock covers the copy being returned, so the caller can walk it without locking. An
    // unknown player gives an empty map.
    CCritSectLock lock(m_dataDisplayLock);
    auto it = m_dataDisplayItems.find(player);
    return it == m_dataDisplayItems.end() ? DataDisplayItemMap{} : it->second;
}
