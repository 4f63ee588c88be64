#pragma once
// Where sprites get textures by file name and the shared white stand-in for a
// missing texture: the Director's texture cache once it is installed here,
// until then images decoded directly, uncached. Main thread only.
#include <functional>
#include <string>

namespace engine2d {

class Texture2D;
class TextureCache;
class Image;

namespace SpriteTextures {

// The returned texture stays valid until the end of the frame (it is held by
// the cache or autoreleased); null when the file cannot be loaded.
using Loader = std::function<Texture2D*(const std::string& fileName)>;

// Overrides the cache and the direct decoding (tests); empty removes it.
void setLoader(Loader loader);
// The cache files and the white texture go through (not retained); null
// before the Director makes its cache and after its purge.
void setTextureCache(TextureCache* cache);
TextureCache* textureCache();
Texture2D* load(const std::string& fileName);
// An autoreleased texture of a decoded image, outside any cache; null when
// the image cannot become one.
Texture2D* uncachedTextureOf(Image* image);

// A 2 x 2 texture of opaque white pixels, not premultiplied, made once and
// shared (kept in the cache under "/cc_2x2_white_image" when there is one);
// null only when no texture can be made at all.
Texture2D* whiteTexture();
// Drops the shared white texture (the director's reset, and tests).
void purge();

} // namespace SpriteTextures

} // namespace engine2d
