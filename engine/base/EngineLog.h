#pragma once
// The engine's own log entry, its message box and its high-resolution time of
// day.
#include <cstdint>
#include <string>

namespace engine2d {

// Formats (at most 16383 characters; longer messages are cut) and hands the
// text to CGLog as "Engine: %s" at the engine's log level. That level is 0, so
// the logger drops these lines unless a destination asks for level 0.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A modal box with the message, the title and one OK button; returns when it
// is closed. Invalid UTF-8 is shown with replacement characters.
void showMessageBox(const std::string& message, const std::string& title);

// Whole seconds and microseconds, 32-bit each.
struct TimeValue {
    int32_t tv_sec;
    int32_t tv_usec;
};

// The high-resolution counter as seconds and microseconds from an arbitrary
// start (not a calendar time). Answers 0; a null time value is left alone.
int gettimeofday(TimeValue* time, void* timeZone);

}  // namespace engine2d
