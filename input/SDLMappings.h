#pragma once
// The built-in table of SDL2 game-controller mapping lines that the SDL source
// feeds to SDL at start-up (and that the window toolkit takes as its gamepad
// mappings): a null-terminated array, built once and kept for the process.
//
// Call with SDL's joystick subsystem up, or it is brought up for the call.
const char* const* GetBuiltInMappings();
