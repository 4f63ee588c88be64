#include "app/PreparedCalls.h"

#include <map>
#include <mutex>

#include "app/ShapedCommand.h"
#include "core/log/CGLog.h"

void PreparedCall::LogLines() const
{
    for (const auto& [level, line] : lines)
        CGLog(level, "%s", line.c_str());
}

namespace {

// One kind's newest result, and the newest ticket it gave (so an older
// ticket of the kind reads as replaced, not as lost).
struct Slot {
    uint64_t ticket = 0;
    std::shared_ptr<PreparedCall> result;  // null once taken
};

struct Store {
    std::mutex mutex;  // "Prepared page calls"
    // guarded by mutex; keyed by the table's names, so as many entries as
    // the table has prepared kinds
    std::map<std::string, Slot> kinds;
    uint64_t nextTicket = 1;  // guarded by mutex
};

Store& TheStore()
{
    // Never destroyed: an arriving thread may keep a result during exit.
    static Store* store = new Store();
    return *store;
}

}  // namespace

namespace PreparedCalls {

uint64_t Keep(const char* name, std::shared_ptr<PreparedCall> result)
{
    Store& store = TheStore();
    std::shared_ptr<PreparedCall> replaced;  // freed outside the lock
    std::lock_guard<std::mutex> lock(store.mutex);
    Slot& slot = store.kinds[name];
    replaced = std::move(slot.result);
    slot.ticket = store.nextTicket++;
    slot.result = std::move(result);
    return slot.ticket;
}

std::shared_ptr<PreparedCall> Take(const char* name, uint64_t ticket, Outcome* outcome)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    Outcome said = Outcome::Gone;
    std::shared_ptr<PreparedCall> result;
    auto it = store.kinds.find(name);
    if (it != store.kinds.end()) {
        Slot& slot = it->second;
        if (ticket == slot.ticket && slot.result) {
            result = std::move(slot.result);
            said = Outcome::Taken;
        } else if (ticket < slot.ticket) {
            said = Outcome::Replaced;
        }
    }
    if (outcome)
        *outcome = said;
    return result;
}

size_t Kept()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    size_t kept = 0;
    for (const auto& [name, slot] : store.kinds)
        kept += slot.result != nullptr;
    return kept;
}

void Forget()
{
    std::map<std::string, Slot> gone;  // freed outside the lock
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    gone.swap(store.kinds);
}

}  // namespace PreparedCalls

std::shared_ptr<PreparedCall> TakePreparedCall(const char* name, const std::u16string& command,
                                               CommandPreparer prepare)
{
    uint64_t ticket = 0;
    if (!ReadShapedCommand(command, kPreparedCallKey, &ticket))
        return prepare(command);
    PreparedCalls::Outcome outcome = PreparedCalls::Outcome::Gone;
    std::shared_ptr<PreparedCall> result = PreparedCalls::Take(name, ticket, &outcome);
    if (outcome == PreparedCalls::Outcome::Replaced)
        CGLog(CGLOG_IMPORTANT,
              "Front-end command %s skipped: a newer call of its kind came before it ran, and what that one "
              "carries replaces what this one would have set",
              name);
    else if (outcome == PreparedCalls::Outcome::Gone)
        CGLog(CGLOG_ERROR, "Front-end command %s dropped: nothing was prepared for it", name);
    return result;
}
