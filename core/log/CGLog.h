#pragma once
// The client's one logging facility: a printf-style call with a numeric level,
// gated globally by the lowest minimum level of the registered destinations.
// Any thread may log at any time.
#include <cstdarg>
#include <cstdint>
#include <string>

class CGLogDestination;

// Levels in use: 8 unrecoverable, 7 unexpected, 6 warnings, 4 state changes,
// 2 frequent events; 0 marks lines that never reach a level-5 destination.
enum : int {
    CGLOG_NONE = 0,
    CGLOG_TRACE = 1,
    CGLOG_INFO = 2,
    CGLOG_WARNING_LOW = 3,
    CGLOG_IMPORTANT = 4,
    CGLOG_V_IMPORTANT = 5,
    CGLOG_WARNING = 6,
    CGLOG_ERROR = 7,
    CGLOG_CRITICAL = 8,
    CGLOG_MAXIMUM = 9,
};

void CGLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void CGLogTopic(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void CGLogWriteLine(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
bool CGLogIsLevelEnabled(int level);

// Every line's text passes through this before any destination sees it:
// control bytes (tab aside) and DEL from `from` on become "\n", "\r" or
// "\xNN", so text from outside (a page, a server) can never start a line of
// its own in a log file.
void CGLogEscapeControlBytes(std::string& text, size_t from = 0);

// Builds "clock : seq : thread : level : CGLog : " and consumes one sequence number.
std::string CGLogFormatPrefix(int level);
const char* CGLogLevelName(int level);

// Registration; the registry does not own destinations. Never call these from
// inside a destination's AddLine (the registry lock does not upgrade).
void CGLogAddDestination(CGLogDestination* destination);
void CGLogRemoveDestination(CGLogDestination* destination);
// Recomputes the gate after a registered destination changed its minimum
// level, so a lowered level lets its lines through at once. Does nothing for a
// destination that is not registered. Same restriction as above.
void CGLogDestinationLevelChanged(CGLogDestination* destination);
void CGLogDebugDetails();
// Lines the calling thread logs from now on skip this destination (null:
// none): a destination's writer thread, whose own lines (a failed send, a
// retry) must never feed its next batch, or a sender that fails keeps itself
// sending.
void CGLogSetThreadOwnDestination(CGLogDestination* destination);

// Names the calling thread in every later line (the logger keeps the full
// name; the kernel's copy is cut to 15 characters).
void CGLogSetThreadName(const char* name);
// The calling thread's registered name, empty when it never named itself.
std::string CGLogGetThreadName();

// Marking the calling thread: from Begin to End the highest level of the
// thread's lines (those the gate lets through) is kept, and with `hold` the
// lines themselves are kept back instead of delivered, up to a cap past
// which they go out as usual. End delivers the kept lines in order or drops
// them and returns the highest level (0 for none). The text of the first
// line at warning level or above is kept too. Marks do not nest: Begin on a
// marked thread returns false and changes nothing. CGLogLineHold
// (core/log/CGLogDropSummary.h) is the scoped form.
bool CGLogBeginThreadMark(bool hold);
int CGLogThreadMarkLevel();
const std::string& CGLogThreadMarkFirstWarning();  // empty when none
int CGLogEndThreadMark(bool deliver);

void CGLogHexDump(int level, const uint8_t* bytes, unsigned length);
// "UI" for lines logged from the web front end ("UI : %s"), else "NATIVE".
const char* CGLogServiceOfLine(const std::string& line);
// Bridge for FFmpeg's av_log messages; maps the library's level onto ours and
// gates the line on the mapped level.
void CGLogAVLogCallback(void* context, int libraryLevel, const char* format, va_list args);
// Current UTC time, whole seconds, "%Y-%m-%dT%H:%M:%S".
std::string GetISOTimestampUTC();

// The eight per-topic trace levels of the streaming engine and input path.
// All are 0, so topic lines stay below any level-5 gate.
extern int g_logLevelJoystickInput;
extern int g_logLevelKeyboardInput;
extern int g_logLevelVideoFrames;
extern int g_logLevelRTPTransmit;
extern int g_logLevelRepeatedFrames;
extern int g_logLevelRTPReceive;
extern int g_logLevelConnectionThread;
extern int g_logLevelEngineQueue;
