#pragma once
// The machine's processor times and memory status behind the diagnostics
// record's CPU and memory load. Linux reads them from /proc; tests feed figures.
#include <cstdint>
#include <string>
#include <string_view>

class DiagnosticsSystemLoad {
public:
    virtual ~DiagnosticsSystemLoad() = default;
    // Idle, kernel and user processor times since start-up, in 100-ns units.
    // Kernel time includes the idle time, as Windows counts it.
    virtual bool ReadProcessorTimes(uint64_t* idle, uint64_t* kernel, uint64_t* user) = 0;
    // Share of physical memory in use, 0 to 100.
    virtual bool ReadMemoryLoad(unsigned* percent) = 0;
};

// Reads <root>/stat and <root>/meminfo on every call; callable from any thread.
class ProcDiagnosticsSystemLoad final : public DiagnosticsSystemLoad {
public:
    explicit ProcDiagnosticsSystemLoad(std::string root = "/proc");
    bool ReadProcessorTimes(uint64_t* idle, uint64_t* kernel, uint64_t* user) override;
    bool ReadMemoryLoad(unsigned* percent) override;

private:
    std::string m_root;
};

// The summary "cpu" line of /proc/stat, whose figures count ticksPerSecond a
// second: idle is idle + iowait; kernel is system + irq + softirq + idle;
// user is user + nice. False when the line is missing or malformed.
bool ParseProcStatTimes(std::string_view text, uint64_t ticksPerSecond, uint64_t* idle, uint64_t* kernel,
                        uint64_t* user);
// /proc/meminfo: (MemTotal - MemAvailable) as a rounded percentage of
// MemTotal (MemFree when MemAvailable is missing). False without a usable total.
bool ParseMemInfoLoad(std::string_view text, unsigned* percent);
