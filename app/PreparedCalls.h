#pragma once
// The heavy part of a large page command's handler (a dictionary's JSON, an
// avatar's picture) is done where the page's call arrives, off the main
// thread: the call then reaches the main thread as its name and a ticket,
// and its handler takes the result by the ticket, so what runs there is the
// short step that applies it.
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
// A call dropped on its way (past the page-call bound, or at shut-down)
// leaves its result behind, so the oldest results go when there is no room:
// their calls, if they come, say so. Two: a page's dictionaries and its
// avatar in one frame, each result a few MiB at most.
constexpr size_t kMaxKept = 2;
// Keeps the result for the command `name` (a name from the command table)
// and gives its ticket.
uint64_t Keep(const char* name, std::shared_ptr<PreparedCall> result);
// Takes the result kept for the ticket out; null when the ticket is not
// there or was given for another command.
std::shared_ptr<PreparedCall> Take(const char* name, uint64_t ticket);
// Results kept now (tests).
size_t Kept();
// Forgets every result (tests).
void Forget();
}  // namespace PreparedCalls

// The handler's side. The result the shaped call's ticket names; or, for a
// text that came whole (no shaper between the page and the client), the
// text prepared here. Null (with an ERROR line) when the result was dropped
// before its call came. The caller logs the preparation's lines where it
// applies the result.
std::shared_ptr<PreparedCall> TakePreparedCall(const char* name, const std::u16string& command,
                                               CommandPreparer prepare);
template <typename T>
std::shared_ptr<T> TakePreparedCallAs(const char* name, const std::u16string& command, CommandPreparer prepare)
{
    return std::dynamic_pointer_cast<T>(TakePreparedCall(name, command, prepare));
}
