#pragma once
// The heavy part of a large page command's handler (a dictionary's JSON, an
// avatar's picture) is done where the page's call arrives, off the main
// thread: the call then reaches the main thread as its name and a ticket
// (ShapedCommand.h), and its handler takes the result by the ticket, so what
// runs there is the short step that applies it. A small call is not
// prepared: it comes whole and its handler reads it on the main thread, as
// every call once did (the command table says from what size a kind is
// prepared).
//
// What the main thread gave for free, and this keeps: the handler read the
// whole text, so it saw every parameter (a prepared result is made by the
// handler's own reading of the text); calls ran in the order they came, so
// the newest call's set or picture was the one in effect (a kind keeps its
// newest result, and an older call whose result it replaced says so and
// applies nothing, the newer call carrying what the handler would have
// kept); and a call's text was bounded (each preparer refuses past its own
// bound, below).
//
// Threading: Keep from the arriving threads, Take on the main thread; one
// lock ("Prepared page calls"), held for a map's step only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What a preparation leaves for the main thread: its result (in a derived
// type) and the lines the handler logs while reading its text, logged on
// the main thread in their order, among the command's own lines.
struct PreparedCall {
    virtual ~PreparedCall() = default;
    void Log(int level, std::string line) { lines.emplace_back(level, std::move(line)); }
    void LogLines() const;
    std::vector<std::pair<int, std::string>> lines;
};

// Reads a command's whole UTF-16 text; pure, any thread.
using CommandPreparer = std::shared_ptr<PreparedCall> (*)(const std::u16string& command);

namespace PreparedCalls {
// Results are kept per kind (a command's name), the newest of each: the
// handlers of both prepared kinds replace what they hold with a call's
// result (a dictionary set replaces the whole earlier set; a picture the
// shown one), so a result a newer call of its kind replaced would never
// have been seen. A call dropped on its way (past the page-call bound, or at
// shut-down) leaves its result behind until the next call of its kind.
//
// The memory the kept results hold is therefore, per kind, the largest
// result one call within its bound can make: a dictionary set of at most
// kMaxDictionaryBytes of text in at most kMaxDictionaryEntries entries
// (Translations.h; a larger set is refused where it is read and leaves an
// empty one), and an avatar of at most AvatarDisplay::kMaxSide square,
// 4 bytes a pixel, 4 MiB (AvatarDisplay.h; a larger picture is refused from
// its header, before it is decoded). The lines a result carries are a few,
// each cut to a log line's bound.
//
// Keeps the result for the command `name` (a name from the command table),
// in place of its kind's earlier one, and gives its ticket.
uint64_t Keep(const char* name, std::shared_ptr<PreparedCall> result);
enum class Outcome {
    Taken,     // the result, once
    Replaced,  // a newer call of the kind replaced it before it was taken
    Gone,      // never kept for this kind, or forgotten
};
// Takes the result kept for the ticket out; null (with why) when the ticket
// is not the kind's newest.
std::shared_ptr<PreparedCall> Take(const char* name, uint64_t ticket, Outcome* outcome = nullptr);
// Results kept now (tests).
size_t Kept();
// Forgets every result (tests).
void Forget();
}  // namespace PreparedCalls

// The handler's side. The result the shaped call's ticket names; or, for a
// text that came whole (a small call, or no shaper between the page and the
// client), the text prepared here. Null, with a line saying why, when a
// newer call replaced the result or it was dropped before its call came.
// The caller logs the preparation's lines where it applies the result.
std::shared_ptr<PreparedCall> TakePreparedCall(const char* name, const std::u16string& command,
                                               CommandPreparer prepare);
template <typename T>
std::shared_ptr<T> TakePreparedCallAs(const char* name, const std::u16string& command, CommandPreparer prepare)
{
    return std::dynamic_pointer_cast<T>(TakePreparedCall(name, command, prepare));
}
