#pragma once
// The front end's commands: "quorvella://" texts that reach the main thread
// as process messages, identified by the djb2 hash of their bytes before the
// first "&", "=" or "?". Each gets one log line (with secrets masked), is
// refused without a scene or while commands are suspended (but for the
// offline page's "Try again"), and runs its handler. Main thread only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/PreparedCalls.h"
#include "app/ShapedCommand.h"
#include "core/text/CommandRedaction.h"

// Set by the front end's init and controllersGrabbed, cleared by
// controllersReleased: deep links go to the front end only while it is set.
extern std::atomic<bool> frontEndStarted;

// Lines of one command kind logged a second; past it the kind's calls are
// counted and summarised once the second is over.
constexpr uint32_t kCommandLinesPerSecond = 20;
void handleProtocolCommand(const std::string& command);

// The command's name in the table for a hash ("initFrontEnd"), or null.
const char* CommandNameForHash(uint32_t hash);
// The longest text, as the page sends it (URL-encoded), most commands'
// handlers have a use for: a few values of a few KiB (a stored value's 4
// KiB, escaped, is 12). Read whole on the main thread, such a call costs it
// well under a millisecond.
constexpr size_t kCommandBytes = 16 * 1024;
// Every name and its hashes, in table order (tests, the test front end).
struct CommandRow {
    const char* name;
    std::vector<uint32_t> hashes;
    // Taken while commands are suspended: the client's own offline page's,
    // the one way back to the front end from there.
    bool whileSuspended = false;
    // A longer call is refused where it arrives: the main thread reads no
    // more of it than its name and size.
    size_t maxBytes = kCommandBytes;
    // Set for a command whose handler has heavy work to do on a large text:
    // it is done where the call arrives (PreparedCalls.h).
    CommandPreparer prepare = nullptr;
};
const std::vector<CommandRow>& CommandTable();

// A command's handler takes the whole UTF-16 text. Commands whose handlers
// live here have them from the start; the others log that this build does
// not take them until their owner installs one.
using CommandHandler = std::function<void(const std::u16string& command)>;
void SetCommandHandler(const std::string& name, CommandHandler handler);
// Also forgets what the log's bound on commands has counted and what was
// prepared for calls still to come (tests).
void ResetCommandHandlers();
// Says and forgets what the log's bound on commands has counted, so a
// summary of earlier commands cannot land among the next one's lines (tests,
// fuzzing).
void ResetCommandLogBound();


// The page's own log line: "UI : %s" at the level the page names, its
// message cut to kMaxUILineBytes. A level the log drops reads nothing more.
constexpr size_t kMaxUILineBytes = kMaxPageLineBytes;
void HandleUILogMessage(const std::u16string& command);

// Cuts a command's text to what its command can use, where the page's call
// arrives, so the main thread never reads more: a logMessage to its level
// and its message's first kMaxUILineBytes (with the whole message's size),
// or to its level alone when the log drops that level; a text that names no
// command to what its log line shows; a command longer than its row's
// maxBytes to its name and size (refused on the main thread); a command
// with a preparer to its name and the ticket of what was prepared. Other
// commands stay whole. Any thread; reads only the log's level.
void ShapeProtocolCommand(std::string& command);
int LogLevelFromName(const std::string& name);
