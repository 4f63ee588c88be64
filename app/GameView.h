#pragma once
// The game view's pieces that stand on their own: the game picture's
// texture and the test card read from an image. Main thread only.
#include <cstdint>
#include <vector>

#include "app/SceneSession.h"

namespace engine2d {
class Image;
class Texture2D;
}  // namespace engine2d

// The video pixel format the scene asks the session for: four bytes a pixel.
constexpr int kGameFrameFormat = 6;

// Rows of the texture that holds a frame of this height, and of every
// upload into it: one rule for both, so an upload never leaves the texture.
int GameTextureRows(int height, bool planar);
// Bytes a frame of this description needs in the frame buffer.
size_t GameFrameBytes(const VideoFrameInfo& info, bool planar);

// A new texture (owned by the caller) of the frame: RGBA, or 8-bit
// intensity for a planar frame; empty pixels give a black picture. Null when
// the texture cannot be made.
engine2d::Texture2D* CreateGameTexture(const std::vector<uint8_t>& pixels, const VideoFrameInfo& info, bool planar);

// The test card from a decoded image, as the session wants it: width x
// height BGRA pixels. RGB images get an opaque alpha; other formats, and
// images whose data does not hold their size, are refused (false, logged).
bool TestcardPixelsFromImage(engine2d::Image& image, std::vector<uint8_t>* bgra, int* width, int* height);
