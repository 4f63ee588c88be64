/*
 * Draws one scroll bar from three white sprites, two round caps and a stretched body, tinted and
 * faded together through the bar node. The scroll view reports each move to onScrolled, which
 * reads the view's size and the container's size and position, then sets the bar's length and
 * place. The same call restarts a countdown that update runs down frame by frame, dimming the bar
 * until it is hidden. A touch holds that countdown, and m_opacity keeps the full strength while
 * the node's own opacity carries the faded one.
 */
#include "engine/ui/ScrollViewBar.h"

#include <algorithm>
#include <cmath>

#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFromBase64.h"
#include "engine/ui/ScrollArithmetic.h"
#include "engine/ui/ScrollView.h"

namespace engine2d::ui {

namespace {

// The bar's images, tinted by the bar's colour: a 12 x 6 white half disc
// (anti-aliased in alpha, flat side on the last row) for its ends and a
// 12 x 1 white strip for its body. Made by tools/scroll_bar_images.py.
const char* const kHalfCircleImage =
    "iVBORw0KGgoAAAANSUhEUgAAAAwAAAAGCAYAAAD37n+BAAAAOUlEQVR42mP4//8/AxLOB+Lz/xHgPFQMrgbG4EdTiA7OQ9XANeBTjKyJAeYMYkE+"
    "sabDbWH4TyIAABpRD1o0DxVUAAAAAElFTkSuQmCC";
const char* const kBodyImage =
    "iVBORw0KGgoAAAANSUhEUgAAAAwAAAABCAYAAADq6085AAAADElEQVR42mP4TyIAAJPVL9H9FOSBAAAAAElFTkSuQmCC";
// Texture cache keys: every bar shares the two decoded images.
const char* const kHalfCircleKey = "/__halfCircleImage";
const char* const kBodyKey = "/__bodyImage";
const Color3B kBarColor(52, 65, 87);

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
    m_upperHalfCircle = EngineUtils::cachedSpriteFromBase64(kHalfCircleImage, kHalfCircleKey);
    m_lowerHalfCircle = EngineUtils::cachedSpriteFromBase64(kHalfCircleImage, kHalfCircleKey);
    m_body = EngineUtils::cachedSpriteFromBase64(kBodyImage, kBodyKey);
    if (!m_upperHalfCircle || !m_lowerHalfCircle || !m_body)
        return false;
    // The anchor is the middle of the bottom edge, which for the cap image is its flat side.
    // Scaling a sprite therefore leaves that edge where it is.
    for (Sprite* sprite : {m_upperHalfCircle, m_lowerHalfCircle, m_body}) {
        sprite->setAnchorPoint(Vec2(0.5f, 0.0f));
        addProtectedChild(sprite);
    }
    // Mirrored about its flat edge, the same image hangs below the body as the lower cap.
    m_lowerHalfCircle->setScaleY(-1.0f);
    // Colour and opacity are set on the bar node only, and cascading carries them to the three
    // sprites.
    setCascadeColorEnabled(true);
    setCascadeOpacityEnabled(true);
    setColor(kBarColor);
    // onScrolled turns the bar visible while auto-hide is on, so the opacity is set to 0 after it,
    // not before.
    onScrolled(Vec2::ZERO);
    showOpacity(0);
    // Both directions are built upright with the length along y, and a horizontal bar is the same
    // assembly turned on its side.
    if (m_direction == Direction::HORIZONTAL)
        setRotation(90.0f);
    return true;
}

void ScrollViewBar::onEnter()
{
    ProtectedNode::onEnter();
    // The fade runs in update, which gets no frames until it is scheduled.
    scheduleUpdate();
}

void ScrollViewBar::setPositionFromCorner(const Vec2& position)
{
    // The margins are only stored here. They show at the next onScrolled, which reads them to
    // place the bar.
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

// Scales the 12 wide images to the asked width, so a width of 6 gives a factor of 0.5. The caps
// scale equally on both axes to stay round, and the lower one keeps its negative y scale or it
// would flip back up. The body's y scale belongs to setLength and is left alone.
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

// Stretches the body and moves the upper cap to its new top, while the lower cap stays at the
// origin. The body image is 1 high, so a length of 80 becomes a y scale of 80. The caps lie
// outside this length.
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
    // Without an inner container the size and position count as zero, so the placement is still
    // computed.
    Layout* inner = m_parent->getInnerContainer();
    const Size& view = m_parent->getContentSize();
    const Size innerSize = inner ? inner->getContentSize() : Size::ZERO;
    const Vec2 innerPosition = inner ? inner->getPosition() : Vec2::ZERO;
    // The container's position is negated to give the distance its origin lies below or left of
    // the view's: a y of -300 is passed as 300. A vertical bar in a view 400 wide with a margin of
    // 20 then stands at x 380.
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
    // Restarts the full hide time only for a bar still counting down. One that has already faded
    // out stays hidden after a touch that scrolled nothing.
    if (m_autoHideRemainingTime > 0.0f)
        m_autoHideRemainingTime = m_autoHideTime;
}

void ScrollViewBar::update(float dt)
{
    if (!m_autoHideEnabled || m_autoHideRemainingTime <= 0.0f || m_touching)
        return;
    m_autoHideRemainingTime -= dt;
    // If the hide time is shortened during a countdown, say to 0.2 with 0.8 left, the opacity
    // holds until the count reaches 0.2. This keeps the share at 1 or below. With opacity 102 and
    // 0.1 of 0.2 seconds left the share is 0.5 and the bar shows 51.
    if (m_autoHideRemainingTime <= m_autoHideTime) {
        m_autoHideRemainingTime = std::max(0.0f, m_autoHideRemainingTime);
        // A hide time of 0 has nothing to fade over: the bar is hidden.
        const float share = m_autoHideTime > 0.0f ? m_autoHideRemainingTime / m_autoHideTime : 0.0f;
        showOpacity(static_cast<uint8_t>(m_opacity * share));
    }
}

}  // namespace engine2d::ui
