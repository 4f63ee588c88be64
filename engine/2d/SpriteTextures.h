#pragma once
// Where sprites get textures by file name and the shared white stand-in for a
// missing texture. File loading goes through a loader the texture cache
// installs; until then images are decoded directly, uncached. Main thread only.
#include <functional>
#include <string>

namespace engine2d {

class Texture2D;

namespace SpriteTextures {

// The returned texture stays valid until the end of the frame (it is held by
// the cache or autoreleased); null when the file cannot be loaded.
using Loader = std::function<Texture2D*(const std::string& fileName)>;

void setLoader(Loader loader);
Texture2D* load(const std::string& fileName);

// A 2 x 2 texture of opaque white pixels, not premultiplied, made once and
// shared; null only when no texture can be made at all.
Texture2D* whiteTexture();
// Drops the shared white texture (the director's reset, and tests).
void purge();

} // namespace SpriteTextures

} // namespace engine2d
