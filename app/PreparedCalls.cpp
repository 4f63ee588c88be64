#include "app/PreparedCalls.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "app/ShapedCommand.h"
#include "core/log/CGLog.h"

void PreparedCall::LogLines() const
{
    for (const auto& [level, line] : lines)
        CGLog(level, "%s", line.c_str());
}

namespace {

struct KeptCall {
    const char* name;
    uint64_t ticket;
    std::shared_ptr<PreparedCall> result;
};

struct Store {
    std::mutex mutex;  // "Prepared page calls"
    std::deque<KeptCall> kept;    // guarded by mutex, oldest first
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
    std::shared_ptr<PreparedCall> evicted;  // freed outside the lock
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.kept.size() >= kMaxKept) {
        evicted = std::move(store.kept.front().result);
        store.kept.pop_front();
    }
    const uint64_t ticket = store.nextTicket++;
    store.kept.push_back({name, ticket, std::move(result)});
    return ticket;
}

std::shared_ptr<PreparedCall> Take(const char* name, uint64_t ticket)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    for (auto it = store.kept.begin(); it != store.kept.end(); ++it) {
        if (it->ticket != ticket)
            continue;
        if (std::strcmp(it->name, name) != 0)
            return nullptr;
        std::shared_ptr<PreparedCall> result = std::move(it->result);
        store.kept.erase(it);
        return result;
    }
    return nullptr;
}

size_t Kept()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.kept.size();
}

void Forget()
{
    std::deque<KeptCall> gone;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    gone.swap(store.kept);
}

}  // namespace PreparedCalls

std::shared_ptr<PreparedCall> TakePreparedCall(const char* name, const std::u16string& command,
                                               CommandPreparer prepare)
{
    uint64_t ticket = 0;
    std::shared_ptr<PreparedCall> result;
    if (!ReadShapedCommand(command, kPreparedCallKey, &ticket)) {
        result = prepare(command);
    } else if (!(result = PreparedCalls::Take(name, ticket))) {
        CGLog(CGLOG_ERROR, "Front-end command %s dropped: newer large calls took its place before it could run",
              name);
        return nullptr;
    }
    return result;
}
