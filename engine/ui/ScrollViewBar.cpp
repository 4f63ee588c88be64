#include "engine/ui/ScrollViewBar.h"

#include <cmath>
#include <vector>

#include "engine/2d/Sprite.h"
#include "engine/image/Image.h"
#include "engine/image/Texture2D.h"
#include "engine/image/TextureCache.h"
#include "engine/scene/Director.h"
#include "engine/ui/ScrollArithmetic.h"
#include "engine/ui/ScrollView.h"

namespace engine2d::ui {

namespace {

// The bar's images: a 12 x 6 white half disc for its ends and a 12 x 1 white
// strip for its body, tinted by the bar's colour.
constexpr int kImageWidth = 12;
constexpr int kHalfCircleHeight = 6;
constexpr int kBodyHeight = 1;
const Color3B kBarColor(52, 65, 87);

// White pixels, with the half disc's edge anti-aliased by the share of each
// pixel inside the circle (4 x 4 samples).
std::vector<unsigned char> barPixels(int height, bool halfCircle)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(kImageWidth * height * 4), 255);
    if (!halfCircle)
        return pixels;
    const float radius = kImageWidth / 2.0f;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const float px = x + (sx + 0.5f) / 4.0f - radius;
                    // The flat side is the image's last row: the half disc
                    // sits on top of the body.
                    const float py = (height - y) - (sy + 0.5f) / 4.0f;
                    inside += px * px + py * py <= radius * radius ? 1 : 0;
                }
            }
            pixels[static_cast<size_t>((y * kImageWidth + x) * 4 + 3)] = static_cast<unsigned char>(inside * 255 / 16);
        }
    }
    return pixels;
}

Sprite* barSprite(const std::string& key, int height, bool halfCircle)
{
    Texture2D* texture = nullptr;
    auto* cache = Director::getInstance() ? static_cast<TextureCache*>(Director::getInstance()->getTextureCache())
                                          : nullptr;
    if (cache)
        texture = cache->getTextureForKey(key);
    if (!texture) {
        const std::vector<unsigned char> pixels = barPixels(height, halfCircle);
        auto* image = new Image();
        if (image->initWithRgbaPixels(pixels.data(), static_cast<ssize_t>(pixels.size()), kImageWidth, height)) {
            if (cache) {
                texture = cache->addImageForKey(image, key);
            } else {
                texture = new Texture2D();
                if (texture->initWithImage(image))
                    texture->autorelease();
                else {
                    texture->release();
                    texture = nullptr;
                }
            }
        }
        image->release();
    }
    return texture ? Sprite::createWithTexture(texture) : Sprite::create();
}

}  // namespace

ScrollViewBar::ScrollViewBar(ScrollView* parent, Direction direction) : m_parent(parent), m_direction(direction) {}

ScrollViewBar* ScrollViewBar::create(ScrollView* parent, Direction direction)
{
    return autoreleasedIfInitialised(new ScrollViewBar(parent, direction));
}

bool ScrollViewBar::init()
{
    if (!ProtectedNode::init())
        return false;
    m_upperHalfCircle = barSprite("/__halfCircleImage", kHalfCircleHeight, true);
    m_lowerHalfCircle = barSprite("/__halfCircleImage", kHalfCircleHeight, true);
    m_body = barSprite("/__bodyImage", kBodyHeight, false);
    if (!m_upperHalfCircle || !m_lowerHalfCircle || !m_body)
        return false;
    for (Sprite* sprite : {m_upperHalfCircle, m_lowerHalfCircle, m_body}) {
        sprite->setAnchorPoint(Vec2(0.5f, 0.0f));
        addProtectedChild(sprite);
    }
    m_lowerHalfCircle->setScaleY(-1.0f);
    setCascadeColorEnabled(true);
    setCascadeOpacityEnabled(true);
    setColor(kBarColor);
    onScrolled(Vec2::ZERO);
    showOpacity(0);
    if (m_direction == Direction::HORIZONTAL)
        setRotation(90.0f);
    return true;
}

void ScrollViewBar::onEnter()
{
    ProtectedNode::onEnter();
    scheduleUpdate();
}

void ScrollViewBar::setPositionFromCorner(const Vec2& position)
{
    if (m_direction == Direction::VERTICAL) {
        m_marginFromBoundary = position.x;
        m_marginForLength = position.y;
    } else {
        m_marginFromBoundary = position.y;
        m_marginForLength = position.x;
    }
}

Vec2 ScrollViewBar::getPositionFromCorner() const
{
    if (m_direction == Direction::VERTICAL)
        return Vec2(m_marginFromBoundary, m_marginForLength);
    return Vec2(m_marginForLength, m_marginFromBoundary);
}

void ScrollViewBar::setWidth(float width)
{
    const float imageWidth = m_body->getContentSize().width;
    const float factor = imageWidth > 0.0f ? width / imageWidth : 0.0f;
    m_body->setScaleX(factor);
    m_upperHalfCircle->setScale(factor);
    m_lowerHalfCircle->setScale(factor, -factor);
}

float ScrollViewBar::getWidth() const
{
    return m_body->getContentSize().width * m_body->getScaleX();
}

void ScrollViewBar::setAutoHideEnabled(bool enabled)
{
    m_autoHideEnabled = enabled;
    if (enabled)
        showOpacity(0);
    else
        showOpacity(!m_touching && m_autoHideRemainingTime <= 0.0f ? m_opacity : 0);
}

void ScrollViewBar::setLength(float length)
{
    m_length = length;
    const float imageHeight = m_body->getContentSize().height;
    m_body->setScaleY(imageHeight > 0.0f ? length / imageHeight : 0.0f);
    m_upperHalfCircle->setPositionY(m_body->getPositionY() + length);
}

void ScrollViewBar::onScrolled(const Vec2& outOfBoundary)
{
    if (m_autoHideEnabled) {
        m_autoHideRemainingTime = m_autoHideTime;
        showOpacity(m_opacity);
    }
    if (!m_parent)
        return;
    Layout* inner = m_parent->getInnerContainer();
    const Size& view = m_parent->getContentSize();
    const Size innerSize = inner ? inner->getContentSize() : Size::ZERO;
    const Vec2 innerPosition = inner ? inner->getPosition() : Vec2::ZERO;
    if (m_direction == Direction::VERTICAL) {
        const auto p = scrollBarPlacement(innerSize.height, view.height, outOfBoundary.y, -innerPosition.y,
                                          m_marginForLength);
        setLength(p.length);
        setPosition(view.width - m_marginFromBoundary, p.coordinate);
    } else {
        const auto p = scrollBarPlacement(innerSize.width, view.width, outOfBoundary.x, -innerPosition.x,
                                          m_marginForLength);
        setLength(p.length);
        setPosition(p.coordinate, m_marginFromBoundary);
    }
}

void ScrollViewBar::onTouchBegan()
{
    m_touching = true;
}

void ScrollViewBar::onTouchEnded()
{
    m_touching = false;
    if (m_autoHideRemainingTime > 0.0f)
        m_autoHideRemainingTime = m_autoHideTime;
}

void ScrollViewBar::update(float dt)
{
    if (!m_autoHideEnabled || m_autoHideRemainingTime <= 0.0f || m_touching)
        return;
    m_autoHideRemainingTime -= dt;
    if (m_autoHideRemainingTime <= m_autoHideTime) {
        m_autoHideRemainingTime = std::max(0.0f, m_autoHideRemainingTime);
        // A hide time of 0 has nothing to fade over: the bar is hidden.
        const float share = m_autoHideTime > 0.0f ? m_autoHideRemainingTime / m_autoHideTime : 0.0f;
        showOpacity(static_cast<uint8_t>(m_opacity * share));
    }
}

}  // namespace engine2d::ui
