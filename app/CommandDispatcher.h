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
// Every name and its hashes, in table order (tests, the test front end), and
// what its handler reads of a call: the one contract between the page's
// calls, the shaper and the handlers.
struct CommandRow {
    const char* name;
    std::vector<uint32_t> hashes;
    // The parameters the command's handler reads (with GetURLParameter and
    // its kin): the shaper rebuilds the call from these alone, each as the
    // handler's reader finds it, so whatever else the page put in the call
    // never reaches the main thread. A handler that reads the whole text (a
    // session's address handed to the session and echoed to the page, a
    // line that logs the text) has wholeText set and its text comes whole.
    std::vector<const char*> reads = {};
    bool wholeText = false;
    // Taken while commands are suspended: the client's own offline page's,
    // the one way back to the front end from there.
    bool whileSuspended = false;
    // A longer call (as rebuilt) is refused where it arrives: the main
    // thread reads no more of it than its name and size.
    size_t maxBytes = kCommandBytes;
    // Set for a command whose handler has heavy work to do on a large text:
    // a call longer than prepareAbove (as rebuilt) is read where it arrives
    // (PreparedCalls.h); a shorter one comes whole.
    CommandPreparer prepare = nullptr;
    size_t prepareAbove = 0;
};
const std::vector<CommandRow>& CommandTable();
// The table's commands' names and the parameters their handlers read are
// the client's own words (CGLogAddOwnWords): a start-up word that is one
// ("-x logLevel") masks no command's line. Called at start-up, before the
// start-up text is kept.
void AddCommandTableToOwnWords();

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
// arrives, so the main thread never reads more. A known command is rebuilt
// from the parameters its row says its handler reads, in the order the page
// wrote them, each as the handler's reader finds it (so the handler sees
// what the whole text showed it); a logMessage from its level and its
// message's first kMaxUILineBytes (with the whole message's size), or its
// level alone when the log drops that level; a whole-text command stays
// whole. Then a call over its row's maxBytes becomes its name and size
// (refused on the main thread), and one with a preparer over its row's
// prepareAbove its name and the ticket of what was prepared. A text that
// names no command is cut to what its log line shows, with its whole size.
// Any thread; reads only the log's level.
//
// What the main thread gave for free when it read the page's whole text,
// and this keeps: every parameter a handler reads (the rows' lists, checked
// by a table of each command's ordinary texts); the order of the calls
// (shaping changes no call's place: a backend shapes a page's calls on the
// thread they arrive on, in the order it hands them on; the tickets of
// PreparedCalls.h follow that order); the bound (a call the handler would
// read more of than its row takes is refused, with one line).
void ShapeProtocolCommand(std::string& command);
int LogLevelFromName(const std::string& name);
