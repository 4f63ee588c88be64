#pragma once
// Value types of the browser library facade: the few records, flags and ids
// the client passes to or receives from the embedded browser. Texts crossing
// this boundary are UTF-16, as the browser library takes them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Browser objects are shared between the library and the client; a counted
// reference keeps each alive for as long as either side holds it.
template <typename T>
using CefRefPtr = std::shared_ptr<T>;
using CefString = std::u16string;

struct CefMainArgs {
    int argc = 0;
    char** argv = nullptr;
};

enum CefThreadId { TID_UI = 0, TID_IO = 1 };
enum CefProcessId { PID_BROWSER = 0, PID_RENDERER = 1 };

// The library writes no log of its own at this severity.
constexpr int LOGSEVERITY_DISABLE = 99;

struct CefSettings {
    int no_sandbox = 0;
    int multi_threaded_message_loop = 0;
    int windowless_rendering_enabled = 0;
    int command_line_args_disabled = 0;
    int log_severity = 0;
    uint32_t background_color = 0;   // ARGB
    CefString cache_path;            // empty: nothing kept on disk after the run
};

struct CefRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct CefScreenInfo {
    float device_scale_factor = 1.0f;
    int depth = 0;
    int depth_per_component = 0;
    bool is_monochrome = false;
    CefRect rect;
    CefRect available_rect;
};

struct CefWindowInfo {
    bool windowless = false;
    uintptr_t parent_window = 0;
    void SetAsWindowless(uintptr_t parent)
    {
        windowless = true;
        parent_window = parent;
    }
};

struct CefBrowserSettings {
    int windowless_frame_rate = 0;
    uint32_t background_color = 0;   // ARGB; alpha 0 paints with transparency
};

enum CefPaintElementType { PET_VIEW = 0, PET_POPUP = 1 };
enum cef_termination_status_t { TS_ABNORMAL_TERMINATION = 0, TS_PROCESS_WAS_KILLED = 1, TS_PROCESS_CRASHED = 2 };

enum CefMouseButtonType { MBT_LEFT = 0, MBT_MIDDLE = 1, MBT_RIGHT = 2 };

enum CefKeyEventType { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN = 1, KEYEVENT_KEYUP = 2, KEYEVENT_CHAR = 3 };

enum CefEventFlags : uint32_t {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
    EVENTFLAG_COMMAND_DOWN = 1 << 7,
    EVENTFLAG_NUM_LOCK_ON = 1 << 8,
    EVENTFLAG_IS_KEY_PAD = 1 << 9,
    EVENTFLAG_IS_LEFT = 1 << 10,
    EVENTFLAG_IS_RIGHT = 1 << 11,
};

struct CefMouseEvent {
    int x = 0;
    int y = 0;
    uint32_t modifiers = 0;
};

struct CefKeyEvent {
    CefKeyEventType type = KEYEVENT_RAWKEYDOWN;
    uint32_t modifiers = 0;
    int windows_key_code = 0;
    int native_key_code = 0;
    int is_system_key = 0;
    char16_t character = 0;
    char16_t unmodified_character = 0;
    int focus_on_editable_field = 0;
};

// The cursor shapes the window maps; every other shape is an arrow.
enum CefCursorType {
    CT_POINTER = 0,
    CT_CROSS = 1,
    CT_HAND = 2,
    CT_IBEAM = 3,
    CT_NORTHSOUTHRESIZE = 14,
    CT_EASTWESTRESIZE = 15,
};

enum CefV8PropertyAttribute { V8_PROPERTY_ATTRIBUTE_NONE = 0 };
