/*
 * Reads the kernel's input-device list once, when the backend is constructed, and answers the
 * mouse and digitiser questions from that stored summary, so one object does not notice later
 * device changes. The focused window takes another path: a setter stores the pointer in a
 * process-wide atomic, which each backend object reads on request. The parser works on plain text
 * and needs no real device list.
 */
#include "platform/system/SystemMetrics.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::atomic<void*> g_foregroundWindow{nullptr};

// Bit masks in /proc/bus/input/devices are hexadecimal words; only the lowest
// bits matter here, and they sit in the last word of the line.
unsigned long LowestWord(std::string_view value)
{
    const size_t space = value.find_last_of(' ');
    // Without a space the whole value is the word; "0 2" gives 2.
    const std::string word(space == std::string_view::npos ? value : value.substr(space + 1));
    return std::strtoul(word.c_str(), nullptr, 16);
}

constexpr unsigned long kEvAbs = 1ul << 3;            // EV_ABS
constexpr unsigned long kPropDirect = 1ul << 1;       // INPUT_PROP_DIRECT

class LinuxSystemMetrics final : public SystemMetrics {
public:
    LinuxSystemMetrics()
    {
        // If the list cannot be opened the text stays empty, and both answers are false.
        std::ifstream in("/proc/bus/input/devices");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        m_devices = SummariseInputDevices(text);
    }

    bool MousePresent() override { return m_devices.mouse; }
    bool DigitizerPresent() override { return m_devices.digitizer; }
    void* ForegroundWindow() override { return g_foregroundWindow.load(std::memory_order_acquire); }

private:
    InputDeviceSummary m_devices;
};

}   // namespace

std::unique_ptr<SystemMetrics> CreateLinuxSystemMetrics()
{
    return std::make_unique<LinuxSystemMetrics>();
}

void SystemMetricsSetForegroundWindow(void* window)
{
    g_foregroundWindow.store(window, std::memory_order_release);
}

InputDeviceSummary SummariseInputDevices(std::string_view procText)
{
    InputDeviceSummary summary;
    bool mouse = false;
    unsigned long events = 0;
    unsigned long properties = 0;
    // The EV and PROP lines of a device arrive separately, so they are judged together at the end
    // of its block. EV=b has bit 3 and PROP=2 has bit 1, which makes a digitiser. Clearing
    // afterwards keeps one device's bits from combining with the next one's.
    auto endDevice = [&] {
        summary.mouse = summary.mouse || mouse;
        summary.digitizer = summary.digitizer || ((events & kEvAbs) && (properties & kPropDirect));
        mouse = false;
        events = properties = 0;
    };

    size_t start = 0;
    while (start <= procText.size()) {
        size_t end = procText.find('\n', start);
        if (end == std::string_view::npos)
            end = procText.size();
        const std::string_view line = procText.substr(start, end - start);
        start = end + 1;

        if (line.empty()) {
            endDevice();
        } else if (line.rfind("H: Handlers=", 0) == 0) {
            std::istringstream handlers{std::string(line.substr(12))};
            std::string handler;
            while (handlers >> handler)
                if (handler.rfind("mouse", 0) == 0)
                    mouse = true;
        } else if (line.rfind("B: EV=", 0) == 0) {
            events = LowestWord(line.substr(6));
        } else if (line.rfind("B: PROP=", 0) == 0) {
            properties = LowestWord(line.substr(8));
        }
    }
    // Covers a last device with no blank line after it; otherwise the values are already cleared
    // and this changes nothing.
    endDevice();
    return summary;
}
