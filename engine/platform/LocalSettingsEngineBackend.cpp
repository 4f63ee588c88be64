#include "engine/platform/LocalSettingsEngineBackend.h"

#include <chrono>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "core/log/CGLog.h"
#include "core/os/osa_time.h"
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

void LocalSettingsEngineBackend::StopAll()
{
    // Held throughout, so no backend is deleted while it is stopped here.
    std::lock_guard<std::mutex> guard(LiveMutex());
    for (LocalSettingsEngineBackend* backend : Live())
        backend->Stop();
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
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_loaded)
        return;
    for (const auto& [key, entry] : m_pending) {
        if (entry.remove)
            values.erase(key);
        else
            values[key] = entry.value;
    }
    m_values = std::move(values);
    m_loaded = true;
}

std::string LocalSettingsEngineBackend::ReadString(const char* key)
{
    if (key == nullptr)
        return "";
    for (int pass = 0; pass < 2; ++pass) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_loaded) {
                auto it = m_values.find(key);
                return it != m_values.end() ? it->second : std::string();
            }
            auto it = m_pending.find(key);
            if (it != m_pending.end())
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
    std::lock_guard<std::mutex> guard(m_mutex);
    Pending& entry = m_pending[key];
    entry.remove = remove;
    entry.value = value;
    entry.generation = ++m_generation;
    if (m_loaded) {
        if (remove)
            m_values.erase(key);
        else
            m_values[key] = value;
    }
}

void LocalSettingsEngineBackend::Flush()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_pending.empty())
            return;
        m_dirty = true;
    }
    {
        std::lock_guard<std::mutex> life(m_lifeMutex);
        if (!m_writer.joinable()) {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_stopping = false;
            }
            m_writer = std::thread([this] { WriterLoop(); });
        }
    }
    m_wake.notify_all();
}

void LocalSettingsEngineBackend::Stop()
{
    // A save ends with an fsync, which a busy disk can hold for seconds; at
    // exit that is the main thread's wait, so a long one is said.
    constexpr uint64_t kSlowStopMs = 1000;
    const uint64_t started = osa_get_monotonic_ms();
    {
        std::lock_guard<std::mutex> life(m_lifeMutex);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_writer.joinable())
            m_writer.join();
    }
    SavePending();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_loaded = false;
        m_values.clear();
    }
    const uint64_t tookMs = osa_get_monotonic_ms() - started;
    if (tookMs >= kSlowStopMs)
        CGLog(CGLOG_IMPORTANT, "Settings: saving and stopping the writer took %llu ms",
              static_cast<unsigned long long>(tookMs));
}

size_t LocalSettingsEngineBackend::PendingCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pending.size();
}

void LocalSettingsEngineBackend::WriterLoop()
{
    CGLogSetThreadName("SettingsWriter");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_dirty || m_stopping; });
        if (m_stopping)
            return;  // Stop saves on its own thread
        // Gathers the rest of a burst into this save.
        m_wake.wait_for(lock, std::chrono::milliseconds(kWriteDelayMs), [&] { return m_stopping; });
        if (m_stopping)
            return;
        m_dirty = false;
        lock.unlock();
        SavePending();
        lock.lock();
    }
}

void LocalSettingsEngineBackend::SavePending()
{
    std::vector<UserDefault::Change> changes;
    std::vector<std::pair<std::string, uint64_t>> saved;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const auto& [key, entry] : m_pending) {
            changes.push_back(UserDefault::Change{key, entry.remove, entry.value});
            saved.emplace_back(key, entry.generation);
        }
    }
    if (changes.empty())
        return;
    bool written = true;
    {
        std::lock_guard<std::mutex> store(StoreMutex());
        if (UserDefault::getInstance() != nullptr)
            written = UserDefault::applyChanges(changes);
    }
    // A save that failed (a full disk, say) keeps them pending: the next
    // save, or the one at stop, tries again, rather than losing them.
    if (!written)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& [key, generation] : saved) {
        auto it = m_pending.find(key);
        if (it != m_pending.end() && it->second.generation == generation)
            m_pending.erase(it);
    }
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
