/*
 * Checks how Linux input device listings are reduced to two answers, mouse and digitiser, and that
 * the foreground window is the one last reported. The listings are fixed texts joined per case, so
 * the result does not depend on the machine running the test.
 */
#include "platform/system/SystemMetrics.h"

#include <gtest/gtest.h>

namespace {

// Shapes taken from /proc/bus/input/devices on ordinary machines.
const char kKeyboard[] =
    "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
    "N: Name=\"AT Translated Set 2 keyboard\"\n"
    "H: Handlers=sysrq kbd event0 leds\n"
    "B: PROP=0\n"
    "B: EV=120013\n"
    "\n";
const char kMouse[] =
    "I: Bus=0003 Vendor=046d Product=c077 Version=0111\n"
    "N: Name=\"Logitech USB Optical Mouse\"\n"
    "H: Handlers=mouse0 event2\n"
    "B: PROP=0\n"
    "B: EV=17\n"
    "\n";
// PROP and EV are hexadecimal bit masks. PROP=2 is the direct property and EV=b includes absolute
// axes; together they make a digitiser. The mouse1 handler makes it count as a mouse too.
const char kTouchscreen[] =
    "I: Bus=0018 Vendor=04f3 Product=2234 Version=0100\n"
    "N: Name=\"ELAN Touchscreen\"\n"
    "H: Handlers=event5 mouse1\n"
    "B: PROP=2\n"
    "B: EV=b\n"
    "B: ABS=3273800000000003\n"
    "\n";
const char kTouchpad[] =   // absolute axes but not on a screen: a pointer, not a digitiser
    "N: Name=\"SynPS/2 Synaptics TouchPad\"\n"
    "H: Handlers=event6\n"
    "B: PROP=5\n"
    "B: EV=b\n"
    "\n";
const char kJoystick[] =   // absolute axes without the direct property
    "N: Name=\"Xbox Wireless Controller\"\n"
    "H: Handlers=event7 js0\n"
    "B: PROP=0\n"
    "B: EV=20000b\n";

}   // namespace

TEST(SummariseInputDevicesTest, FindsMiceAndDigitisers)
{
    struct Case {
        const char* name;
        std::string text;
        bool mouse, digitizer;
    };
    // In the leak case the direct property and the absolute axes stand in separate blocks, so a
    // parser that kept state across the blank line would wrongly find a digitiser.
    const Case kCases[] = {
        {"nothing", "", false, false},
        {"keyboard only", kKeyboard, false, false},
        {"mouse", std::string(kKeyboard) + kMouse, true, false},
        {"touchscreen", std::string(kKeyboard) + kTouchscreen, true, true},
        {"touchpad", kTouchpad, false, false},
        {"joystick without trailing blank line", std::string(kKeyboard) + kJoystick, false, false},
        {"properties of one device do not leak into the next",
         "B: PROP=2\n\nB: EV=b\nH: Handlers=event1\n", false, false},
        {"garbage", "\x01\x02 H: Handlers=mouse\nB: EV=zz\nB: PROP=\n", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const InputDeviceSummary summary = SummariseInputDevices(c.text);
        EXPECT_EQ(summary.mouse, c.mouse);
        EXPECT_EQ(summary.digitizer, c.digitizer);
    }
}

TEST(SystemMetricsTest, ForegroundWindowIsWhatTheWindowLayerReported)
{
    auto metrics = CreateLinuxSystemMetrics();
    int window = 0;
    SystemMetricsSetForegroundWindow(&window);
    EXPECT_EQ(metrics->ForegroundWindow(), &window);
    // Also clears the shared value, which would otherwise keep the address of a local variable
    // after the test returns.
    SystemMetricsSetForegroundWindow(nullptr);
    EXPECT_EQ(metrics->ForegroundWindow(), nullptr);
}
