/*
 * Holds the HUD items in three maps: m_pending collects what the local setters build, m_shown is
 * what the getters read, and m_held takes updates while the display is frozen. A setter changes
 * m_pending and passes the whole map to UpdateDataDisplayItems, which merges it into m_shown or
 * m_held and drops what the source lacks. An item marked final is shown even while frozen and is
 * neither overwritten nor dropped until ClearDataDisplayItems. m_lock guards m_shown and m_held,
 * but m_pending is used outside it, so the setters and ClearDataDisplayItems must not run at the
 * same time.
 */
#include "session/targets/CCGDataDisplay.h"

#include <cstdio>

#include "core/log/CGLog.h"
#include "core/os/osa_time.h"
#include "core/text/PageValue.h"

namespace {

// Data-display trace lines are on only when someone asked for them.
int g_logLevelDataDisplay = 0;

uint32_t Now32()
{
    return static_cast<uint32_t>(osa_get_time_ms());
}

bool IsClock(int32_t type)
{
    return type == DATA_DISPLAY_TIME_ASCENDING || type == DATA_DISPLAY_TIME_DESCENDING;
}

void TraceItem(const DataDisplayItem& item)
{
    // Checked first so that the strings for the log are not built when tracing is off.
    if (!CGLogIsLevelEnabled(g_logLevelDataDisplay))
        return;
    // The HUD's names and texts may be a page's (a notification's title and
    // message) or echo one (the session's address's).
    const std::string nameShown = PageValue(item.name).ForLog();
    const char* name = nameShown.c_str();
    switch (item.type) {
    case DATA_DISPLAY_STRING:
        CGLogTopic(g_logLevelDataDisplay, "UpdateDataDisplayItems:   %s (string) = \"%s\"", name,
                   PageValue(item.text).ForLog().c_str());
        break;
    case DATA_DISPLAY_TIME_ASCENDING:
        CGLogTopic(g_logLevelDataDisplay, "UpdateDataDisplayItems:   %s (time ascending) = %u ms", name,
                   item.value);
        break;
    case DATA_DISPLAY_TIME_DESCENDING:
        CGLogTopic(g_logLevelDataDisplay, "UpdateDataDisplayItems:   %s (time descending) = %u ms", name,
                   item.value);
        break;
    case DATA_DISPLAY_INTEGER:
        CGLogTopic(g_logLevelDataDisplay, "UpdateDataDisplayItems:   %s (int) = %u", name, item.value);
        break;
    default: CGLogTopic(g_logLevelDataDisplay, "UpdateDataDisplayItems:   %s (UNKNOWN TYPE)", name);
    }
}

}  // namespace

CCGDataDisplay::CCGDataDisplay() = default;

void CCGDataDisplay::UpdateDataDisplayItems(const DataDisplayItemMap& source)
{
    CCritSectLock lock(m_lock);
    for (const auto& [index, item] : source) {
        // While frozen, a plain item at index 3 goes to m_held and the old one stays visible, but
        // a final item at index 4 goes straight to m_shown.
        DataDisplayItemMap& target = (item.final || !m_frozen) ? m_shown : m_held;
        auto [it, added] = target.try_emplace(index);
        // try_emplace leaves an existing entry alone, so its final flag can be tested before it is
        // overwritten.
        if (!added && it->second.final)
            continue;
        it->second = item;
        TraceItem(it->second);
    }
    // The source is a full list, not a set of changes: a non-final item missing from it
    // disappears. While frozen only m_held is pruned, so nothing shown vanishes.
    RemoveMissingItems(source, m_frozen ? m_held : m_shown);
}

void CCGDataDisplay::RemoveMissingItems(const DataDisplayItemMap& source, DataDisplayItemMap& target)
{
    for (auto it = target.begin(); it != target.end();) {
        if (!it->second.final && source.find(it->first) == source.end())
            it = target.erase(it);
        else
            ++it;
    }
}

int CCGDataDisplay::GetDataDisplayItemCount()
{
    CCritSectLock lock(m_lock);
    return static_cast<int>(m_shown.size());
}

void CCGDataDisplay::RestartTimers()
{
    CCritSectLock lock(m_lock);
    // Clocks waiting in m_held are not touched here; Unfreeze stamps them when it shows them.
    const uint32_t now = Now32();
    for (auto& [index, item] : m_shown)
        if (IsClock(item.type))
            item.updateTime = now;
}

void CCGDataDisplay::Freeze()
{
    CCritSectLock lock(m_lock);
    if (m_frozen)
        return;
    m_frozen = 1;
    // Starting from a copy of the shown items makes m_held a complete list, which Unfreeze relies
    // on when it removes from m_shown whatever m_held lacks.
    m_held = m_shown;
}

void CCGDataDisplay::Unfreeze()
{
    CCritSectLock lock(m_lock);
    if (!m_frozen)
        return;
    m_frozen = 0;
    // An item that became final during the freeze is already in m_shown and wins over a held copy
    // with the same index.
    for (const auto& [index, item] : m_held) {
        auto it = m_shown.find(index);
        if (it == m_shown.end())
            m_shown.emplace(index, item);
        else if (!it->second.final)
            it->second = item;
    }
    RemoveMissingItems(m_held, m_shown);
    const uint32_t now = Now32();
    for (auto& [index, item] : m_shown)
        if (IsClock(item.type))
            item.updateTime = now;
}

bool CCGDataDisplay::IsFrozen()
{
    CCritSectLock lock(m_lock);
    return m_frozen != 0;
}

// n is a position in m_shown, not an item's index: with only index 7 shown, n = 0 reaches it and n
// = 7 is refused. The pointer leads into m_shown, so it may be used only while the caller holds
// m_lock.
const DataDisplayItem* CCGDataDisplay::ItemAtLocked(int n) const
{
    if (n < 0 || static_cast<size_t>(n) >= m_shown.size()) {
        CGLog(CGLOG_ERROR, "CCGDataDisplay::ValidateDataDisplayPlayerAndIndex(): Unknown item index %d", n);
        return nullptr;
    }
    auto it = m_shown.begin();
    std::advance(it, n);
    return &it->second;
}

std::string CCGDataDisplay::GetDataDisplayItemAsString(int n)
{
    CCritSectLock lock(m_lock);
    const DataDisplayItem* item = ItemAtLocked(n);
    if (!item)
        return {};
    if (item->type != DATA_DISPLAY_STRING) {
        CGLog(CGLOG_ERROR, "CCGDataDisplay::GetDataDisplayItemAsString(): Item is not a string type");
        return {};
    }
    return item->text;
}

int CCGDataDisplay::GetDataDisplayItemAsTime(int n)
{
    CCritSectLock lock(m_lock);
    const DataDisplayItem* item = ItemAtLocked(n);
    if (!item)
        return -1;
    if (!m_frozen && !IsClock(item->type)) {
        CGLog(CGLOG_ERROR, "CCGDataDisplay::GetDataDisplayItemAsTime(): Item is not a time type");
        return -1;
    }
    // This is the value as stored; the time passed since updateTime is not worked in.
    return static_cast<int>(item->value);
}

int CCGDataDisplay::GetDataDisplayItemAsUInt(int n)
{
    CCritSectLock lock(m_lock);
    const DataDisplayItem* item = ItemAtLocked(n);
    if (!item)
        return -1;
    if (item->type != DATA_DISPLAY_INTEGER && item->type != DATA_DISPLAY_IMAGE) {
        CGLog(CGLOG_ERROR, "CCGDataDisplay::GetDataDisplayItemAsUInt(): Item is not an integer or image type");
        return -1;
    }
    // A value above 2147483647 comes back negative; a cast to uint32_t restores it.
    return static_cast<int>(item->value);
}

std::string CCGDataDisplay::GetDataDisplayItemName(int n)
{
    CCritSectLock lock(m_lock);
    const DataDisplayItem* item = ItemAtLocked(n);
    return item ? item->name : std::string();
}

int CCGDataDisplay::GetDataDisplayItemType(int n)
{
    CCritSectLock lock(m_lock);
    const DataDisplayItem* item = ItemAtLocked(n);
    return item ? item->type : -1;
}

bool CCGDataDisplay::GetDataDisplayItemFlag(int n)
{
    CCritSectLock lock(m_lock);
    const DataDisplayItem* item = ItemAtLocked(n);
    return item ? item->final != 0 : false;
}

// The offset moves the point at which the shown second changes. Ascending, 59749 gives 59999 and
// "00:59", and 59750 gives 60000 and "01:00"; descending, 250 gives 999 and "00:00", and 251 gives
// 1000 and "00:01". Minutes are not split into hours, so 3600000 reads "60:00".
std::string CCGDataDisplay::FormatTime(uint32_t ms, bool descending)
{
    // 64-bit so that the rounding cannot wrap near the top of the range.
    const uint64_t t = static_cast<uint64_t>(ms) + (descending ? 749u : 250u);
    char text[32];
    std::snprintf(text, sizeof(text), "%02llu:%02llu", static_cast<unsigned long long>(t / 60000),
                  static_cast<unsigned long long>((t / 1000) % 60));
    return text;
}

std::string CCGDataDisplay::FormatUInt(uint32_t value)
{
    return std::to_string(value);
}

// Returns the existing entry when there is one, so a setter changes its own fields and keeps the
// others, such as a name set earlier.
DataDisplayItem& CCGDataDisplay::EnsureLocalItem(int index)
{
    auto [it, added] = m_pending.try_emplace(index);
    if (added)
        it->second.updateTime = 4294967295u;
    return it->second;
}

void CCGDataDisplay::SetDataDisplayItemString(int index, const std::string& text, bool final)
{
    DataDisplayItem& item = EnsureLocalItem(index);
    item.type = DATA_DISPLAY_STRING;
    item.text = text;
    item.final = final ? 1 : 0;
    // The whole map is passed because a source with just this item would make RemoveMissingItems
    // drop the other non-final ones.
    UpdateDataDisplayItems(m_pending);
}

void CCGDataDisplay::SetDataDisplayItemUInt(int index, uint32_t value, bool final)
{
    DataDisplayItem& item = EnsureLocalItem(index);
    item.value = value;
    item.type = DATA_DISPLAY_INTEGER;
    item.final = final ? 1 : 0;
    UpdateDataDisplayItems(m_pending);
}

void CCGDataDisplay::SetDataDisplayItemImage(int index, uint32_t image, bool final)
{
    DataDisplayItem& item = m_pending[index];
    item.value = image;
    item.type = DATA_DISPLAY_IMAGE;
    item.final = final ? 1 : 0;
    UpdateDataDisplayItems(m_pending);
}

void CCGDataDisplay::SetDataDisplayItemName(int index, const std::string& name)
{
    EnsureLocalItem(index).name = name;
    UpdateDataDisplayItems(m_pending);
}

// Final items are removed here too. m_frozen stays as it is, so after a clear during a freeze, new
// non-final items remain hidden until Unfreeze.
void CCGDataDisplay::ClearDataDisplayItems()
{
    m_pending.clear();
    CCritSectLock lock(m_lock);
    m_shown.clear();
    m_held.clear();
}

std::string BuildDataDisplaySetupPayload(uint8_t player, uint8_t index, uint8_t type, const std::string& name)
{
    size_t n = name.size();
    // The length has to fit the single byte payload[3], so a longer name is cut to 255 bytes.
    if (n > 255) {
        CGLog(CGLOG_ERROR, "Title ('%s') is too long for HUD packet (%d characters)", name.c_str(), 255);
        n = 255;
    }
    // Four leading bytes, the name and a closing zero: "Score" gives 10 bytes, with 5 in
    // payload[3], the name at 4 to 8 and the zero at 9.
    std::string payload(n + 5, '\0');
    payload[0] = static_cast<char>(player);
    payload[1] = static_cast<char>(index);
    payload[2] = static_cast<char>(type);
    payload[3] = static_cast<char>(n);
    payload.replace(4, n, name, 0, n);
    return payload;
}
