/*
 * Builds sprite frames from pixel measurements and derives the point values once, at
 * initialisation, from the content scale factor of that moment. Creation and cloning both pass
 * through initWithTexture, which replaces every field except the texture file name and the polygon
 * geometry. A frame holds one reference to its texture, and getTexture turns to the file name when
 * there is no texture.
 */
#include "engine/2d/SpriteFrame.h"

#include "engine/2d/SpriteTextures.h"
#include "engine/image/ImageHooks.h"
#include "engine/image/Texture2D.h"

#include <limits>
#include <new>

namespace engine2d {

namespace {
// The "none" marker of the anchor point and centre rect.
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();
} // namespace

SpriteFrame* SpriteFrame::createWithTexture(Texture2D* texture, const Rect& rectInPixels, bool rotated,
                                            const Vec2& offsetInPixels, const Size& untrimmedSizeInPixels)
{
    auto* frame = new (std::nothrow) SpriteFrame();
    if (frame && frame->initWithTexture(texture, rectInPixels, rotated, offsetInPixels, untrimmedSizeInPixels)) {
        frame->autorelease();
        return frame;
    }
    delete frame;
    return nullptr;
}

SpriteFrame::~SpriteFrame()
{
    if (m_texture)
        m_texture->release();
}

bool SpriteFrame::initWithTexture(Texture2D* texture, const Rect& rectInPixels, bool rotated,
                                  const Vec2& offsetInPixels, const Size& untrimmedSizeInPixels)
{
    // The new texture is retained before the old one is released, so initialising again with the
    // same texture cannot drop its last reference in between.
    if (texture)
        texture->retain();
    if (m_texture)
        m_texture->release();
    m_texture = texture;
    const float scale = ImageHooks::contentScaleFactor();
    m_rectInPixels = rectInPixels;
    // At a scale of 2, a rect 64 pixels wide at x = 10 becomes 32 points wide at x = 5.
    m_rect = Rect(rectInPixels.origin.x / scale, rectInPixels.origin.y / scale, rectInPixels.size.width / scale,
                  rectInPixels.size.height / scale);
    m_offsetInPixels = offsetInPixels;
    m_offset = Vec2(offsetInPixels.x / scale, offsetInPixels.y / scale);
    m_originalSizeInPixels = untrimmedSizeInPixels;
    m_originalSize = Size(untrimmedSizeInPixels.width / scale, untrimmedSizeInPixels.height / scale);
    m_rotated = rotated;
    m_anchorPoint = Vec2(kNone, kNone);
    m_centerRect = Rect(kNone, kNone, kNone, kNone);
    return true;
}

SpriteFrame* SpriteFrame::clone() const
{
    // Passing the pixel values has the points worked out afresh, so a copy made after the scale
    // factor changed differs from its source in points.
    SpriteFrame* copy =
        createWithTexture(m_texture, m_rectInPixels, m_rotated, m_offsetInPixels, m_originalSizeInPixels);
    if (copy) {
        copy->m_textureFilename = m_textureFilename;
        copy->m_polygonInfo = m_polygonInfo;
    }
    return copy;
}

Texture2D* SpriteFrame::getTexture() const
{
    if (m_texture)
        return m_texture;
    // The result is not stored, so each call without a texture goes through the load again.
    if (!m_textureFilename.empty())
        return SpriteTextures::load(m_textureFilename);
    return nullptr;
}

void SpriteFrame::setCenterRectInPixels(const Rect& rect)
{
    const float scale = ImageHooks::contentScaleFactor();
    m_centerRect = Rect(rect.origin.x / scale, rect.origin.y / scale, rect.size.width / scale,
                        rect.size.height / scale);
}

} // namespace engine2d
