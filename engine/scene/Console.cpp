/*
 * Carries out text commands that arrive on a socket and writes the answers back to it. runCommand
 * takes the first word of a line, finds it in the table filled by addCommands and passes the rest
 * to commandGeneric, which picks help, a subcommand or the command's own handler; upload goes
 * straight to its handler, which reads on from the socket. Work on the scene, the view or the
 * caches is wrapped in a closure for the Scheduler, so those answers come after the handler has
 * returned. Director commands wait in a locked list of their own until runDirectorCommands is
 * called.
 */
#include "engine/scene/Console.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/base/Base64.h"
#include "engine/base/EngineUtils.h"
#include "engine/base/Scheduler.h"
#include "engine/image/TextureCache.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/Configuration.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/scene/Node.h"
#include "engine/scene/Scene.h"

namespace engine2d {

namespace {

// Pieces handed to send(): small enough for any socket buffer.
constexpr size_t kSendPiece = 512;
// The formatting buffer of sendFormatted; longer answers are cut.
constexpr size_t kFormatBuffer = 16386;
// The file name of an upload is read up to here.
constexpr size_t kMaxUploadName = 511;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips line ends as well as blanks from both sides. Text made of nothing else gives an empty
// string, because the second loop stops at begin.
std::string trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (isBlank(text[begin]) || text[begin] == '\r' || text[begin] == '\n'))
        ++begin;
    while (end > begin && (isBlank(text[end - 1]) || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return text.substr(begin, end - begin);
}

// Runs of blanks count as one separator, so no empty words come out: "  tap  10 20" gives "tap",
// "10" and "20". Line ends are not separators here and would stick to the last word; the handlers
// get text that commandGeneric has already trimmed.
std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        const size_t start = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A finite number taking the whole word.
bool parseCoordinate(const std::string& word, float* value)
{
    // strtof reports a range error only through errno and does not clear it on success, so an old
    // value would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(word.c_str(), &end);
    // "12abc" stops at the 'a' and is refused, as is a word with no digits. The finite test is
    // needed because strtof also accepts "inf" and "nan".
    if (end == word.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// Decimal only, with the same whole-word rule as parseCoordinate: "0x10" stops at the 'x' and is
// refused, and so is a number too large for a long.
bool parseInteger(const std::string& word, long* value)
{
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0' || errno == ERANGE)
        return false;
    *value = v;
    return true;
}

// One byte from the socket: 1, 0 at the end of the connection, -1 on an error.
ssize_t readByte(int fd, char* c)
{
    for (;;) {
        const ssize_t n = recv(fd, c, 1, 0);
        // A signal that interrupts the wait is not an error of the connection, so the read is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// What an upload reads: the rest of the line it came in, then the socket.
class UploadInput {
public:
    // Keeps a reference to the pending text, not a copy, so the string has to outlive this object.
    UploadInput(int fd, const std::string& pending) : m_fd(fd), m_pending(pending) {}
    ssize_t next(char* c)
    {
        // The pending text came off the socket earlier, so it is used up before the socket is
        // read; the other way round would mix up the order of the bytes.
        if (m_used < m_pending.size()) {
            *c = m_pending[m_used++];
            return 1;
        }
        return readByte(m_fd, c);
    }
    // Consumes the rest of the line, so that what an ended upload left unread
    // is not taken for commands.
    void skipLine()
    {
        // Stops right after the newline, leaving the next line unread. When the pending text holds
        // that newline the socket is not read at all. The end of the connection or an error ends
        // the loop too.
        char c = 0;
        while (next(&c) == 1 && c != '\n') {
        }
    }

private:
    int m_fd;
    const std::string& m_pending;
    size_t m_used = 0;
};

void touchOne(GLView* view, int phase, intptr_t id, float x, float y)
{
    if (view == nullptr)
        return;
    // Phases are 0 for begin and 1 for move; other values end the touch. The view takes arrays, so
    // one finger is passed as a count of 1 and the addresses of the parameters.
    switch (phase) {
    case 0:
        view->handleTouchesBegin(1, &id, &x, &y);
        break;
    case 1:
        view->handleTouchesMove(1, &id, &x, &y);
        break;
    default:
        view->handleTouchesEnd(1, &id, &x, &y);
        break;
    }
}

void sendHelpLine(int fd, const ConsoleCommand& command)
{
    // Names line up the help texts at the third tab stop.
    const size_t length = command.getName().size();
    std::string line = "\t" + command.getName();
    // With tab stops 8 apart and the leading tab, "fps" ends at column 11 and its 3 - 3/8 = 3 tabs
    // lead to column 32. "fileutils" ends at column 17 and its 3 - 9/8 = 2 tabs lead there too.
    // From 24 characters on the subtraction reaches zero and would then go below it, so nothing is
    // added.
    if (length < 24)
        line.append(3 - length / 8, '\t');
    Console::sendAll(fd, line.data(), line.size());
    Console::sendFormatted(fd, "%s\n", command.getHelp().c_str());
}

}  // namespace

// ---- ConsoleCommand ---------------------------------------------------------

ConsoleCommand::ConsoleCommand(std::string name, std::string help, Callback callback)
    : m_name(std::move(name)), m_help(std::move(help)), m_callback(std::move(callback))
{
}

// Stores a copy under its name; a second subcommand of the same name replaces the first. Changes
// made to the passed object afterwards do not reach the table.
void ConsoleCommand::addSubCommand(const ConsoleCommand& sub) { m_subCommands[sub.getName()] = sub; }

const ConsoleCommand* ConsoleCommand::getSubCommand(const std::string& name) const
{
    auto it = m_subCommands.find(name);
    return it == m_subCommands.end() ? nullptr : &it->second;
}

// Tries help first, then a subcommand, then the command's own callback, and falls back to the help
// text when there is no callback. Because help is tested first, a subcommand named "help" or "-h"
// would not be reached.
void ConsoleCommand::commandGeneric(int fd, const std::string& argsText) const
{
    const std::string args = trim(argsText);
    const size_t blank = args.find_first_of(" \t");
    // Empty arguments give an empty first word, which the lookup below can still match:
    // "resolution" registers a subcommand with an empty name for this.
    const std::string first = blank == std::string::npos ? args : args.substr(0, blank);
    if (first == "-h" || first == "help") {
        commandHelp(fd);
        return;
    }
    if (const ConsoleCommand* sub = getSubCommand(first)) {
        // The subcommand gets the whole argument text with its own name still in front. The touch
        // handlers therefore find their first coordinate in words[1], and the on/off handlers can
        // compare the text with "on".
        if (sub->m_callback)
            sub->m_callback(fd, args);
        return;
    }
    // A first word that is no subcommand ends up here with the text uncut, which is how
    // "resolution 960 640 1" reaches commandResolution with its three numbers.
    if (m_callback)
        m_callback(fd, args);
    else
        commandHelp(fd);
}

void ConsoleCommand::commandHelp(int fd) const
{
    if (!m_help.empty())
        Console::sendFormatted(fd, "%s\n", m_help.c_str());
    // An empty help text hides an entry, which keeps the empty-named subcommand of "resolution"
    // out of the list.
    for (const auto& entry : m_subCommands) {
        if (!entry.second.getHelp().empty())
            sendHelpLine(fd, entry.second);
    }
}

// ---- Console: life cycle and the table --------------------------------------

Console::Console(Director* director) : m_director(director) { addCommands(); }

Console::~Console()
{
    // The thread is joined before the listening socket is closed, so the descriptor number cannot
    // be reused while the reader thread still runs.
    stop();
    if (m_listenSocket >= 0)
        close(m_listenSocket);
}

void Console::stop()
{
    // Joined whenever it was started, so no running thread outlives the console.
    if (m_readerThread.joinable()) {
        // Set before the join, which blocks until the thread function returns. Must not be called
        // on the reader thread itself, since a thread cannot join itself. A second call finds
        // nothing to join and just stores the running flag again.
        m_endThread.store(true, std::memory_order_release);
        m_readerThread.join();
    }
    m_running.store(false, std::memory_order_release);
}

// Stores a copy; a command added under an existing name takes its place, including a built-in one.
void Console::addCommand(const ConsoleCommand& command) { m_commands[command.getName()] = command; }

const ConsoleCommand* Console::getCommand(const std::string& name) const
{
    auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
}

// Returns false just for a name missing from the table; true says that a handler was called, not
// that it succeeded. "fps on\n" splits into the name "fps" and the rest "on\n", whose line end
// commandGeneric trims away.
bool Console::runCommand(int fd, const std::string& line)
{
    size_t begin = 0;
    while (begin < line.size() && isBlank(line[begin]))
        ++begin;
    size_t end = begin;
    while (end < line.size() && !isBlank(line[end]) && line[end] != '\r' && line[end] != '\n')
        ++end;
    const std::string name = line.substr(begin, end - begin);
    const ConsoleCommand* command = getCommand(name);
    if (command == nullptr)
        return false;
    // The blank after the name belongs to the name.
    const std::string rest = end < line.size() && isBlank(line[end]) ? line.substr(end + 1) : line.substr(end);
    // An upload needs its text untrimmed. The newline marks the end of the data, and if it were
    // stripped here commandUpload would go on reading the socket and swallow the next command. The
    // table entry is still needed, because the lookup above refuses unknown names.
    if (name == "upload")
        commandUpload(fd, rest);
    else
        command->commandGeneric(fd, rest);
    return true;
}

void Console::queue(std::function<void()> operation)
{
    // Without a director or a scheduler the operation is dropped and no answer is sent. The
    // handlers rely on this: their closures use the director pointer without a null test, as they
    // are not queued when it is null. Closures run after the handler has returned, so they capture
    // copies of locals, not references.
    if (Scheduler* scheduler = m_director ? m_director->getScheduler() : nullptr)
        scheduler->queueUnnamedOperation(std::move(operation));
}

bool Console::queueDirectorCommand(DirectorCommand command)
{
    // Guards the list shared with runDirectorCommands. A full list refuses the new command and
    // keeps those already waiting in their order.
    std::lock_guard<std::mutex> hold(m_directorCommandsLock);
    if (m_directorCommands.size() >= kMaxPendingDirectorCommands)
        return false;
    m_directorCommands.push_back(command);
    return true;
}

void Console::runDirectorCommands()
{
    std::vector<DirectorCommand> commands;
    {
        // The lock covers just the swap. The mutex is not recursive, so a director call that led
        // back to queueDirectorCommand would deadlock if it were still held below. Commands
        // arriving meanwhile go into the emptied list and wait for the next call.
        std::lock_guard<std::mutex> hold(m_directorCommandsLock);
        commands.swap(m_directorCommands);
    }
    // Tested after the swap, so without a director the waiting commands are discarded rather than
    // piling up to the limit.
    if (m_director == nullptr)
        return;
    for (DirectorCommand command : commands) {
        switch (command) {
        case DirectorCommand::PAUSE:
            m_director->pause();
            break;
        case DirectorCommand::RESUME:
            m_director->resume();
            break;
        case DirectorCommand::STOP:
            m_director->stopFrameLoop();
            break;
        case DirectorCommand::START:
            m_director->startFrameLoop();
            break;
        case DirectorCommand::END:
            m_director->end();
            break;
        }
    }
}

// The callbacks hold this console's address, so a copy of an entry still acts on this console and
// must not be run after it is gone.
void Console::addCommands()
{
    using namespace std::placeholders;
    addCommand({"allocator", "Display allocator diagnostics for all allocators. Args: [-h | help | ]",
                std::bind(&Console::commandAllocator, this, _1, _2)});
    addCommand({"config", "Print the Configuration object. Args: [-h | help | ]",
                std::bind(&Console::commandConfig, this, _1, _2)});

    ConsoleCommand debugMsg("debugmsg",
                            "Whether or not to forward the debug messages on the console. Args: [-h | help | on | off | ]",
                            std::bind(&Console::commandDebugMsg, this, _1, _2));
    // On and off share one handler, which tells them apart by the argument text it receives.
    debugMsg.addSubCommand({"on", "enable debug logging", std::bind(&Console::commandDebugMsgSubCommandOnOff, this, _1, _2)});
    debugMsg.addSubCommand({"off", "disable debug logging", std::bind(&Console::commandDebugMsgSubCommandOnOff, this, _1, _2)});
    addCommand(debugMsg);

    // Has no callback of its own, so a bare "director" prints the list of subcommands.
    ConsoleCommand director("director", "director commands, type -h or [director help] to list supported directives");
    struct DirectorSub {
        const char* name;
        const char* help;
        DirectorCommand command;
    };
    const DirectorSub kDirectorSubs[] = {
        {"pause", "pause all scheduled timers, the draw rate will be 4 FPS to reduce CPU consumption",
         DirectorCommand::PAUSE},
        {"resume", "resume all scheduled timers", DirectorCommand::RESUME},
        {"stop", "Stops the animation. Nothing will be drawn.", DirectorCommand::STOP},
        {"start", "Restart the animation again, Call this function only if [director stop] was called earlier",
         DirectorCommand::START},
        {"end", "exit this app.", DirectorCommand::END},
    };
    for (const DirectorSub& sub : kDirectorSubs) {
        // Captured by value in the callback, since the array is gone once addCommands returns.
        const DirectorCommand command = sub.command;
        director.addSubCommand(
            {sub.name, sub.help, [this, command](int fd, const std::string&) { commandDirectorSubCommand(fd, command); }});
    }
    addCommand(director);

    addCommand({"exit", "Close connection to the console. Args: [-h | help | ]",
                std::bind(&Console::commandExit, this, _1, _2)});

    ConsoleCommand fileUtils("fileutils", "Flush or print the FileUtils info. Args: [-h | help | flush | ]",
                             std::bind(&Console::commandFileUtils, this, _1, _2));
    fileUtils.addSubCommand({"flush", "Purges the file searching cache.",
                             std::bind(&Console::commandFileUtilsSubCommandFlush, this, _1, _2)});
    addCommand(fileUtils);

    ConsoleCommand fps("fps", "Turn on / off the FPS. Args: [-h | help | on | off | ]",
                       std::bind(&Console::commandFps, this, _1, _2));
    fps.addSubCommand({"on", "Display the FPS on the bottom-left corner.",
                       std::bind(&Console::commandFpsSubCommandOnOff, this, _1, _2)});
    fps.addSubCommand({"off", "Hide the FPS on the bottom-left corner.",
                       std::bind(&Console::commandFpsSubCommandOnOff, this, _1, _2)});
    addCommand(fps);

    addCommand({"help", "Print this message. Args: [ ]", std::bind(&Console::commandHelp, this, _1, _2)});

    ConsoleCommand projection("projection", "Change or print the current projection. Args: [-h | help | 2d | 3d | ]",
                              std::bind(&Console::commandProjection, this, _1, _2));
    // The 0 here and the 1 below are cast to Director::Projection later and must agree with the
    // names that commandProjection prints for those values.
    projection.addSubCommand({"2d", "sets a 2D projection (orthogonal projection).",
                              [this](int fd, const std::string&) { commandProjectionSubCommand(fd, 0); }});
    projection.addSubCommand({"3d", "sets a 3D projection with a fovy=60, znear=0.5f and zfar=1500.",
                              [this](int fd, const std::string&) { commandProjectionSubCommand(fd, 1); }});
    addCommand(projection);

    ConsoleCommand resolution("resolution",
                              "Change or print the window resolution. Args: [-h | help | width height resolution_policy | ]",
                              std::bind(&Console::commandResolution, this, _1, _2));
    // Answers a bare "resolution" with the present values; with arguments the command's own
    // callback sets them.
    resolution.addSubCommand({"", "", std::bind(&Console::commandResolutionSubCommandEmpty, this, _1, _2)});
    addCommand(resolution);

    addCommand({"scenegraph", "Print the scene graph", std::bind(&Console::commandSceneGraph, this, _1, _2)});

    ConsoleCommand texture("texture", "Flush or print the TextureCache info. Args: [-h | help | flush | ] ",
                           std::bind(&Console::commandTextures, this, _1, _2));
    texture.addSubCommand({"flush", "Purges the dictionary of loaded textures.",
                           std::bind(&Console::commandTexturesSubCommandFlush, this, _1, _2)});
    addCommand(texture);

    ConsoleCommand touch("touch", "simulate touch event via console, type -h or [touch help] to list supported directives");
    touch.addSubCommand({"tap", "touch tap x y: simulate touch tap at (x,y).",
                         std::bind(&Console::commandTouchSubCommandTap, this, _1, _2)});
    touch.addSubCommand({"swipe", "touch swipe x1 y1 x2 y2: simulate touch swipe from (x1,y1) to (x2,y2).",
                         std::bind(&Console::commandTouchSubCommandSwipe, this, _1, _2)});
    addCommand(touch);

    addCommand({"upload", "upload file. Args: [filename base64_encoded_data]",
                [this](int fd, const std::string& args) { commandUpload(fd, args); }});
    addCommand({"version", "print version string ", std::bind(&Console::commandVersion, this, _1, _2)});
}

// ---- output helpers ----------------------------------------------------------

ssize_t Console::sendAll(int fd, const char* bytes, size_t length)
{
    // The prompt goes out through sendPrompt, which calls send itself. The same bytes handed to
    // this function are refused with a note on stderr and a result of 0.
    if (length == std::strlen(kPrompt) && std::memcmp(bytes, kPrompt, length) == 0) {
        std::fputs("bad parameter error: a buffer is the prompt string.\n", stderr);
        return 0;
    }
    ssize_t total = 0;
    for (size_t offset = 0; offset < length;) {
        // 1200 bytes go out as pieces of 512, 512 and 176.
        const size_t piece = std::min(kSendPiece, length - offset);
        // A client that went away must not raise SIGPIPE in the whole process.
        total += send(fd, bytes + offset, piece, MSG_NOSIGNAL);
        // Best effort: a short or failed send does not hold up the answer.
        offset += piece;
    }
    return total;
}

// Formats into a fixed buffer on the stack of the calling thread. Text of unbounded length, such
// as the configuration dump or the texture list, is sent with sendAll instead so that it is not
// cut.
ssize_t Console::sendFormatted(int fd, const char* format, ...)
{
    char buffer[kFormatBuffer];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    // vsnprintf returns the length the whole text would have had, not what fitted. An answer of
    // 20000 characters is cut to the 16385 in the buffer; without the minimum, sendAll would read
    // past its end.
    return sendAll(fd, buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

void Console::sendPrompt(int fd) { send(fd, kPrompt, std::strlen(kPrompt), MSG_NOSIGNAL); }

// Returns the number of bytes with the newline included, 0 when the connection ends and -1 on an
// error or an unusable buffer. A line broken off by the end of the connection is reported as 0,
// though its bytes stay in the buffer, terminated.
ssize_t Console::readLine(int fd, char* buffer, size_t maximum, bool* more)
{
    if (more)
        *more = false;
    if (buffer == nullptr || maximum == 0)
        return -1;
    size_t n = 0;
    for (;;) {
        // Keeps one place for the terminator. With maximum 4, three bytes are taken and, if none
        // was a newline, more is set and the rest of the line stays in the socket for the next
        // call. "ab\n" just fits and leaves more false.
        if (n + 1 >= maximum) {
            if (more)
                *more = true;
            break;
        }
        char c = 0;
        const ssize_t got = readByte(fd, &c);
        if (got == 0) {
            buffer[n] = '\0';
            return 0;
        }
        if (got < 0) {
            buffer[n] = '\0';
            return -1;
        }
        buffer[n++] = c;
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    return static_cast<ssize_t>(n);
}

// Slashes are not among the allowed characters, so a name cannot lead out of the writable folder,
// and the ban on a leading dot rules out "." and ".." as well as hidden files.
bool Console::isValidUploadName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxUploadName || name[0] == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    // The settings file, and the temporary and damaged copies beside it: an
    // upload must not replace what the client keeps of its own.
    static const char kSettings[] = "userdefault.xml";
    const size_t prefix = sizeof kSettings - 1;
    // Compares the first 15 characters in lower case, so "UserDefault.xml.tmp" is refused too.
    // Case is ignored because some file systems treat such names as the same file.
    if (name.size() >= prefix) {
        bool same = true;
        for (size_t i = 0; i < prefix && same; ++i) {
            const char c = name[i];
            same = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == kSettings[i];
        }
        if (same)
            return false;
    }
    return true;
}

// ---- handlers ----------------------------------------------------------------

void Console::commandAllocator(int fd, const std::string&)
{
    sendFormatted(fd, "allocator diagnostics not available. CC_ENABLE_ALLOCATOR_DIAGNOSTICS must be set to 1 in ccConfig\n");
}

void Console::commandConfig(int fd, const std::string&)
{
    // The prompt is sent from inside the operation, after the text; sent by the handler, it could
    // appear before the answer.
    queue([fd] {
        const std::string info = Configuration::getInstance()->getInfo();
        sendAll(fd, info.data(), info.size());
        sendPrompt(fd);
    });
}

// Answers at once from the flag. A change still waiting in the scheduler does not show yet, so a
// query right after "debugmsg on" can report the old state.
void Console::commandDebugMsg(int fd, const std::string&)
{
    sendFormatted(fd, "Debug message is: %s\n", isSendDebugStrings() ? "on" : "off");
}

void Console::commandDebugMsgSubCommandOnOff(int, const std::string& args)
{
    // The whole argument text is compared, and what is not exactly "on" counts as off.
    const bool on = args == "on";
    queue([this, on] { m_sendDebugStrings.store(on, std::memory_order_release); });
}

void Console::commandDirectorSubCommand(int fd, DirectorCommand command)
{
    // These commands go into their own list, not to the scheduler. The client hears back only when
    // the list is full.
    if (!queueDirectorCommand(command))
        sendFormatted(fd, "director: too many commands waiting.\n");
}

void Console::commandExit(int fd, const std::string&)
{
    m_socketSet.erase(fd);
    // The descriptor leaves both collections before it is closed. Once closed, its number can be
    // given to a new connection, and an entry left behind would then stand for that one. The loop
    // goes on after a match, so repeated entries go too.
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (*it == fd)
            it = m_clients.erase(it);
        else
            ++it;
    }
    close(fd);
}

void Console::commandFileUtils(int fd, const std::string&)
{
    queue([fd] {
        FileUtils* files = FileUtils::getInstance();
        // The prompt is still sent, so that the client is not left waiting for it.
        if (files == nullptr) {
            sendPrompt(fd);
            return;
        }
        sendFormatted(fd, "\nSearch Paths:\n");
        for (const std::string& path : files->getSearchPaths())
            sendFormatted(fd, "%s\n", path.c_str());
        sendFormatted(fd, "\nResolution Order:\n");
        for (const std::string& entry : files->getResolutionOrder())
            sendFormatted(fd, "%s\n", entry.c_str());
        sendFormatted(fd, "\nWritable Path:\n");
        sendFormatted(fd, "%s\n", files->getWritablePath().c_str());
        sendFormatted(fd, "\nFull Path Cache:\n");
        for (const auto& entry : files->getFullPathCache())
            sendFormatted(fd, "%s -> %s\n", entry.first.c_str(), entry.second.c_str());
        sendPrompt(fd);
    });
}

void Console::commandFileUtilsSubCommandFlush(int, const std::string&)
{
    queue([] {
        if (FileUtils* files = FileUtils::getInstance())
            files->clearPathCache();
    });
}

void Console::commandFps(int fd, const std::string&)
{
    Director* director = m_director;
    queue([fd, director] { sendFormatted(fd, "FPS is: %s\n", director->isDisplayStats() ? "on" : "off"); });
}

void Console::commandFpsSubCommandOnOff(int, const std::string& args)
{
    Director* director = m_director;
    const bool on = args == "on";
    queue([director, on] { director->setDisplayStats(on); });
}

void Console::commandHelp(int fd, const std::string&)
{
    sendFormatted(fd, "\nAvailable commands:\n");
    for (const auto& entry : m_commands) {
        if (!entry.second.getHelp().empty())
            sendHelpLine(fd, entry.second);
    }
}

void Console::commandProjection(int fd, const std::string&)
{
    Director* director = m_director;
    queue([fd, director] {
        const char* name = "unknown";
        // Values outside the three listed keep the name "unknown".
        switch (static_cast<int>(director->getProjection())) {
        case 0:
            name = "2d";
            break;
        case 1:
            name = "3d";
            break;
        case 2:
            name = "custom";
            break;
        default:
            break;
        }
        sendFormatted(fd, "Current projection: %s\n", name);
    });
}

void Console::commandProjectionSubCommand(int, int projection)
{
    Director* director = m_director;
    // The cast is unchecked; the two registered subcommands pass just 0 and 1.
    queue([director, projection] { director->setProjection(static_cast<Director::Projection>(projection)); });
}

void Console::commandResolution(int fd, const std::string& args)
{
    // Takes exactly three words: "960 640 1" sets a design size of 960 by 640 with policy 1. The
    // numbers are parsed as long so that a value beyond the int range is seen and refused before
    // it is narrowed.
    const std::vector<std::string> words = splitWords(args);
    long width = 0;
    long height = 0;
    long policy = 0;
    // A zero or negative size would leave the view with a size it cannot lay
    // out, and a policy outside the known ones means nothing.
    if (words.size() != 3 || !parseInteger(words[0], &width) || !parseInteger(words[1], &height) ||
        !parseInteger(words[2], &policy) || width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() ||
        height > std::numeric_limits<int>::max() || policy < 0 ||
        policy > static_cast<long>(ResolutionPolicy::UNSET)) {
        sendFormatted(fd, "resolution: invalid arguments.\n");
        return;
    }
    Director* director = m_director;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const auto p = static_cast<ResolutionPolicy>(policy);
    queue([director, w, h, p] {
        // The view is looked up when the operation runs, because it may have gone or changed since
        // the command came in.
        if (GLView* view = director->getOpenGLView())
            view->setDesignResolutionSize(w, h, p);
    });
}

void Console::commandResolutionSubCommandEmpty(int fd, const std::string&)
{
    Director* director = m_director;
    queue([fd, director] {
        // The format uses %d, and passing it a float would be undefined behaviour, so the sizes
        // are cut to whole numbers first.
        auto i = [](float v) { return EngineUtils::truncateToInt(v); };
        const Size points = director->getWinSize();
        const Size pixels = director->getWinSizeInPixels();
        // Without a view the window sizes are still printed, with default values for the design
        // size and visible rectangle and 0 for the policy.
        GLView* view = director->getOpenGLView();
        const Size design = view ? view->getDesignResolutionSize() : Size();
        const int policy = view ? static_cast<int>(view->getResolutionPolicy()) : 0;
        const Rect visible = view ? view->getVisibleRect() : Rect();
        sendFormatted(fd,
                      "Window Size:\n\t%d x %d (points)\n\t%d x %d (pixels)\n\t%d x %d (design resolution)\n"
                      "Resolution Policy: %d\nVisible Rect:\n\torigin: %d x %d\n\tsize: %d x %d\n",
                      i(points.width), i(points.height), i(pixels.width), i(pixels.height), i(design.width),
                      i(design.height), policy, i(visible.origin.x), i(visible.origin.y), i(visible.size.width),
                      i(visible.size.height));
    });
}

void Console::commandSceneGraph(int fd, const std::string&)
{
    Director* director = m_director;
    queue([fd, director] {
        sendFormatted(fd, "\n");
        int total = 0;
        // Depth first without recursion: a deep tree must not exhaust the stack.
        std::vector<std::pair<const Node*, size_t>> pending;
        // With no running scene the walk is empty and the answer is a total of 0.
        if (const Scene* scene = director->getRunningScene())
            pending.emplace_back(scene, 0);
        while (!pending.empty()) {
            // Copied out, not referenced, because pop_back destroys the entry and the pushes below
            // may move the vector's storage.
            const auto [node, depth] = pending.back();
            pending.pop_back();
            // One dash for each level: the scene has none, its children one and their children
            // two.
            std::string line(depth, '-');
            line += ' ';
            line += node->getDescription();
            line += '\n';
            sendAll(fd, line.data(), line.size());
            ++total;
            const std::vector<Node*>& children = node->getChildren();
            // Pushed in reverse so that the first child is popped first. A scene with children B
            // and C prints B, then everything below B, then C, as a recursive walk would.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.emplace_back(*it, depth + 1);
        }
        sendFormatted(fd, "Total Nodes: %d\n", total);
        sendPrompt(fd);
    });
}

void Console::commandTextures(int fd, const std::string&)
{
    Director* director = m_director;
    queue([fd, director] {
        // A cache of another type, or none, fails the cast and leaves just the prompt to send.
        if (auto* cache = dynamic_cast<TextureCache*>(director->getTextureCache())) {
            const std::string description = cache->getDescription();
            sendAll(fd, description.data(), description.size());
        }
        sendPrompt(fd);
    });
}

void Console::commandTexturesSubCommandFlush(int, const std::string&)
{
    Director* director = m_director;
    queue([director] {
        if (auto* cache = dynamic_cast<TextureCache*>(director->getTextureCache()))
            cache->removeAllTextures();
    });
}

int Console::newTouchId()
{
    // Reseeded from the clock on each call, so the id follows from the time of the call and not
    // from earlier ids.
    m_random.seed(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    // Never negative: the view takes id -1 for the mouse.
    std::uniform_int_distribution<int> ids(0, std::numeric_limits<int>::max());
    return ids(m_random);
}

void Console::commandTouchSubCommandTap(int fd, const std::string& args)
{
    const std::vector<std::string> words = splitWords(args);
    float x = 0;
    float y = 0;
    // The first word is the subcommand name, so "tap 10 20" makes three words with the coordinates
    // in the second and third.
    if (words.size() != 3 || !parseCoordinate(words[1], &x) || !parseCoordinate(words[2], &y)) {
        sendFormatted(fd, "touch: invalid arguments.\n");
        return;
    }
    m_touchId = newTouchId();
    Director* director = m_director;
    // A local copy for the closure: m_touchId changes with the next touch command, while begin and
    // end here must carry the same id.
    const intptr_t id = m_touchId;
    // Begin and end sit in one operation, so no other queued operation comes between them. The
    // view is asked for again before the end, as handling the begin may have changed it.
    queue([director, id, x, y] {
        touchOne(director->getOpenGLView(), 0, id, x, y);
        touchOne(director->getOpenGLView(), 2, id, x, y);
    });
}

void Console::commandTouchSubCommandSwipe(int fd, const std::string& args)
{
    const std::vector<std::string> words = splitWords(args);
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (words.size() != 5 || !parseCoordinate(words[1], &x1) || !parseCoordinate(words[2], &y1) ||
        !parseCoordinate(words[3], &x2) || !parseCoordinate(words[4], &y2)) {
        sendFormatted(fd, "touch: invalid arguments.\n");
        return;
    }
    m_touchId = newTouchId();
    Director* director = m_director;
    const intptr_t id = m_touchId;
    // Begin, moves and end are separate operations under one id, and the gesture makes sense only
    // if they run in the order queued here.
    queue([director, id, x1, y1] { touchOne(director->getOpenGLView(), 0, id, x1, y1); });

    // Unit moves along the longer axis, the shorter one keeping to the straight
    // line; a move is queued while more than one unit remains. In double: the
    // distance between two finite floats can exceed the float range.
    const double dx = std::fabs(static_cast<double>(x1) - x2);
    const double dy = std::fabs(static_cast<double>(y1) - y2);
    const double longer = std::max(dx, dy);
    // The part after the last move is at most one unit and is left to the end event. A length of
    // 10 gives 9 moves, 2.5 gives 2, and 1 or less gives none, so a swipe onto its own start is
    // just a begin and an end.
    const double unitMoves = longer > 1.0 ? std::ceil(longer) - 1.0 : 0.0;
    // Compared as double before the cast, because converting a double outside the int range is
    // undefined.
    const int moves = unitMoves > kMaxSwipeMoves ? kMaxSwipeMoves : static_cast<int>(unitMoves);
    // Longer moves when there would be too many of one unit, still ending short of the end point.
    const double step = unitMoves > kMaxSwipeMoves ? longer / (kMaxSwipeMoves + 1) : 1.0;
    // From (0,0) to (10,5) x is the longer axis: stepX is 1 and stepY 1 * 5 / 10 = 0.5, so the
    // moves run from (1,0.5) to (9,4.5). If dx is not greater and dy is 0, both are 0, and the
    // test avoids dividing by zero. The last factor turns the step towards the end point.
    const double stepX = (dx > dy ? step : (dy > 0 ? step * dx / dy : 0.0)) * (x2 < x1 ? -1.0 : 1.0);
    const double stepY = (dx > dy ? step * dy / dx : step) * (y2 < y1 ? -1.0 : 1.0);
    for (int k = 1; k <= moves; ++k) {
        // Worked out from the start point each time instead of adding to the previous position, so
        // rounding errors do not build up along the way.
        const auto x = static_cast<float>(x1 + stepX * k);
        const auto y = static_cast<float>(y1 + stepY * k);
        queue([director, id, x, y] { touchOne(director->getOpenGLView(), 1, id, x, y); });
    }
    queue([director, id, x2, y2] { touchOne(director->getOpenGLView(), 2, id, x2, y2); });
}

// Expects the name, one space and then base64 data up to the newline, part of which may still be
// in the socket. Failures are answered with a message, except for a connection lost within the
// name; success is silent.
void Console::commandUpload(int fd, const std::string& pending)
{
    UploadInput input(fd, pending);
    std::string name;
    char c = 0;
    bool named = false;
    // A name that reaches 511 characters ends the loop before its space is read, leaves named
    // false and is refused below.
    while (name.size() < kMaxUploadName) {
        const ssize_t got = input.next(&c);
        if (got != 1)
            return;  // the connection ended before the data
        if (c == ' ') {
            named = true;
            break;
        }
        if (c == '\n')
            break;
        name.push_back(c);
    }
    if (!named || !isValidUploadName(name)) {
        sendFormatted(fd, "upload: invalid file name!\n");
        // If the newline was what ended the name, the line is already used up, and skipping again
        // would swallow the next command.
        if (c != '\n')
            input.skipLine();
        return;
    }
    // Asked for once and kept. If there is no FileUtils at that moment, the empty path is kept as
    // well and later uploads are refused too.
    if (!m_writablePathKnown) {
        FileUtils* files = FileUtils::getInstance();
        m_writablePath = files ? files->getWritablePath() : std::string();
        m_writablePathKnown = true;
    }
    const std::string path = m_writablePath + name;
    // A new file only: an upload never replaces a file already there, nor
    // writes through a link planted in the folder to somewhere else.
    FILE* file = nullptr;
    // With an empty folder the bare name would be created in the process's working directory.
    if (!m_writablePath.empty()) {
        const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (created >= 0) {
            // On success the stream owns the descriptor and fclose closes it. On failure the
            // descriptor is still ours, so it is closed here and the empty file just created is
            // removed.
            file = ::fdopen(created, "wb");
            if (file == nullptr) {
                ::close(created);
                std::remove(path.c_str());
            }
        }
    }
    if (file == nullptr) {
        sendFormatted(fd, "can't create file!\n");
        input.skipLine();
        return;
    }
    size_t written = 0;
    const char* failure = nullptr;
    for (;;) {
        // Data must come in whole groups of four with its own '=' padding. Fewer than four
        // characters before the newline are dropped, not decoded, which also disposes of a '\r' in
        // front of it.
        unsigned char group[4] = {'=', '=', '=', '='};
        bool complete = true;
        for (unsigned char& slot : group) {
            if (input.next(&c) != 1 || c == '\n') {
                complete = false;
                break;
            }
            slot = static_cast<unsigned char>(c);
        }
        if (!complete)
            break;
        unsigned char* decoded = nullptr;
        const int length = base64Decode(group, 4, &decoded);
        // The decoder hands over a buffer that is freed below whether or not the write succeeded.
        // A group that yields no bytes is passed over and reading goes on.
        if (length > 0 && decoded != nullptr) {
            // Checked before writing, so the file does not grow past the limit, while reaching it
            // exactly is accepted. With a limit of 6, two groups of 3 bytes pass and a third,
            // making 9, is refused.
            if (written + static_cast<size_t>(length) > m_maxUploadSize) {
                failure = "upload: file too large!\n";
            } else if (std::fwrite(decoded, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
                failure = "upload: write failed!\n";
            }
            written += static_cast<size_t>(length);
        }
        std::free(decoded);
        if (failure != nullptr) {
            // The newline has not been read yet at this point, since the group was complete.
            input.skipLine();
            break;
        }
    }
    // fclose writes out what is still buffered, so a full disk may show up only here. It has to
    // run on the failure path as well, or the stream would leak.
    const bool closed = std::fclose(file) == 0;
    // An earlier failure keeps its own message.
    if (failure == nullptr && !closed)
        failure = "upload: write failed!\n";
    if (failure != nullptr) {
        // Half a file is worse than none.
        std::remove(path.c_str());
        sendFormatted(fd, "%s", failure);
    }
}

void Console::commandVersion(int fd, const std::string&) { sendFormatted(fd, "%s\n", engineVersion()); }

}  // namespace engine2d
