#pragma once
// The window's input as the desktop window messages the web view's hook
// reads: keys as virtual keys with the extended-key bit where the desktop
// sets it, mouse buttons and moves with their key-state word, the wheel in
// steps of 120, the framebuffer size, focus and the mouse leaving. The
// translator keeps the key table that stands in for the desktop's key-state
// query. Main thread only.
#include <bitset>
#include <cstdint>
#include <functional>
#include <vector>

namespace engine2d {

namespace wm {
constexpr uint32_t kSize = 0x0005, kSetFocus = 0x0007, kKillFocus = 0x0008, kCopyData = 0x004A;
constexpr uint32_t kKeyDown = 0x0100, kKeyUp = 0x0101, kChar = 0x0102;
constexpr uint32_t kSysKeyDown = 0x0104, kSysKeyUp = 0x0105, kSysChar = 0x0106;
constexpr uint32_t kMouseMove = 0x0200, kLButtonDown = 0x0201, kLButtonUp = 0x0202;
constexpr uint32_t kRButtonDown = 0x0204, kRButtonUp = 0x0205, kMButtonDown = 0x0207, kMButtonUp = 0x0208;
constexpr uint32_t kMouseWheel = 0x020A, kMouseLeave = 0x02A3;
// The key-state word of mouse messages.
constexpr uint64_t kMkLButton = 0x01, kMkRButton = 0x02, kMkShift = 0x04, kMkControl = 0x08, kMkMButton = 0x10;
constexpr int kWheelDelta = 120;
constexpr int64_t kExtendedKeyBit = 1 << 24;
}  // namespace wm

namespace vk {
constexpr int kBack = 0x08, kTab = 0x09, kClear = 0x0C, kReturn = 0x0D, kShift = 0x10, kControl = 0x11, kMenu = 0x12;
constexpr int kPause = 0x13, kCapital = 0x14, kEscape = 0x1B, kSpace = 0x20, kPrior = 0x21, kNext = 0x22;
constexpr int kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
constexpr int kSnapshot = 0x2C, kInsert = 0x2D, kDelete = 0x2E, kLWin = 0x5B, kRWin = 0x5C, kApps = 0x5D;
constexpr int kNumpad0 = 0x60, kMultiply = 0x6A, kAdd = 0x6B, kSubtract = 0x6D, kDecimal = 0x6E, kDivide = 0x6F;
constexpr int kF1 = 0x70, kF10 = 0x79, kNumLock = 0x90, kScroll = 0x91;
constexpr int kLShift = 0xA0, kRShift = 0xA1, kLControl = 0xA2, kRControl = 0xA3, kLMenu = 0xA4, kRMenu = 0xA5;
}  // namespace vk

// What the desktop's key-state query answers: keys down, and the lock keys' toggles.
struct WindowKeyState {
    std::bitset<256> down;
    bool capsLock = false;
    bool numLock = false;
    bool isDown(int virtualKey) const { return virtualKey > 0 && virtualKey < 256 && down[virtualKey]; }
};

struct WindowMessage {
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    double time = 0;   // milliseconds of a monotonic clock
    WindowKeyState keys;
};

// x and y as the low and high signed 16-bit words.
int64_t PackPoint(int x, int y);
int PointX(int64_t lParam);
int PointY(int64_t lParam);

// The virtual key of a window-library key and whether the desktop marks it
// extended; the keypad's digits are navigation keys while num lock is off.
struct VirtualKey {
    int code = 0;   // 0: no virtual key
    bool extended = false;
};
VirtualKey VirtualKeyFromWindowKey(int key, bool numLock);

class WindowMessageTranslator {
public:
    // The window library's numbers (actions press 1, release 0, repeat 2;
    // modifiers with the lock bits 0x10 caps and 0x20 num).
    std::vector<WindowMessage> key(int key, int scancode, int action, int modifiers, double time);
    std::vector<WindowMessage> character(unsigned int codePoint, double time);
    std::vector<WindowMessage> mouseButton(int button, int action, double time);
    std::vector<WindowMessage> cursorMove(double x, double y, double time);
    std::vector<WindowMessage> scroll(double dx, double dy, double time);
    std::vector<WindowMessage> framebufferSize(int width, int height, double time);
    std::vector<WindowMessage> focus(bool focused, double time);
    std::vector<WindowMessage> cursorEnter(bool entered, double time);

    const WindowKeyState& keys() const { return m_keys; }

private:
    WindowMessage make(uint32_t message, uint64_t wParam, int64_t lParam, double time) const;
    uint64_t mouseKeyState() const;

    WindowKeyState m_keys;
    bool m_buttons[3] = {false, false, false};
    int m_x = 0, m_y = 0;
};

// The hook the web view installs; every translated message goes to it.
using WindowHook = std::function<void(const WindowMessage&)>;
void SetWindowHook(WindowHook hook);
// The observer of the process's key state: every translated message reaches
// it before the hook, whether or not a web view exists.
void SetInputObserver(WindowHook observer);
void CallWindowHook(const WindowMessage& message);

}  // namespace engine2d
