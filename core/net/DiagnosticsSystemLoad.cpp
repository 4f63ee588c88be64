/*
 * Turns the text of the kernel's stat and meminfo files into processor times in 100-ns units and a
 * whole memory percentage. A reader method loads its file afresh from under the root, then hands
 * the text to a parser that works on text alone, so figures can be tried without the real files.
 * The parsers find a line by the key at its start and read decimals after it. A failure at any
 * step comes back as false and leaves the caller's outputs as they were.
 */
#include "core/net/DiagnosticsSystemLoad.h"

#include <unistd.h>

#include <cctype>
#include <fstream>

namespace {

constexpr uint64_t kHundredNsPerSecond = 10000000;
// /proc files are small; anything longer is not what we expect.
constexpr size_t kMaxProcFileBytes = 1 << 20;

bool ReadSmallFile(const std::string& path, std::string* text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    text->clear();
    char buffer[4096];
    // Files under /proc report a size of 0, so the text is gathered block by block until the
    // stream ends. The cap cuts a longer file short without reporting a failure.
    while (file && text->size() < kMaxProcFileBytes) {
        file.read(buffer, sizeof(buffer));
        text->append(buffer, static_cast<size_t>(file.gcount()));
    }
    return !text->empty();
}

// Unsigned decimal at the position (after blanks); false when none is there.
bool ReadNumber(std::string_view text, size_t* position, uint64_t* value)
{
    size_t at = *position;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
        return false;
    uint64_t result = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        // Tested before multiplying, so the result cannot wrap: for the digit 5 the largest value
        // let through is 1844674407370955161, which gives exactly UINT64_MAX.
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
        ++at;
    }
    *position = at;
    *value = result;
    return true;
}

// The text of the line that starts with the key, after the key.
bool FindLine(std::string_view text, std::string_view key, std::string_view* rest)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.substr(0, key.size()) == key) {
            *rest = line.substr(key.size());
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool MemInfoValue(std::string_view text, std::string_view key, uint64_t* value)
{
    std::string_view rest;
    size_t position = 0;
    return FindLine(text, key, &rest) && ReadNumber(rest, &position, value);
}

uint64_t Saturating(uint64_t ticks, uint64_t factor)
{
    return factor != 0 && ticks > UINT64_MAX / factor ? UINT64_MAX : ticks * factor;
}

}  // namespace

bool ParseProcStatTimes(std::string_view text, uint64_t ticksPerSecond, uint64_t* idle, uint64_t* kernel,
                        uint64_t* user)
{
    std::string_view rest;
    // The blank in the key keeps the per-processor lines ("cpu0", "cpu1") from matching. A tick
    // rate of 0 would divide by zero below.
    if (ticksPerSecond == 0 || !FindLine(text, "cpu ", &rest))
        return false;
    // user nice system idle [iowait irq softirq ...]; the first four are always there.
    uint64_t fields[7] = {};
    size_t position = 0;
    int count = 0;
    // Fields the kernel does not print stay 0 and add nothing to the sums.
    while (count < 7 && ReadNumber(rest, &position, &fields[count]))
        ++count;
    if (count < 4)
        return false;
    // At 100 ticks a second the factor is 100000, so 250 idle ticks become 25000000 units (2.5 s).
    const uint64_t factor = kHundredNsPerSecond / ticksPerSecond;
    const uint64_t idleTicks = fields[3] + fields[4];
    *idle = Saturating(idleTicks, factor);
    *kernel = Saturating(fields[2] + fields[5] + fields[6] + idleTicks, factor);
    *user = Saturating(fields[0] + fields[1], factor);
    return true;
}

bool ParseMemInfoLoad(std::string_view text, unsigned* percent)
{
    uint64_t total = 0;
    uint64_t available = 0;
    if (!MemInfoValue(text, "MemTotal:", &total) || total == 0)
        return false;
    if (!MemInfoValue(text, "MemAvailable:", &available) && !MemInfoValue(text, "MemFree:", &available))
        return false;
    // Keeps the unsigned subtraction below from wrapping; the load is then 0.
    if (available > total)
        available = total;
    // A total of 16000 with 5900 available gives 10100 * 100 / 16000 = 63.125, reported as 63.
    const long double used = static_cast<long double>(total - available);
    *percent = static_cast<unsigned>(used * 100.0L / static_cast<long double>(total) + 0.5L);
    return true;
}

ProcDiagnosticsSystemLoad::ProcDiagnosticsSystemLoad(std::string root) : m_root(std::move(root)) {}

bool ProcDiagnosticsSystemLoad::ReadProcessorTimes(uint64_t* idle, uint64_t* kernel, uint64_t* user)
{
    std::string text;
    const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 && ReadSmallFile(m_root + "/stat", &text) &&
           ParseProcStatTimes(text, static_cast<uint64_t>(ticks), idle, kernel, user);
}

bool ProcDiagnosticsSystemLoad::ReadMemoryLoad(unsigned* percent)
{
    std::string text;
    return ReadSmallFile(m_root + "/meminfo", &text) && ParseMemInfoLoad(text, percent);
}
