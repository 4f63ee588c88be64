/*
 * Turns Base64 text into a sprite in stages: bytes, image, texture, sprite. The key is looked up
 * first, so on a hit the text is neither decoded nor compared, and the same key with other text
 * gives the earlier image.
 */
#include "engine/2d/SpriteFromBase64.h"

#include <cstdlib>
#include <cstring>

#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/base/Base64.h"
#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"
#include "engine/image/TextureCache.h"

namespace engine2d {

namespace EngineUtils {

namespace {

// The texture of the decoded text, held by the cache or autoreleased.
Texture2D* textureFromBase64(const char* base64Text, const std::string& key, TextureCache* cache)
{
    unsigned char* decoded = nullptr;
    const size_t textLength = std::strlen(base64Text);
    // The decoder takes an unsigned int; without this check a text of 0x100000004 characters would
    // be cast to a length of 4.
    if (textLength > 0xFFFFFFFFu)
        return nullptr;
    const int length =
        base64Decode(reinterpret_cast<const unsigned char*>(base64Text), static_cast<unsigned int>(textLength), &decoded);
    if (length <= 0 || !decoded) {
        // This covers a buffer handed back with a length of zero or less; free accepts null.
        std::free(decoded);
        return nullptr;
    }
    auto* image = new Image();
    const bool read = image->initWithData(decoded, length);
    std::free(decoded);
    Texture2D* texture = nullptr;
    if (read)
        texture = cache ? cache->addImageForKey(image, key) : SpriteTextures::uncachedTextureOf(image);
    image->release();
    return texture;
}

}  // namespace

Sprite* cachedSpriteFromBase64(const char* base64Text, const std::string& key)
{
    TextureCache* cache = SpriteTextures::textureCache();
    Texture2D* texture = cache ? cache->getTextureForKey(key) : nullptr;
    if (!texture && base64Text)
        texture = textureFromBase64(base64Text, key, cache);
    return texture ? Sprite::createWithTexture(texture) : nullptr;
}

}  // namespace EngineUtils

}  // namespace engine2d
