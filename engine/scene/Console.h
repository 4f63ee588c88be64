#pragma once
// The engine's text command console for remote debugging: a table of named
// commands with help texts and optional sub-commands, whose handlers answer on
// a connected socket.
//
// Threads: handlers run on the thread that owns the client socket (the
// console's reader thread once one is started; nothing in this client starts
// it). Work that touches engine objects is handed to the main thread: most of
// it as operations queued on the Director's scheduler; the director's own
// commands through a small queue the Director drains at the top of every
// mainLoop pass, because the scheduler's queue does not run while the Director
// is paused or its frame loop is stopped, and "resume" and "start" must still
// get through then. The console itself must outlive the scheduler's queued
// operations, which the Director guarantees by releasing its scheduler first.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "engine/base/Ref.h"

namespace engine2d {

class Director;

// One named command: its help text, its handler (client socket, argument
// text) and its sub-commands.
class ConsoleCommand {
public:
    using Callback = std::function<void(int fd, const std::string& args)>;

    ConsoleCommand() = default;
    ConsoleCommand(std::string name, std::string help, Callback callback = nullptr);

    void addSubCommand(const ConsoleCommand& sub);
    const ConsoleCommand* getSubCommand(const std::string& name) const;

    // Runs the command on trimmed argument text: "-h" or "help" as the first
    // word sends the help; a first word naming a sub-command runs that
    // sub-command with the whole argument text; otherwise the command's own
    // handler runs, or the help is sent when it has none.
    void commandGeneric(int fd, const std::string& args) const;
    // The help text, then the sub-commands in the table layout of "help".
    void commandHelp(int fd) const;

    const std::string& getName() const { return m_name; }
    const std::string& getHelp() const { return m_help; }
    const std::map<std::string, ConsoleCommand>& getSubCommands() const { return m_subCommands; }

private:
    std::string m_name;
    std::string m_help;
    Callback m_callback;
    std::map<std::string, ConsoleCommand> m_subCommands;
};

class Console : public Ref {
public:
    // The prompt, sent after a queued answer.
    static constexpr const char* kPrompt = "> ";
    // Decoded bytes an upload may write before it is refused: an upload is a
    // debugging aid, and a client must not be able to fill the disk.
    static constexpr size_t kDefaultMaxUploadSize = 64u * 1024 * 1024;
    // Moves of one simulated swipe. One unit per move covers any real screen;
    // a longer swipe takes longer moves instead of queueing without end.
    static constexpr int kMaxSwipeMoves = 4096;
    // Director commands waiting for the main thread; more are refused.
    static constexpr size_t kMaxPendingDirectorCommands = 16;

    enum class DirectorCommand : uint8_t { PAUSE, RESUME, STOP, START, END };

    // Fills the table with the fifteen commands. director: the engine's
    // Director (not owned), which outlives the console.
    explicit Console(Director* director);
    ~Console() override;

    // When the reader thread runs: asks it to finish and joins it.
    void stop();

    void addCommand(const ConsoleCommand& command);
    const ConsoleCommand* getCommand(const std::string& name) const;
    const std::map<std::string, ConsoleCommand>& getCommands() const { return m_commands; }

    // Splits a received line into the command name (up to the first blank,
    // which it takes along) and its argument text, and runs the command;
    // false for an empty line or a name not in the table. "upload" reads its
    // file name and data from the rest of the line, then from the socket, up
    // to a line feed or the end of the connection.
    bool runCommand(int fd, const std::string& line);

    // Main thread: runs the director commands queued by the handlers, in order.
    void runDirectorCommands();

    bool isSendDebugStrings() const { return m_sendDebugStrings.load(std::memory_order_acquire); }
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    void setMaxUploadSize(size_t bytes) { m_maxUploadSize = bytes; }

    // Output helpers of every handler. sendAll refuses the bare prompt (that
    // is a caller's mistake: the prompt goes through sendPrompt), sends in
    // pieces of at most 512 bytes without raising SIGPIPE on a gone peer, and
    // answers the sum of the socket's results.
    static ssize_t sendAll(int fd, const char* bytes, size_t length);
    static ssize_t sendFormatted(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void sendPrompt(int fd);
    // Reads one line, a byte at a time, into buffer (zero-terminated, at most
    // maximum - 1 bytes): the byte count; 0 on a closed connection, -1 on an
    // error. *more becomes true when the buffer filled before a line feed.
    static ssize_t readLine(int fd, char* buffer, size_t maximum, bool* more);

    // The file-name rule of "upload": letters, digits, ".", "_" and "-",
    // no leading dot, and never the settings file or its companions.
    static bool isValidUploadName(const std::string& name);

private:
    void addCommands();
    void queue(std::function<void()> operation);
    bool queueDirectorCommand(DirectorCommand command);

    void commandAllocator(int fd, const std::string& args);
    void commandConfig(int fd, const std::string& args);
    void commandDebugMsg(int fd, const std::string& args);
    void commandDebugMsgSubCommandOnOff(int fd, const std::string& args);
    void commandDirectorSubCommand(int fd, DirectorCommand command);
    void commandExit(int fd, const std::string& args);
    void commandFileUtils(int fd, const std::string& args);
    void commandFileUtilsSubCommandFlush(int fd, const std::string& args);
    void commandFps(int fd, const std::string& args);
    void commandFpsSubCommandOnOff(int fd, const std::string& args);
    void commandHelp(int fd, const std::string& args);
    void commandProjection(int fd, const std::string& args);
    void commandProjectionSubCommand(int fd, int projection);
    void commandResolution(int fd, const std::string& args);
    void commandResolutionSubCommandEmpty(int fd, const std::string& args);
    void commandSceneGraph(int fd, const std::string& args);
    void commandTextures(int fd, const std::string& args);
    void commandTexturesSubCommandFlush(int fd, const std::string& args);
    void commandTouchSubCommandTap(int fd, const std::string& args);
    void commandTouchSubCommandSwipe(int fd, const std::string& args);
    void commandUpload(int fd, const std::string& pending);
    void commandVersion(int fd, const std::string& args);
    int newTouchId();

    Director* m_director;

    int m_listenSocket = -1;          // never opened in this client
    std::vector<int> m_clients;       // connected client sockets
    std::thread m_readerThread;       // never started in this client
    std::set<int> m_socketSet;        // sockets watched for input
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_endThread{false};
    std::map<std::string, ConsoleCommand> m_commands;
    std::atomic<bool> m_sendDebugStrings{false};
    std::mutex m_debugStringsLock;    // "debugStringsLock": guards m_debugStrings
    std::vector<std::string> m_debugStrings;
    std::string m_bindAddress;
    int m_touchId = 0;

    std::mt19937 m_random;            // reseeded from the clock before each touch
    std::string m_writablePath;       // looked up on the first upload
    bool m_writablePathKnown = false;
    size_t m_maxUploadSize = kDefaultMaxUploadSize;

    std::mutex m_directorCommandsLock;
    std::vector<DirectorCommand> m_directorCommands;
};

}  // namespace engine2d
