#pragma once
// Sprites from images the program carries as Base64 text (the scroll bar's
// caps and body), decoded once and kept in the texture cache under a key.
#include <string>

namespace engine2d {

class Sprite;

namespace EngineUtils {

// A new autoreleased sprite of the texture cached under key, decoding the
// text into it on the first call; null when the text is not a readable
// image. Without a texture cache the texture is made for this sprite only.
Sprite* cachedSpriteFromBase64(const char* base64Text, const std::string& key);

}  // namespace EngineUtils

}  // namespace engine2d
