#pragma once
// The forms a page's call takes when the shaper (ShapeProtocolCommand, where
// the call arrives) stands for part of it: the command's name as the page
// wrote it, then one number under a key of the shaper's
// ("quorvella://setStoredValue?callBytes=4194240"), or a text that names no
// command cut to its start with its whole size after it. The dispatcher
// writes them and the prepared calls' handlers read them; both include this
// and nothing of each other. Pure, any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A call refused for its size: the bytes its handler would have read.
constexpr char kRefusedCallKey[] = "callBytes";
// A call whose text was read where it arrived: the ticket of what was
// prepared from it (PreparedCalls.h).
constexpr char kPreparedCallKey[] = "prepared";
std::string ShapedCommand(std::string_view command, std::string_view key, uint64_t number);
// True, with the number, when the text is exactly the shaper's form for the
// key. A page that sends such a text itself: through the shaper the key is
// no parameter a handler reads and goes with the rest of the page's own;
// handed to the main thread whole, it gets what a call of that size (or
// with that ticket) would get.
bool ReadShapedCommand(const std::u16string& command, std::string_view key, uint64_t* number);

// A text that names no command, cut to its first `keep` bytes where it
// arrived: the cut text, then "&textBytes=" and the whole text's size, so
// its log line names the size the page sent. Like the forms above, a page
// that writes it itself gets the line such a text would get.
std::string CutTextCommand(std::string_view text, size_t keep);
// The cut text and the whole size, when the text ends in the cut form with a
// size larger than what is left; otherwise false and nothing set.
bool ReadCutTextCommand(std::string_view text, std::string_view* cut, uint64_t* wholeBytes);
