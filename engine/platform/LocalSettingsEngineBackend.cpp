#include "engine/platform/LocalSettingsEngineBackend.h"

#include <chrono>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "core/log/CGLog.h"
#include "core/os/osa_time.h"
#include "core/sync/SayingWait.h"
#include "engine/base/Base64.h"
#include "engine/base/CompressionUtils.h"
#include "engine/platform/UserDefault.h"

namespace engine2d {

namespace {

// UserDefault is one file for the whole process and not locked itself:
// every backend's calls into it (reads on the main thread, saves on a
// writer) take this lock.
std::mutex& StoreMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The live backends, for StopAll.
std::mutex& LiveMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<LocalSettingsEngineBackend*>& Live()
{
    static std::set<LocalSettingsEngineBackend*> live;
    return live;
}

// Writers given up at a stop's bound: kept, never joined or destroyed (a
// std::thread destroyed while joinable ends the process), so nothing they
// use goes before the process's end.
std::mutex& GivenUpMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::thread>& GivenUpWriters()
{
    static auto* writers = new std::vector<std::thread>;
    return *writers;
}

// A pending key list in a line: keys come from the page, so a few are named.
constexpr size_t kKeysNamed = 8;
constexpr int kKeyChars = 64;

const char* Changes(size_t count)
{
    return count == 1 ? "change" : "changes";
}

}  // namespace

LocalSettingsEngineBackend::LocalSettingsEngineBackend()
{
    std::lock_guard<std::mutex> guard(LiveMutex());
    Live().insert(this);
}

LocalSettingsEngineBackend::~LocalSettingsEngineBackend()
{
    {
        std::lock_guard<std::mutex> guard(LiveMutex());
        Live().erase(this);
    }
    Stop();
}

bool LocalSettingsEngineBackend::StopAll()
{
    // Held throughout, so no backend is deleted while it is stopped here.
    std::lock_guard<std::mutex> guard(LiveMutex());
    bool ended = true;
    for (LocalSettingsEngineBackend* backend : Live())
        ended = backend->Stop() && ended;
    return ended;
}

void LocalSettingsEngineBackend::JoinGivenUpWriters()
{
    std::vector<std::thread> writers;
    {
        std::lock_guard<std::mutex> guard(GivenUpMutex());
        writers.swap(GivenUpWriters());
    }
    for (std::thread& writer : writers)
        writer.join();
}

void LocalSettingsEngineBackend::SetStopWait(std::chrono::milliseconds slowAfter, std::chrono::milliseconds bound)
{
    std::lock_guard<std::mutex> life(m_lifeMutex);
    m_stopSlow = slowAfter;
    m_stopBound = bound;
}

bool LocalSettingsEngineBackend::IsStoreAvailable()
{
    // Once found, the store stays: later calls must not wait on the lock a
    // save holds through its write and fsync.
    if (m_available.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> store(StoreMutex());
    const bool available = UserDefault::getInstance() != nullptr;
    if (available)
        m_available.store(true, std::memory_order_release);
    return available;
}

void LocalSettingsEngineBackend::LoadValues()
{
    // The store lock first and the pending lock inside it: a save cannot
    // finish (and forget its pending keys) between the read and the merge.
    std::map<std::string, std::string> values;
    std::lock_guard<std::mutex> store(StoreMutex());
    if (UserDefault::getInstance() != nullptr)
        UserDefault::readAllStrings(values);
    State& state = *m_state;
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.loaded)
        return;
    for (const auto& [key, entry] : state.pending) {
        if (entry.remove)
            values.erase(key);
        else
            values[key] = entry.value;
    }
    state.values = std::move(values);
    state.loaded = true;
}

std::string LocalSettingsEngineBackend::ReadString(const char* key)
{
    if (key == nullptr)
        return "";
    State& state = *m_state;
    for (int pass = 0; pass < 2; ++pass) {
        {
            std::lock_guard<std::mutex> guard(state.mutex);
            if (state.loaded) {
                auto it = state.values.find(key);
                return it != state.values.end() ? it->second : std::string();
            }
            auto it = state.pending.find(key);
            if (it != state.pending.end())
                return it->second.remove ? std::string() : it->second.value;
        }
        LoadValues();
    }
    return "";
}

void LocalSettingsEngineBackend::WriteString(const char* key, const std::string& value)
{
    Put(key, false, value);
}

void LocalSettingsEngineBackend::DeleteKey(const char* key)
{
    Put(key, true, std::string());
}

void LocalSettingsEngineBackend::Put(const char* key, bool remove, const std::string& value)
{
    if (key == nullptr)
        return;
    State& state = *m_state;
    std::lock_guard<std::mutex> guard(state.mutex);
    Pending& entry = state.pending[key];
    entry.remove = remove;
    entry.value = value;
    entry.generation = ++state.generation;
    if (state.loaded) {
        if (remove)
            state.values.erase(key);
        else
            state.values[key] = value;
    }
}

void LocalSettingsEngineBackend::Flush()
{
    State& state = *m_state;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        // A writer given up still holds the store: another would only wait behind it.
        if (state.pending.empty() || state.givenUp)
            return;
        state.dirty = true;
    }
    {
        std::lock_guard<std::mutex> life(m_lifeMutex);
        if (!m_writer.joinable()) {
            {
                std::lock_guard<std::mutex> guard(state.mutex);
                state.stopping = false;
                state.writerEnded = false;
            }
            m_writer = std::thread([shared = m_state] { WriterLoop(shared); });
        }
    }
    state.wake.notify_all();
}

bool LocalSettingsEngineBackend::Stop()
{
    const uint64_t started = osa_get_monotonic_ms();
    State& state = *m_state;
    std::unique_lock<std::mutex> life(m_lifeMutex);
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.givenUp)
        return false;
    state.stopping = true;
    // The last save runs on the writer too, so that this thread only waits
    // for it, within the bound, and can give it up.
    if (!m_writer.joinable() && !state.pending.empty()) {
        state.writerEnded = false;
        m_writer = std::thread([shared = m_state] { WriterLoop(shared); });
    }
    state.wake.notify_all();
    if (m_writer.joinable()) {
        // The wait's own lines are written with the state let go; the life
        // lock stays, so that no other stop or start meets this writer.
        const std::string what = "the settings writer to save " + UserDefault::getSettingsFilePath();
        if (!WaitSaying(lock, state.changed, [&] { return state.writerEnded; },
                        {what.c_str(), m_stopSlow, m_stopBound, "the changes it holds are not saved"})) {
            state.givenUp = true;
            const size_t count = state.pending.size();
            const std::string keys = PendingKeysLocked(state);
            lock.unlock();
            {
                std::lock_guard<std::mutex> guard(GivenUpMutex());
                GivenUpWriters().push_back(std::move(m_writer));
            }
            const long long boundMs = m_stopBound.count();
            life.unlock();
            CGLog(CGLOG_WARNING, "Settings: not saved: %zu %s (%s); their save of %s did not end within %lld ms",
                  count, Changes(count), keys.c_str(), UserDefault::getSettingsFilePath().c_str(), boundMs);
            return false;
        }
    }
    const size_t unsaved = state.unsavedSaid != state.generation ? state.pending.size() : 0;
    const std::string keys = unsaved ? PendingKeysLocked(state) : std::string();
    if (unsaved != 0)
        state.unsavedSaid = state.generation;
    const std::string reason = state.lastError;
    state.loaded = false;
    state.values.clear();
    lock.unlock();
    if (m_writer.joinable())
        m_writer.join();
    life.unlock();
    if (unsaved != 0)
        CGLog(CGLOG_WARNING, "Settings: not saved: %zu %s (%s): %s", unsaved, Changes(unsaved), keys.c_str(),
              reason.c_str());
    // A save ends with an fsync, which a busy disk can hold for seconds; at
    // exit that is the main thread's wait, so a long one is said.
    constexpr uint64_t kSlowStopMs = 1000;
    const uint64_t tookMs = osa_get_monotonic_ms() - started;
    if (tookMs >= kSlowStopMs)
        CGLog(CGLOG_IMPORTANT, "Settings: saving and stopping the writer took %llu ms",
              static_cast<unsigned long long>(tookMs));
    return true;
}

std::string LocalSettingsEngineBackend::PendingKeysLocked(const State& state)
{
    std::string keys;
    size_t named = 0;
    for (const auto& [key, entry] : state.pending) {
        if (named == kKeysNamed) {
            keys += ", and " + std::to_string(state.pending.size() - named) + " more";
            break;
        }
        if (named++ != 0)
            keys += ", ";
        keys += key.size() > static_cast<size_t>(kKeyChars) ? key.substr(0, kKeyChars) + "..." : key;
    }
    return keys;
}

size_t LocalSettingsEngineBackend::PendingCount()
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->pending.size();
}

void LocalSettingsEngineBackend::WriterLoop(const std::shared_ptr<State>& shared)
{
    CGLogSetThreadName("SettingsWriter");
    State& state = *shared;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        state.wake.wait(lock, [&] { return state.dirty || state.stopping; });
        // Gathers the rest of a burst into this save.
        if (!state.stopping)
            state.wake.wait_for(lock, std::chrono::milliseconds(kWriteDelayMs), [&] { return state.stopping; });
        const bool last = state.stopping;
        state.dirty = false;
        lock.unlock();
        SavePending(state);
        lock.lock();
        if (last) {
            state.writerEnded = true;
            state.changed.notify_all();
            return;
        }
    }
}

void LocalSettingsEngineBackend::SavePending(State& state)
{
    std::vector<UserDefault::Change> changes;
    std::vector<std::pair<std::string, uint64_t>> saved;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        for (const auto& [key, entry] : state.pending) {
            changes.push_back(UserDefault::Change{key, entry.remove, entry.value});
            saved.emplace_back(key, entry.generation);
        }
    }
    if (changes.empty())
        return;
    bool written = true;
    std::string reason;
    {
        std::lock_guard<std::mutex> store(StoreMutex());
        if (UserDefault::getInstance() != nullptr) {
            written = UserDefault::applyChanges(changes);
            reason = UserDefault::lastSaveError();
        }
    }
    const std::string& path = UserDefault::getSettingsFilePath();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!written) {
        // Kept pending: the next save, or the one at stop, tries again. A
        // run of failures (a full disk fails every save) is said once.
        state.lastError = reason;
        if (state.saveFailing) {
            ++state.failedSaves;
            return;
        }
        state.saveFailing = true;
        state.failedSaves = 0;
        const size_t count = state.pending.size();
        lock.unlock();
        CGLog(CGLOG_WARNING, "Settings: could not save %s (%s); its %zu %s kept for the next save", path.c_str(),
              reason.c_str(), count, count == 1 ? "change is" : "changes are");
        return;
    }
    for (const auto& [key, generation] : saved) {
        auto it = state.pending.find(key);
        if (it != state.pending.end() && it->second.generation == generation)
            state.pending.erase(it);
    }
    state.lastError.clear();
    if (!state.saveFailing)
        return;
    state.saveFailing = false;
    const unsigned failed = state.failedSaves;
    lock.unlock();
    CGLog(CGLOG_IMPORTANT, "Settings: %s is saved again, after %u more failed saves (not logged)", path.c_str(),
          failed);
}

std::string LocalSettingsEngineBackend::Base64Encode(const uint8_t* bytes, size_t length)
{
    char* encoded = nullptr;
    const int n = base64Encode(bytes, static_cast<unsigned>(length), &encoded);
    std::string text = encoded != nullptr ? std::string(encoded, static_cast<size_t>(n)) : "";
    std::free(encoded);
    return text;
}

bool LocalSettingsEngineBackend::Base64Decode(const std::string& text, std::vector<uint8_t>& bytes)
{
    unsigned char* decoded = nullptr;
    const int n =
        base64Decode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()), &decoded);
    if (decoded == nullptr)
        return false;
    bytes.assign(decoded, decoded + n);
    std::free(decoded);
    return true;
}

void LocalSettingsEngineBackend::SetCipherKey(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3)
{
    CompressionUtils::setDecodeKey(k0, k1, k2, k3);
}

void LocalSettingsEngineBackend::RunCipher(uint32_t* words, size_t count)
{
    CompressionUtils::decodeKeyedWords(words, static_cast<ptrdiff_t>(count));
}

}  // namespace engine2d
