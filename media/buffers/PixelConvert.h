#pragma once
// Pixel-format conversion of a decoded picture into RGBA (4 bytes a pixel,
// alpha 255) for the display side.
#include <cstddef>
#include <cstdint>

// Converts count pixels of in (format's layout: CG_FORMAT_BGRX, CG_FORMAT_BGR,
// CG_FORMAT_RGB565 or CG_FORMAT_RGB555) into out (count x 4 bytes); false,
// leaving out untouched, for any other format.
bool ConvertToRGBA(int32_t format, const uint8_t* in, size_t count, uint8_t* out);
