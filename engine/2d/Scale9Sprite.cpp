/*
 * Turns cap insets measured on the untrimmed image into the centre rect that Sprite stretches, and
 * keeps the four border widths so that the rect can be rebuilt later. An initialiser lets Sprite
 * store texture, rect and untrimmed size first, and updateCapInsets then chooses between the
 * texture's own nine-patch insets and the given ones. setCapInsets does the conversion from those
 * stored sizes, so it has to run after them. In polygon mode, or with the simple rendering type,
 * the borders are recorded but the centre is left alone.
 */
#include "engine/2d/Scale9Sprite.h"

#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/base/EngineLog.h"
#include "engine/image/ImageHooks.h"
#include "engine/image/Texture2D.h"
#include "engine/renderer/GLProgramState.h"

#include <algorithm>
#include <new>

namespace engine2d {
namespace ui {

namespace {

// The nine-patch marker border is one pixel; the rect starts 1.3 in so that
// filtering never samples the marker.
constexpr float kPatchInset = 1.3f;

} // namespace

// Scale9Sprite's constructor is protected, so a derived class without members of its own makes the
// object.
class Scale9SpriteFactory : public Scale9Sprite {
public:
    static Scale9Sprite* make() { return new (std::nothrow) Scale9SpriteFactory(); }
};

Scale9Sprite* Scale9Sprite::create()
{
    return autoreleasedIfInitialised(Scale9SpriteFactory::make(), [](Scale9Sprite* s) { return s->init(); });
}

Scale9Sprite* Scale9Sprite::create(const std::string& fileName)
{
    return autoreleasedIfInitialised(Scale9SpriteFactory::make(), [&](Scale9Sprite* s) { return s->initWithFile(Rect(), fileName); });
}

Scale9Sprite* Scale9Sprite::create(const Rect& capInsets, const std::string& fileName)
{
    return autoreleasedIfInitialised(Scale9SpriteFactory::make(), [&](Scale9Sprite* s) { return s->initWithFile(capInsets, fileName); });
}

Scale9Sprite* Scale9Sprite::createWithSpriteFrameName(const std::string& name)
{
    Scale9Sprite* sprite =
        autoreleasedIfInitialised(Scale9SpriteFactory::make(), [&](Scale9Sprite* s) { return s->initWithSpriteFrameName(name, Rect()); });
    if (!sprite)
        log("Could not allocate Scale9Sprite()");
    return sprite;
}

// ---- initialisers ----------------------------------------------------------

bool Scale9Sprite::init()
{
    // The base call leaves a zero rect and a zero untrimmed size, so the borders come out as 0 and
    // setCenterRect returns early. Useful insets can be set once there is an image.
    bool ok = Sprite::init();
    updateCapInsets(m_texture, Rect());
    return ok;
}

bool Scale9Sprite::initWithFile(const std::string& fileName)
{
    bool ok = Sprite::initWithFile(fileName);
    if (ok)
        updateCapInsets(m_texture, Rect());
    return ok;
}

// A rect in second place is the part of the texture to show; in first place, as in the next
// overload, it is the cap insets. Swapped arguments still compile.
bool Scale9Sprite::initWithFile(const std::string& fileName, const Rect& rect)
{
    bool ok = Sprite::initWithFile(fileName, rect);
    if (ok)
        updateCapInsets(m_texture, Rect());
    return ok;
}

bool Scale9Sprite::initWithFile(const Rect& capInsets, const std::string& fileName)
{
    return initWithFile(fileName, Rect(), capInsets);
}

bool Scale9Sprite::initWithFile(const std::string& fileName, const Rect& rect, const Rect& capInsets)
{
    bool ok = rect.equals(Rect()) ? Sprite::initWithFile(fileName) : Sprite::initWithFile(fileName, rect);
    if (ok)
        updateCapInsets(m_texture, capInsets);
    return ok;
}

bool Scale9Sprite::initWithSpriteFrame(SpriteFrame* frame, const Rect& capInsets)
{
    bool ok = Sprite::initWithSpriteFrame(frame);
    if (ok)
        updateCapInsets(m_texture, capInsets);
    return ok;
}

bool Scale9Sprite::initWithSpriteFrameName(const std::string& name)
{
    return initWithSpriteFrameName(name, Rect());
}

bool Scale9Sprite::initWithSpriteFrameName(const std::string& name, const Rect& capInsets)
{
    bool ok = Sprite::initWithSpriteFrameName(name);
    if (ok)
        updateCapInsets(m_texture, capInsets);
    return ok;
}

// The frame goes first because the insets are converted with its untrimmed size, rect and offset.
// A null frame changes nothing, but the insets are still applied to the current one.
void Scale9Sprite::setSpriteFrame(SpriteFrame* frame, const Rect& capInsets)
{
    Sprite::setSpriteFrame(frame);
    setCapInsets(capInsets);
}

bool Scale9Sprite::init(Sprite* sprite, const Rect& rect, bool rotated, const Vec2& offset, const Size& originalSize,
                        const Rect& capInsets)
{
    // Without a sprite, setTexture falls back to the white texture. Insets already taken from a
    // nine-patch texture are kept.
    if (!sprite) {
        bool ok = Sprite::initWithTexture(nullptr, rect, rotated);
        if (!m_isPatch9)
            setCapInsets(capInsets);
        return ok;
    }
    // Just the texture is taken from the sprite; its own rect, offset and size play no part.
    Texture2D* texture = sprite->getTexture();
    Rect r = rect;
    if (r.equals(Rect()) && texture) {
        Size s = texture->getContentSize();
        r = Rect(0, 0, s.width, s.height);
    }
    // The shorter forms pass the rect's size as the untrimmed size; for a
    // zero rect that would be zero and leave an empty sprite, so the whole
    // texture's size stands in.
    const Size untrimmed = originalSize.equals(Size()) ? r.size : originalSize;
    SpriteFrame* frame = SpriteFrame::createWithTexture(texture, r, rotated, offset, untrimmed);
    bool ok = Sprite::initWithSpriteFrame(frame);
    updateCapInsets(texture, capInsets);
    return ok;
}

bool Scale9Sprite::init(Sprite* sprite, const Rect& rect, const Rect& capInsets)
{
    return init(sprite, rect, false, capInsets);
}

bool Scale9Sprite::init(Sprite* sprite, const Rect& rect, bool rotated, const Rect& capInsets)
{
    return init(sprite, rect, rotated, Vec2(0, 0), rect.size, capInsets);
}

bool Scale9Sprite::initWithBatchNode(SpriteBatchNode* batchNode, const Rect& rect, const Rect& capInsets)
{
    return initWithBatchNode(batchNode, rect, false, capInsets);
}

bool Scale9Sprite::initWithBatchNode(SpriteBatchNode* batchNode, const Rect& rect, bool rotated,
                                     const Rect& capInsets)
{
    if (!batchNode)
        return false;
    // A temporary sprite carries the batch's texture into the common path; this sprite does not
    // join the batch.
    return init(Sprite::createWithTexture(batchNode->getTexture()), rect, rotated, capInsets);
}

bool Scale9Sprite::updateWithSprite(Sprite* sprite, const Rect& rect, bool rotated, const Vec2& offset,
                                    const Size& originalSize, const Rect& capInsets)
{
    // A null sprite leaves everything as it is and still counts as success.
    if (!sprite)
        return true;
    // The arguments are in points and the frame is built from pixels: at a scale factor of 2, a 10
    // by 20 rect is passed on as 20 by 40.
    const float s = ImageHooks::contentScaleFactor();
    SpriteFrame* frame = SpriteFrame::createWithTexture(
        sprite->getTexture(), Rect(rect.origin.x * s, rect.origin.y * s, rect.size.width * s, rect.size.height * s),
        rotated, Vec2(offset.x * s, offset.y * s), Size(originalSize.width * s, originalSize.height * s));
    Sprite::setSpriteFrame(frame);
    setCapInsets(capInsets);
    return true;
}

bool Scale9Sprite::updateWithSprite(Sprite* sprite, const Rect& rect, bool rotated, const Rect& capInsets)
{
    return updateWithSprite(sprite, rect, rotated, Vec2(0, 0), rect.size, capInsets);
}

// ---- insets ----------------------------------------------------------------

void Scale9Sprite::updateCapInsets(Texture2D* texture, const Rect& capInsets)
{
    if (texture && texture->isContain9PatchInfo()) {
        const Rect& inset = texture->getSpriteFrameCapInset(m_spriteFrame);
        // A rect of 2 px or less has nothing inside its marker border: it is
        // left whole rather than shrunk to nothing.
        if (!inset.equals(Rect()) && m_rect.size.width > 2 && m_rect.size.height > 2) {
            Rect r = m_rect;
            r.origin.x += kPatchInset;
            r.origin.y += kPatchInset;
            r.size.width -= 2;
            r.size.height -= 2;
            // Has to come before setCapInsets, because it also replaces the untrimmed size that
            // the insets are measured against. A 50 by 40 rect is now 48 by 38.
            setTextureRect(r);
            m_isPatch9 = true;
            setCapInsets(inset);
        }
    }
    if (!m_isPatch9)
        setCapInsets(capInsets);
}

// Insets come in relative to the untrimmed image, and the centre goes out relative to the trimmed
// rect. Take 90 by 90 untrimmed, a 60 by 60 rect, no offset and zero insets: the default is the
// middle third (30, 30, 30, 30), each border is 30, and the centre is (15, 15, 30, 30) because 15
// were trimmed from each side.
void Scale9Sprite::setCapInsets(const Rect& insets)
{
    const float ow = m_originalContentSize.width;
    const float oh = m_originalContentSize.height;
    const float rw = m_rect.size.width;
    const float rh = m_rect.size.height;
    const Vec2& offset = m_unflippedOffsetPositionFromCenter;

    Rect r = insets;
    if (r.equals(Rect()))
        r = Rect(ow / 3, oh / 3, ow / 3, oh / 3);
    // Each value is checked against the image on its own: with a width of 90, an inset x of 120
    // becomes 0 and an inset width of 200 becomes 1.
    if (ow < r.origin.x)
        r.origin.x = 0;
    if (oh < r.origin.y)
        r.origin.y = 0;
    if (ow < r.size.width)
        r.size.width = 1;
    if (oh < r.size.height)
        r.size.height = 1;

    // Stored even when no centre is applied below, so that setRenderingType can bring the slices
    // back later.
    m_insetLeft = r.origin.x;
    m_insetTop = r.origin.y;
    m_insetRight = ow - r.origin.x - r.size.width;
    m_insetBottom = oh - r.origin.y - r.size.height;

    // The brackets hold the margins trimmed from the left and the top. The offset's y points up
    // while insets count down, hence the minus: heights of 100 and 60 with an offset of 10 leave
    // 10 trimmed at the top and 30 at the bottom.
    const float x = r.origin.x - ((ow - rw) / 2 + offset.x);
    const float y = r.origin.y - ((oh - rh) / 2 - offset.y);
    const float left = std::max(0.0f, x);
    const float top = std::max(0.0f, y);
    // An inset wholly in the trimmed-away part leaves no centre, not a negative one.
    const float width = std::max(0.0f, std::min(rw, x + r.size.width) - left);
    const float height = std::max(0.0f, std::min(rh, y + r.size.height) - top);
    if (m_renderingType == RenderingType::SLICE && m_renderMode != RenderMode::POLYGON)
        setCenterRect(Rect(left, top, width, height));
}

Rect Scale9Sprite::getCapInsets() const
{
    return Rect(m_insetLeft, m_insetTop, m_originalContentSize.width - m_insetLeft - m_insetRight,
                m_originalContentSize.height - m_insetTop - m_insetBottom);
}

void Scale9Sprite::setRenderingType(RenderingType type)
{
    if (m_renderMode == RenderMode::POLYGON || m_renderingType == type)
        return;
    // Stored before setCapInsets runs, which applies a centre only if the type is already SLICE.
    m_renderingType = type;
    if (type == RenderingType::SLICE)
        setCapInsets(getCapInsets());
    else
        setCenterRectNormalized(Rect(0, 0, 1, 1));
}

void Scale9Sprite::setScale9Enabled(bool enabled)
{
    if (m_renderMode == RenderMode::POLYGON)
        return;
    // When switching off, this makes the centre the whole rect, so the reset inside
    // setStretchEnabled finds nothing left to change.
    setRenderingType(enabled ? RenderingType::SLICE : RenderingType::SIMPLE);
    setStretchEnabled(enabled);
}

void Scale9Sprite::setState(State state)
{
    if (m_brightState == state)
        return;
    m_brightState = state;
    const bool alpha = m_texture && m_texture->getAlphaTexture();
    switch (state) {
    case State::NORMAL:
        setGLProgramState(GLProgramState::getOrCreateForProgramNameAndTexture("ShaderPositionTextureColor_noMVP", alpha));
        break;
    case State::GRAY:
        setGLProgramState(GLProgramState::getOrCreateForProgramNameAndTexture("ShaderUIGrayScale", alpha));
        break;
    default:
        setGLProgramState(nullptr);
        break;
    }
}

void Scale9Sprite::copyTo(Scale9Sprite* other) const
{
    if (!other || other == this)
        return;
    // The base initialiser replaces the rect, the size and the anchor point, so the size is copied
    // after it; copied earlier, it would be overwritten.
    other->Sprite::initWithSpriteFrame(getSpriteFrame());
    other->setCenterRect(getCenterRect());
    other->setRenderingType(m_renderingType);
    other->setScale9Enabled(isScale9Enabled());
    other->m_isPatch9 = m_isPatch9;
    other->setState(m_brightState);
    other->setContentSize(m_contentSize);
    other->setPosition(m_position);
    other->setScale(m_scaleX, m_scaleY);
    other->setRotationSkewX(m_rotationZ_X);
    other->setRotationSkewY(m_rotationZ_Y);
    other->setColor(m_realColor);
    other->setOpacity(m_realOpacity);
    other->m_originalContentSize = m_originalContentSize;
}

} // namespace ui
} // namespace engine2d
