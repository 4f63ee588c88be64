#pragma once
// The engine's side of the client's local settings: the UserDefault store,
// Base64 and the key-stream routine behind the core's interface.
//
// Writes never touch the file on the caller's thread: they go to a pending
// list that reads see at once, and the backend's "SettingsWriter" thread
// saves them kWriteDelayMs after the first of a burst, all in one save. So a
// page that sets a value a thousand times costs the main thread nothing on
// disk, and a crash loses at most that short window. Stop (or the destructor)
// saves what is pending on the calling thread and joins the writer: the owner
// calls it at exit, which a SIGTERM reaches through the frame loop's end.
//
// Reads never touch the file on the caller's thread either, after the first:
// that one reads the whole file into memory, and later reads and writes use
// and update that copy. So a page that reads its keys on every command costs
// the main thread no parse. The copy assumes this backend is the file's one
// user while it runs; Stop forgets it, so a stopped backend reads the file
// afresh (another backend's or a tool's changes included). Availability is
// answered from a flag once the store was found, never by waiting behind a
// save.
//
// Any thread; the process's UserDefault calls made here are serialised.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/text/LocalSettings.h"

namespace engine2d {

class LocalSettingsEngineBackend : public LocalSettingsBackend {
public:
    // Long enough to gather a burst of commands into one save, short enough
    // that a change is on disk almost at once.
    static constexpr uint32_t kWriteDelayMs = 200;

    LocalSettingsEngineBackend();
    // Saves what is pending and joins the writer.
    ~LocalSettingsEngineBackend() override;
    LocalSettingsEngineBackend(const LocalSettingsEngineBackend&) = delete;
    LocalSettingsEngineBackend& operator=(const LocalSettingsEngineBackend&) = delete;

    bool IsStoreAvailable() override;
    std::string ReadString(const char* key) override;
    void WriteString(const char* key, const std::string& value) override;
    void DeleteKey(const char* key) override;
    // Wakes the writer for what is pending; returns at once.
    void Flush() override;
    std::string Base64Encode(const uint8_t* bytes, size_t length) override;
    bool Base64Decode(const std::string& text, std::vector<uint8_t>& bytes) override;
    void SetCipherKey(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3) override;
    void RunCipher(uint32_t* words, size_t count) override;

    // Saves what is pending on the calling thread and stops the writer; a
    // later write starts it again. For exit and tests.
    void Stop();
    size_t PendingCount();
    // Stops every live backend as Stop does. The writers save through the
    // file utilities' and the store's singletons: the engine calls this
    // before it deletes them.
    static void StopAll();

private:
    struct Pending {
        bool remove = false;
        std::string value;
        uint64_t generation = 0;
    };

    void Put(const char* key, bool remove, const std::string& value);
    // Reads the file into m_values once; the pending changes go over it.
    void LoadValues();
    void WriterLoop();
    // Saves a copy of the pending list, then forgets the entries that did
    // not change meanwhile.
    void SavePending();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, Pending> m_pending;  // guarded by m_mutex
    uint64_t m_generation = 0;                 // guarded by m_mutex
    bool m_dirty = false;                      // guarded by m_mutex: a save is due
    bool m_stopping = false;                   // guarded by m_mutex
    // The file's values with the changes made since: what a read returns
    // when the key is not pending.
    std::map<std::string, std::string> m_values;  // guarded by m_mutex
    bool m_loaded = false;                        // guarded by m_mutex
    std::atomic<bool> m_available{false};         // the store was found once
    std::thread m_writer;                      // started and joined under m_lifeMutex
    std::mutex m_lifeMutex;
};

}  // namespace engine2d
