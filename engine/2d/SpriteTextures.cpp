/*
 * Picks the source of a sprite's texture: an installed loader first, then the texture cache, then
 * direct decoding. The white texture bypasses the loader and lives either in the cache or in a
 * slot here. Loader, cache pointer and slot are function-local statics, so each is ready at its
 * first use, even during another file's static initialisation.
 */
#include "engine/2d/SpriteTextures.h"

#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"
#include "engine/image/TextureCache.h"

namespace engine2d {

namespace SpriteTextures {

namespace {

Loader& loaderSlot()
{
    static Loader loader;
    return loader;
}

TextureCache*& cacheSlot()
{
    static TextureCache* cache = nullptr;
    return cache;
}

const char* const kWhiteKey = "/cc_2x2_white_image";

Texture2D*& whiteSlot()
{
    static Texture2D* white = nullptr; // one reference held here
    return white;
}

Texture2D* loadDirectly(const std::string& fileName)
{
    auto* image = new Image();
    Texture2D* texture = image->initWithFile(fileName) ? uncachedTextureOf(image) : nullptr;
    if (texture)
        texture->setPath(fileName);
    image->release();
    return texture;
}

} // namespace

void setLoader(Loader loader)
{
    loaderSlot() = std::move(loader);
}

void setTextureCache(TextureCache* cache)
{
    cacheSlot() = cache;
}

Texture2D* uncachedTextureOf(Image* image)
{
    auto* texture = new Texture2D();
    if (!texture->initWithImage(image)) {
        // The creation reference must be given back by hand here; on success autorelease takes it
        // over.
        texture->release();
        return nullptr;
    }
    texture->autorelease();
    return texture;
}

TextureCache* textureCache()
{
    return cacheSlot();
}

Texture2D* load(const std::string& fileName)
{
    if (fileName.empty())
        return nullptr;
    if (loaderSlot())
        return loaderSlot()(fileName);
    if (TextureCache* cache = cacheSlot())
        return cache->addImage(fileName);
    return loadDirectly(fileName);
}

Texture2D* whiteTexture()
{
    TextureCache* cache = cacheSlot();
    if (cache) {
        // With a cache the texture is looked up by key each time, so no pointer kept here can
        // outlive the cache's entry.
        if (Texture2D* cached = cache->getTextureForKey(kWhiteKey))
            return cached;
    } else if (Texture2D* white = whiteSlot()) {
        return white;
    }
    static const unsigned char kPixels[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Texture2D* result = nullptr;
    auto* image = new Image();
    if (image->initWithRgbaPixels(kPixels, sizeof kPixels, 2, 2, 8, false)) {
        if (cache) {
            result = cache->addImageForKey(image, kWhiteKey);
        } else {
            auto* texture = new Texture2D();
            // The slot takes over the creation reference and is filled on success only, so a
            // failed attempt is repeated on the next call.
            if (texture->initWithImage(image))
                result = whiteSlot() = texture;
            else
                texture->release();
        }
    }
    image->release();
    return result;
}

void purge()
{
    Texture2D*& white = whiteSlot();
    // Only the texture made without a cache is released; a cached one belongs to the cache. The
    // local is a reference to the slot, so nulling it makes the next uncached call build a new
    // texture.
    if (white)
        white->release();
    white = nullptr;
}

} // namespace SpriteTextures

} // namespace engine2d
