#include "engine/base/EngineLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "core/log/CGLog.h"
#include "engine/base/TextConversions.h"
#include "platform/dialog/MessageBoxApi.h"

namespace engine2d {

namespace {

// The engine's log level; nothing raises it, so its lines stay below every
// destination that does not ask for level 0.
int s_engineLogLevel = CGLOG_NONE;
// Longest message handed on, terminator included.
constexpr size_t kLogBufferSize = 16384;

}  // namespace

void log(const char* format, ...)
{
    // Nothing to format for a line the logger would drop.
    if (!CGLogIsLevelEnabled(s_engineLogLevel))
        return;
    char buffer[kLogBufferSize + 1];
    buffer[0] = '\0';
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, kLogBufferSize, format, args);
    va_end(args);
    CGLog(s_engineLogLevel, "Engine: %s", buffer);
}

void showMessageBox(const std::string& message, const std::string& title)
{
    // Through UTF-16 as the system box takes it, which also replaces invalid
    // sequences before they reach the desktop.
    GetMessageBoxApi().Show(wideToUtf8String(utf8ToWideString(message)), wideToUtf8String(utf8ToWideString(title)));
}

int gettimeofday(TimeValue* time, void* /*timeZone*/)
{
    if (!time)
        return 0;
    // The monotonic clock stands in for the performance counter, in nanosecond ticks.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    constexpr int64_t kFrequency = 1000000000;
    const int64_t count = static_cast<int64_t>(now.tv_sec) * kFrequency + now.tv_nsec;
    const int64_t seconds = count / kFrequency;
    const double micros = static_cast<double>(count) * 1000000.0 / static_cast<double>(kFrequency) -
                          static_cast<double>(seconds) * 1000000.0;
    time->tv_sec = static_cast<int32_t>(seconds);
    time->tv_usec = static_cast<int32_t>(micros);
    return 0;
}

}  // namespace engine2d
