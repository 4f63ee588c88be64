#pragma once
// The engine's side of the client's local settings: the UserDefault store,
// Base64 and the key-stream routine behind the core's interface.
//
// Writes never touch the file on the caller's thread: they go to a pending
// list that reads see at once, and the backend's "SettingsWriter" thread
// saves them kWriteDelayMs after the first of a burst, all in one save. So a
// page that sets a value a thousand times costs the main thread nothing on
// disk, and a crash loses at most that short window. A save that fails keeps
// its changes pending for the next one; the first failure of a run says why
// (the system's reason), once, and a save that works again says so. Stop (or
// the destructor) has the writer save what is pending and waits for it: the
// owner calls it at exit, which a SIGTERM reaches through the frame loop's
// end. That wait is bounded and said (SayingWait): a save held by its file (a
// FIFO in its place, a disk that does not answer) is given up at the bound
// with a line naming what was not saved, and the process ends without it.
// The writer is never killed: it keeps what it uses (the shared state) and
// is kept, unjoined, for the process's end.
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
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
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

    // Has the writer save what is pending and stop, waiting for it within
    // the stop's bound; a later write starts it again. True when the writer
    // ended; false when it was given up (still in its save: a later Stop
    // returns false at once). What is not saved is said either way, once
    // for the same changes. For exit and tests.
    bool Stop();
    size_t PendingCount();
    // Stops every live backend as Stop does; false when a writer was given
    // up. The writers save through the file utilities' and the store's
    // singletons: the engine calls this before it deletes them, and leaves
    // them to the process's end when it returns false.
    static bool StopAll();

    // The stop's wait: its "still waiting" line after slowAfter, given up at
    // bound. Tests shorten it.
    static constexpr std::chrono::milliseconds kStopSlow{3000};
    static constexpr std::chrono::milliseconds kStopBound{10000};
    void SetStopWait(std::chrono::milliseconds slowAfter, std::chrono::milliseconds bound);
    // Joins the writers given up so far, once what held them has let go
    // (tests; a process at its end never needs to).
    static void JoinGivenUpWriters();

private:
    struct Pending {
        bool remove = false;
        std::string value;
        uint64_t generation = 0;
    };
    // What the writer thread uses, shared with it: a writer given up at the
    // stop's bound may outlive the backend, and never touches the backend.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;     // the writer's: a save is due, or stopping
        std::condition_variable changed;  // Stop's: the writer ended
        std::map<std::string, Pending> pending;  // guarded by mutex
        uint64_t generation = 0;                 // guarded by mutex
        bool dirty = false;                      // guarded by mutex: a save is due
        bool stopping = false;                   // guarded by mutex: save what is pending and end
        bool writerEnded = true;                 // guarded by mutex
        bool givenUp = false;                    // guarded by mutex: a stop gave up on the writer
        // The file's values with the changes made since: what a read
        // returns when the key is not pending.
        std::map<std::string, std::string> values;  // guarded by mutex
        bool loaded = false;                        // guarded by mutex
        // A run of failed saves: said at its first, counted, said at its end.
        bool saveFailing = false;   // guarded by mutex
        unsigned failedSaves = 0;   // guarded by mutex: since the first of the run
        std::string lastError;      // guarded by mutex: the last failure's reason
        // The generation whose unsaved changes a stop said: at exit the
        // scene, the engine's reset and the destructor each stop the
        // backend, and the same changes are said once.
        uint64_t unsavedSaid = 0;   // guarded by mutex
    };

    void Put(const char* key, bool remove, const std::string& value);
    // Reads the file into the values once; the pending changes go over it.
    void LoadValues();
    // Writer thread.
    static void WriterLoop(const std::shared_ptr<State>& state);
    // Saves a copy of the pending list, then forgets the entries that did
    // not change meanwhile. Writer thread.
    static void SavePending(State& state);
    // Caller holds state.mutex: the pending keys, for a line (capped).
    static std::string PendingKeysLocked(const State& state);

    const std::shared_ptr<State> m_state = std::make_shared<State>();
    std::atomic<bool> m_available{false};  // the store was found once
    std::thread m_writer;                  // started and joined (or given up) under m_lifeMutex
    std::mutex m_lifeMutex;
    std::chrono::milliseconds m_stopSlow = kStopSlow;    // under m_lifeMutex
    std::chrono::milliseconds m_stopBound = kStopBound;  // under m_lifeMutex
};

}  // namespace engine2d
