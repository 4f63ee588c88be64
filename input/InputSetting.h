#pragma once
// One row of a block's settings table in the mapping language.
#include <cstdint>

enum class InputSettingType : int32_t { Integer = 0, Boolean = 1, Float = 2 };

// An integer, a boolean (0 or 1) or a float, by the row's type.
struct InputSettingValue {
    int32_t integer = 0;
    float real = 0.0f;

    static InputSettingValue Int(int32_t v) { return {v, 0.0f}; }
    static InputSettingValue Bool(bool v) { return {v ? 1 : 0, 0.0f}; }
    static InputSettingValue Float(float v) { return {0, v}; }
};

struct InputSetting {
    const char16_t* name;  // lower case
    InputSettingType type;
    InputSettingValue defaultValue;
    InputSettingValue value;
};
