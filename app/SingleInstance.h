#pragma once
// One client per user. The first instance holds an flock on a lock file in a
// private folder (0700, owned by the user) under $XDG_RUNTIME_DIR and
// listens on a socket beside it; a second instance, finding the lock held,
// connects, sends its start-up parameters (a 4-byte little-endian length,
// then the bytes), waits for the one-byte acknowledgement and ends. The
// kernel drops the lock with its holder, so a killed first instance leaves
// nothing stale: the next start takes the lock and replaces the socket.
//
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class SingleInstance {
public:
    // The lock's name: the named mutex the client has always used.
    static constexpr const char* kName = "Global-7D3E9B21-4C6A-4F58-A0E2-B19C6D48F3A5";
    // Start-up parameters longer than this are refused.
    static constexpr size_t kMaxTextBytes = 64 * 1024;
    // How long a second instance retries its connection (the first may hold
    // the lock a moment before it listens) and waits for the answer.
    static constexpr uint32_t kConnectRetryMs = 1000;
    static constexpr uint32_t kAckWaitMs = 2000;
    // How long the first instance waits for one sender's bytes, so a silent
    // peer cannot hold up the frame loop.
    static constexpr uint32_t kReceiveWaitMs = 250;
    // Senders served per Poll (one per frame): a burst of second instances,
    // or silent ones, is spread over the frames that follow instead of
    // holding one frame for kReceiveWaitMs each. The rest wait in the
    // listen backlog; a sender waits up to kAckWaitMs for its answer.
    static constexpr int kMaxHandOversPerPoll = 1;

    enum class Role {
        First,   // holds the lock and listens
        Second,  // another instance holds the lock
        Alone,   // no lock could be made: runs, but cannot be found by others
    };

    // folder: where the lock and socket live; empty picks the default.
    explicit SingleInstance(std::string folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // $XDG_RUNTIME_DIR/quorvella, or /tmp/quorvella-<uid> without it.
    static std::string DefaultFolder();

    Role Acquire();
    Role role() const { return m_role; }

    // What became of a second instance's hand-over.
    enum class HandOverResult {
        Taken,       // the first instance acknowledged it
        TooLong,     // over kMaxTextBytes: nothing was sent
        Refused,     // the first instance read it and said no (its log says why)
        NotReached,  // no connection, or it broke while sending: nothing was handed over
        // Sent whole, but no answer within kAckWaitMs: the first instance is
        // busy or stopped, and reads the waiting bytes when it runs again.
        NoAnswer,
    };
    // Second instance: hands the text over.
    HandOverResult HandOver(const std::string& text);
    // The result in one line for the user; textBytes is the text's size.
    static std::string DescribeHandOver(HandOverResult result, size_t textBytes);

    // First instance: takes up to kMaxHandOversPerPoll waiting hand-overs.
    // For each accepted one, onHandOver runs with the exact bytes (empty:
    // only raise the window). Returns the number accepted.
    int Poll(const std::function<void(const std::string& text)>& onHandOver);

    const std::string& folder() const { return m_folder; }
    std::string socketPath() const;

private:
    bool PrepareFolder();
    void ServeOne(int fd, const std::function<void(const std::string&)>& onHandOver, int* accepted);

    std::string m_folder;
    Role m_role = Role::Alone;
    int m_lockFd = -1;
    int m_listenFd = -1;
};

// The start-up parameters of argv[1..]: joined by blanks, an argument that
// holds a blank or tab (or is empty) in double quotes. The client's own
// options ("--name[=value]") are not start-up parameters and are left out.
std::string JoinStartupParams(int argc, const char* const argv[]);
