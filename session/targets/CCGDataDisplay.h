#pragma once
// The heads-up items a game server wants shown over the picture (texts,
// counters, count-up and count-down clocks, images) for one player. The
// engine client fills a display before each frame it draws; the
// application's widgets read the items back by position, and can freeze what
// they show. A widget may also run a display of its own without a server
// (the local item setters).
//
// Threading: UpdateDataDisplayItems runs on the thread that draws frames;
// the getters, Freeze and Unfreeze on the application's thread. The lock
// "DataDisplay" guards both maps and the frozen flag. ClearDataDisplayItems
// is for the owner of a local display only, on its own thread.
#include <cstdint>
#include <map>
#include <string>

#include "core/sync/CCritSect.h"

struct DataDisplayItem {
    std::string name;
    int32_t type = 0;  // DataDisplayItemType, or whatever the server sent
    std::string text;
    uint32_t value = 0;  // number, clock milliseconds or image number
    uint32_t updateTime = 0;
    uint8_t final = 0;  // later updates are refused
};

enum DataDisplayItemType : int32_t {
    DATA_DISPLAY_STRING = 0,
    DATA_DISPLAY_TIME_ASCENDING = 1,
    DATA_DISPLAY_TIME_DESCENDING = 2,
    DATA_DISPLAY_INTEGER = 3,
    DATA_DISPLAY_IMAGE = 128,
};

using DataDisplayItemMap = std::map<int, DataDisplayItem>;

class CCGDataDisplay {
public:
    CCGDataDisplay();
    CCGDataDisplay(const CCGDataDisplay&) = delete;
    CCGDataDisplay& operator=(const CCGDataDisplay&) = delete;

    // Makes the items equal to source (final items stay as they are).
    virtual void UpdateDataDisplayItems(const DataDisplayItemMap& source);
    virtual int GetDataDisplayItemCount();
    virtual void RestartTimers();
    virtual void Freeze();
    virtual void Unfreeze();

    // By position 0..count-1 in item-index order.
    std::string GetDataDisplayItemAsString(int n);
    int GetDataDisplayItemAsTime(int n);
    int GetDataDisplayItemAsUInt(int n);
    std::string GetDataDisplayItemName(int n);
    int GetDataDisplayItemType(int n);
    bool GetDataDisplayItemFlag(int n);
    bool IsFrozen();

    // "mm:ss", minutes at least two digits; a count-down rounds up.
    static std::string FormatTime(uint32_t ms, bool descending);
    static std::string FormatUInt(uint32_t value);

    // Local display.
    void SetDataDisplayItemString(int index, const std::string& text, bool final);
    void SetDataDisplayItemUInt(int index, uint32_t value, bool final);
    void SetDataDisplayItemImage(int index, uint32_t image, bool final);
    void SetDataDisplayItemName(int index, const std::string& name);
    void ClearDataDisplayItems();

protected:
    // Removes the non-final items of target whose index is not in source.
    static void RemoveMissingItems(const DataDisplayItemMap& source, DataDisplayItemMap& target);

private:
    // The shown item at position n, or null with the level-7 line; caller
    // holds the lock.
    const DataDisplayItem* ItemAtLocked(int n) const;
    DataDisplayItem& EnsureLocalItem(int index);

    uint8_t m_frozen = 0;
    DataDisplayItemMap m_shown;
    DataDisplayItemMap m_held;
    CCritSect m_lock{"DataDisplay"};
    DataDisplayItemMap m_pending;  // local display only
};

// A DATA_DISPLAY_SETUP payload (name cut to 255 bytes) followed by one zero
// byte (the wire form is size() - 1 bytes).
std::string BuildDataDisplaySetupPayload(uint8_t player, uint8_t index, uint8_t type, const std::string& name);
