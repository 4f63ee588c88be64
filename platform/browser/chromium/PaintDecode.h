#pragma once
// The browser's screencast frames are PNG images from another process: they
// are decoded to the client's paint format (BGRA, alpha premultiplied) with
// a cap on their size, and anything malformed is dropped.
// The result is BGRA as the shell composited it (colour premultiplied).
#include <cstdint>
#include <string>
#include <vector>

// The largest frame accepted, per side: far above any view the client makes.
constexpr int kMaxPaintSide = 8192;

bool DecodePaintPng(const std::string& png, std::vector<uint8_t>& bgra, int& width, int& height);
