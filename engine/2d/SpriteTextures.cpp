#include "engine/2d/SpriteTextures.h"

#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"

namespace engine2d {

namespace SpriteTextures {

namespace {

Loader& loaderSlot()
{
    static Loader loader;
    return loader;
}

Texture2D*& whiteSlot()
{
    static Texture2D* white = nullptr; // one reference held here
    return white;
}

Texture2D* loadDirectly(const std::string& fileName)
{
    auto* image = new Image();
    Texture2D* texture = nullptr;
    if (image->initWithFile(fileName)) {
        texture = new Texture2D();
        if (texture->initWithImage(image)) {
            texture->setPath(fileName);
            texture->autorelease();
        } else {
            texture->release();
            texture = nullptr;
        }
    }
    image->release();
    return texture;
}

} // namespace

void setLoader(Loader loader)
{
    loaderSlot() = std::move(loader);
}

Texture2D* load(const std::string& fileName)
{
    if (fileName.empty())
        return nullptr;
    if (loaderSlot())
        return loaderSlot()(fileName);
    return loadDirectly(fileName);
}

Texture2D* whiteTexture()
{
    Texture2D*& white = whiteSlot();
    if (white)
        return white;
    static const unsigned char kPixels[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto* image = new Image();
    if (image->initWithRgbaPixels(kPixels, sizeof kPixels, 2, 2, 8, false)) {
        auto* texture = new Texture2D();
        if (texture->initWithImage(image))
            white = texture;
        else
            texture->release();
    }
    image->release();
    return white;
}

void purge()
{
    Texture2D*& white = whiteSlot();
    if (white)
        white->release();
    white = nullptr;
}

} // namespace SpriteTextures

} // namespace engine2d
