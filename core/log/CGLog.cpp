#include "core/log/CGLog.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/log/CGLogDestination.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/os/osa_thread.h"
#include "core/os/osa_time.h"

int g_logLevelJoystickInput = 0;
int g_logLevelKeyboardInput = 0;
int g_logLevelVideoFrames = 0;
int g_logLevelRTPTransmit = 0;
int g_logLevelRepeatedFrames = 0;
int g_logLevelRTPReceive = 0;
int g_logLevelConnectionThread = 0;
int g_logLevelEngineQueue = 0;

namespace {

// vsnprintf target: at most 4095 characters of text survive.
constexpr size_t kTextBufferSize = 4096;
// The kernel keeps 15 characters of a thread name plus the terminator.
constexpr size_t kKernelThreadNameLength = 15;

// Lowest minimum level of the registered destinations; 9 lets nothing through.
std::atomic<int> g_gate{CGLOG_MAXIMUM};
std::atomic<int> g_dumpCounter{0};

// Process-wide state, created on first use and never destroyed, so threads
// that log during exit never meet a destroyed registry.
struct Registry {
    CReadWriteCritSect lock{"CGLogDestinations"};
    std::set<CGLogDestination*> destinations;
};

struct ThreadNames {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::string> names;
    unsigned int sequence = 0;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry();
    return *registry;
}

ThreadNames& TheThreadNames()
{
    static ThreadNames* names = new ThreadNames();
    return *names;
}

bool RegistryIsEmpty()
{
    Registry& registry = TheRegistry();
    CReadLock read(registry.lock);
    return registry.destinations.empty();
}

thread_local CGLogDestination* t_ownDestination = nullptr;

void Deliver(int level, const std::string& line)
{
    Registry& registry = TheRegistry();
    CReadLock read(registry.lock);
    for (CGLogDestination* destination : registry.destinations)
        if (destination != t_ownDestination)
            destination->AddLine(level, line);
}

// A hold keeps this many lines at most: a handler that logs more is no
// repeated drop to summarise, and its lines must not pile up.
constexpr size_t kMaxHeldLines = 64;

struct HeldLine {
    int level;
    std::string text;
};

struct ThreadHold {
    bool marked = false;
    bool on = false;  // holding lines
    int highest = 0;
    std::string firstWarning;
    // lines[0, count) are held; the entries past them keep their text's
    // storage, so a thread that holds a line per input (the engine's
    // packets) allocates only for its longest lines, once.
    std::vector<HeldLine> lines;
    size_t count = 0;
};

thread_local ThreadHold t_hold;

// Prefixes the text (the prefix carries the moment of delivery and the next
// sequence number) and hands the line to every destination: the one place
// every line passes.
void DeliverText(int level, const char* text)
{
    std::string line = CGLogFormatPrefix(level);
    const size_t start = line.size();
    line += text;
    const size_t end = line.find_last_not_of(" \n\r\t");
    line.erase(end == std::string::npos ? 0 : end + 1);
    CGLogEscapeControlBytes(line, std::min(start, line.size()));
    Deliver(level, line);
}

void DeliverHeld(ThreadHold& hold)
{
    // Holding has ended before this: a line a destination logs meanwhile
    // goes out at once rather than into the entries being delivered.
    for (size_t i = 0; i < hold.count; ++i)
        DeliverText(hold.lines[i].level, hold.lines[i].text.c_str());
    hold.count = 0;
}

}  // namespace

void CGLogEscapeControlBytes(std::string& text, size_t from)
{
    auto needsEscape = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; };
    size_t at = from;
    while (at < text.size() && !needsEscape(static_cast<unsigned char>(text[at])))
        ++at;
    if (at == text.size())
        return;
    std::string out = text.substr(0, at);
    out.reserve(text.size() + 16);
    for (; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (!needsEscape(c)) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    text.swap(out);
}

const char* CGLogLevelName(int level)
{
    switch (level) {
    case 0: return "NONE";
    case 1: return "TRACE";
    case 2: return "INFO";
    case 3: return "WARNING";
    case 4: return "IMPORTANT";
    case 5: return "V_IMPORTANT";
    case 6: return "WARNING";
    case 7: return "ERROR";
    case 8: return "CRITICAL";
    case 9: return "MAXIMUM";
    default: return "**UNKNOWN**";
    }
}

bool CGLogIsLevelEnabled(int level)
{
    return level >= g_gate.load(std::memory_order_relaxed);
}

std::string CGLogFormatPrefix(int level)
{
    const uint32_t clock = static_cast<uint32_t>(osa_get_time_ms());
    unsigned int sequence;
    std::string threadName;
    {
        ThreadNames& names = TheThreadNames();
        std::lock_guard<std::mutex> guard(names.mutex);
        sequence = names.sequence++;
        threadName = names.names[osa_get_current_thread_id()];
    }
    const int length = std::snprintf(nullptr, 0, "%8u : %6u : %20s : %12s : CGLog : ", clock, sequence,
                                     threadName.c_str(), CGLogLevelName(level));
    std::string prefix(static_cast<size_t>(length), '\0');
    std::snprintf(prefix.data(), prefix.size() + 1, "%8u : %6u : %20s : %12s : CGLog : ", clock, sequence,
                  threadName.c_str(), CGLogLevelName(level));
    return prefix;
}

void CGLogWriteLine(int level, const char* format, va_list args)
{
    if (!CGLogIsLevelEnabled(level) || !format)
        return;
    if (RegistryIsEmpty())
        return;

    // Not cleared first: vsnprintf ends the text itself, and clearing 4 KB
    // would cost every line (a held drop's on the engine thread) more than
    // its formatting. Empty if the format itself fails.
    char text[kTextBufferSize];
    if (std::vsnprintf(text, sizeof(text), format, args) < 0)
        text[0] = '\0';
    ThreadHold& hold = t_hold;
    if (hold.marked) {
        hold.highest = std::max(hold.highest, level);
        if (level >= CGLOG_WARNING && hold.firstWarning.empty())
            hold.firstWarning = text;
    }
    if (hold.on) {
        if (hold.count < kMaxHeldLines) {
            if (hold.count == hold.lines.size())
                hold.lines.emplace_back();
            HeldLine& held = hold.lines[hold.count++];
            held.level = level;
            held.text.assign(text);
            return;
        }
        // Past the cap: what was held goes out first, in order, then this line.
        hold.on = false;
        DeliverHeld(hold);
    }
    DeliverText(level, text);
}

void CGLogSetThreadOwnDestination(CGLogDestination* destination)
{
    t_ownDestination = destination;
}

bool CGLogBeginThreadMark(bool holdLines)
{
    ThreadHold& hold = t_hold;
    if (hold.marked)
        return false;
    hold.marked = true;
    hold.on = holdLines;
    hold.highest = 0;
    hold.firstWarning.clear();
    return true;
}

int CGLogThreadMarkLevel()
{
    return t_hold.marked ? t_hold.highest : 0;
}

const std::string& CGLogThreadMarkFirstWarning()
{
    // A reference, not a copy: a drop summary finds the drop's kind by it on
    // the engine thread. Empty outside a mark (Begin and End clear it).
    return t_hold.firstWarning;
}

int CGLogEndThreadMark(bool deliver)
{
    ThreadHold& hold = t_hold;
    if (!hold.marked)
        return 0;
    hold.marked = false;
    hold.on = false;
    if (deliver)
        DeliverHeld(hold);
    else
        hold.count = 0;
    const int highest = hold.highest;
    hold.highest = 0;
    hold.firstWarning.clear();
    return highest;
}

void CGLog(int level, const char* format, ...)
{
    if (!CGLogIsLevelEnabled(level))
        return;
    va_list args;
    va_start(args, format);
    CGLogWriteLine(level, format, args);
    va_end(args);
}

void CGLogTopic(int level, const char* format, ...)
{
    if (!CGLogIsLevelEnabled(level))
        return;
    va_list args;
    va_start(args, format);
    CGLogWriteLine(level, format, args);
    va_end(args);
}

void CGLogAddDestination(CGLogDestination* destination)
{
    if (!destination)
        return;
    Registry& registry = TheRegistry();
    CWriteLock write(registry.lock);
    registry.destinations.insert(destination);
    g_gate.store(std::min(g_gate.load(), destination->GetMinimumLevel()));
}

namespace {

// Caller holds the registry's write lock.
void RecomputeGate(const Registry& registry)
{
    int gate = CGLOG_MAXIMUM;
    for (CGLogDestination* remaining : registry.destinations)
        gate = std::min(gate, remaining->GetMinimumLevel());
    g_gate.store(gate);
}

}  // namespace

void CGLogRemoveDestination(CGLogDestination* destination)
{
    Registry& registry = TheRegistry();
    CWriteLock write(registry.lock);
    if (destination)
        registry.destinations.erase(destination);
    RecomputeGate(registry);
}

void CGLogDestinationLevelChanged(CGLogDestination* destination)
{
    if (!destination)
        return;
    Registry& registry = TheRegistry();
    CWriteLock write(registry.lock);
    // A gate left above a lowered level would keep the destination's new lines
    // from ever being formatted.
    if (registry.destinations.count(destination) != 0)
        RecomputeGate(registry);
}

void CGLogDebugDetails()
{
    Registry& registry = TheRegistry();
    CReadLock read(registry.lock);
    for (CGLogDestination* destination : registry.destinations)
        destination->PrintDebugDetails();
}

void CGLogSetThreadName(const char* name)
{
    const std::string fullName = name ? name : "";
    {
        ThreadNames& names = TheThreadNames();
        std::lock_guard<std::mutex> guard(names.mutex);
        names.names[osa_get_current_thread_id()] = fullName;
    }
    // Debuggers and tools read the kernel's copy, which holds 15 characters.
    const std::string kernelName = fullName.substr(0, kKernelThreadNameLength);
    pthread_setname_np(pthread_self(), kernelName.c_str());
}

std::string CGLogGetThreadName()
{
    ThreadNames& names = TheThreadNames();
    std::lock_guard<std::mutex> guard(names.mutex);
    auto entry = names.names.find(osa_get_current_thread_id());
    return entry == names.names.end() ? std::string() : entry->second;
}

void CGLogHexDump(int level, const uint8_t* bytes, unsigned length)
{
    if (!CGLogIsLevelEnabled(level))
        return;
    if (!bytes)
        length = 0;
    // Reserved up front so that dumps from two threads never share a number.
    const int number = g_dumpCounter.fetch_add(1);
    CGLog(level, "const uint8_t PACKET_%03d[] = ", number);
    CGLog(level, "{");
    unsigned offset = 0;
    for (; offset + 8 <= length; offset += 8) {
        const uint8_t* b = bytes + offset;
        CGLog(level, "\t0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X,", b[0], b[1], b[2], b[3],
              b[4], b[5], b[6], b[7]);
    }
    if (offset < length) {
        std::string row = "\t";
        char cell[8];
        for (; offset < length; ++offset) {
            std::snprintf(cell, sizeof(cell), "0x%02x, ", bytes[offset]);
            row += cell;
        }
        CGLog(level, "%s", row.c_str());
    }
    CGLog(level, "};\n");
}

const char* CGLogServiceOfLine(const std::string& line)
{
    return line.find(": CGLog : UI :") != std::string::npos ? "UI" : "NATIVE";
}

void CGLogAVLogCallback(void* /*context*/, int libraryLevel, const char* format, va_list args)
{
    if (!format)
        return;
    // The library's numbers run the other way (0 is its most severe class), so
    // only the mapped level can be compared with the gate.
    int level;
    if (libraryLevel <= 16)
        level = CGLOG_ERROR;
    else if (libraryLevel <= 24)
        level = CGLOG_WARNING;
    else if (libraryLevel <= 32)
        level = CGLOG_INFO;
    else
        level = CGLOG_TRACE;
    if (!CGLogIsLevelEnabled(level))
        return;
    const std::string prefixed = std::string(" : AVLOG : ") + format;
    CGLogWriteLine(level, prefixed.c_str(), args);
}

std::string GetISOTimestampUTC()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[100] = {};
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}
