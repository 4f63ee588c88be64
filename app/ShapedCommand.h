#pragma once
// The forms a page's call takes when the shaper (ShapeProtocolCommand, where
// the call arrives) stands for part of it: the command's name as the page
// wrote it, then one number under a key of the shaper's
// ("quorvella://setStoredValue?callBytes=4194240"). The dispatcher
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
// key. A page that sends such a text itself gets what a call of that size
// would: it is refused, or prepared again like any other.
bool ReadShapedCommand(const std::u16string& command, std::string_view key, uint64_t* number);
