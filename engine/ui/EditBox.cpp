/*
 * Joins a widget in the scene to a platform implementation that does the actual text entry. Text,
 * font, input mode and placeholder go straight to that implementation, while position, anchor,
 * size and visibility are applied to the widget first and then mirrored. A completed tap opens the
 * keyboard through it, and leaving the scene closes it. Most methods check m_impl, because it
 * exists only once initialisation has got past the base widget.
 */
#include "engine/ui/EditBox.h"

#include "engine/2d/Scale9Sprite.h"
#include "engine/base/AffineTransform.h"
#include "engine/ui/EditBoxImplLinux.h"

namespace engine2d::ui {

EditBox* EditBox::create(const Size& size, const std::string& background, TextureResType kind)
{
    auto* box = new EditBox();
    if (!box->initWithSizeAndBackground(size, background, kind)) {
        // Deleted directly because the box has not been handed to the autorelease pool yet.
        delete box;
        return nullptr;
    }
    box->autorelease();
    return box;
}

EditBox::~EditBox() = default;

bool EditBox::initWithSizeAndBackground(const Size& size, const std::string& background, TextureResType kind)
{
    if (!Widget::init())
        return false;
    // Created before the size and position are set below, so that the overrides can pass both on
    // to it.
    m_impl = std::make_unique<EditBoxImplLinux>(this);
    if (!m_impl->initWithSize(size))
        return false;
    m_impl->setInputMode(0);

    m_background = kind == TextureResType::LOCAL ? Scale9Sprite::create(Rect(), background)
                                                 : Scale9Sprite::createWithSpriteFrameName(background);
    // A background that cannot be made leaves a box without one rather than
    // no box: the text still shows and editing still works.
    setContentSize(size);
    setPosition(0, 0);
    if (m_background) {
        m_background->setPosition(Vec2(size.width / 2, size.height / 2));
        m_background->setContentSize(size);
        addProtectedChild(m_background);
    }
    // Records the size just applied, so the first adaptRenderers finds nothing to do unless the
    // box has been resized meanwhile.
    m_backgroundSize = size;

    setTouchEnabled(true);
    setTouchEventCallback([this](Ref*, TouchEventType type) { onTouch(type); });
    return true;
}

void EditBox::onTouch(TouchEventType type)
{
    // Only a touch that ends on the box opens the keyboard; began, moved and cancelled touches are
    // ignored.
    if (type == TouchEventType::ENDED && m_impl)
        m_impl->openKeyboard();
}

void EditBox::setText(const char* text)
{
    if (text && m_impl)
        m_impl->setText(text);
}

std::string EditBox::getText() const { return m_impl ? m_impl->getText() : std::string(); }

// The delegate is kept as a plain pointer, without taking ownership, and is passed on to the
// implementation as well.
void EditBox::setDelegate(EditBoxDelegate* delegate)
{
    m_delegate = delegate;
    if (m_impl)
        m_impl->setDelegate(delegate);
}

void EditBox::setFontName(const char* name)
{
    // The implementation takes name and size together, so the half that is not changing is read
    // back from it. setFontSize does the same with the name.
    if (m_impl)
        m_impl->setFont(name, m_impl->getFontSize());
}

void EditBox::setFontSize(int size)
{
    if (m_impl)
        m_impl->setFont(m_impl->getFontName().c_str(), size);
}

void EditBox::setInputMode(int mode)
{
    if (m_impl)
        m_impl->setInputMode(mode);
}

void EditBox::setPlaceholder(const char* text)
{
    if (m_impl)
        m_impl->setPlaceholder(text);
}

std::string EditBox::getDescription() const { return "EditBox"; }

void EditBox::setPosition(float x, float y)
{
    Widget::setPosition(x, y);
    if (m_impl)
        m_impl->setPosition(Vec2(x, y));
}

void EditBox::setAnchorPoint(const Vec2& anchor)
{
    Widget::setAnchorPoint(anchor);
    if (m_impl)
        m_impl->setAnchorPoint(anchor);
}

void EditBox::setContentSize(const Size& size)
{
    Widget::setContentSize(size);
    if (m_impl)
        m_impl->setContentSize(size);
}

void EditBox::setVisible(bool visible)
{
    Widget::setVisible(visible);
    if (m_impl)
        m_impl->setVisible(visible);
}

void EditBox::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    // The widget draws first and the implementation after it.
    Widget::draw(renderer, transform, flags);
    if (m_impl)
        m_impl->draw(renderer, transform, flags);
}

void EditBox::onEnter()
{
    Widget::onEnter();
    if (m_impl)
        m_impl->onEnter();
}

void EditBox::onExit()
{
    Widget::onExit();
    // Leaving the scene closes an open dialog (as a cancel).
    if (m_impl)
        m_impl->closeKeyboard();
}

// Works in world coordinates, so the box is measured where it really stands, including its
// parents' transforms. With the box's bottom at 100 and the keyboard's top at 300, the lowered
// edge is 96 and the move is 204. A keyboard that does not reach the box causes no move.
void EditBox::keyboardWillShow(IMEKeyboardNotificationInfo& info)
{
    const Size& size = getContentSize();
    Rect box = RectApplyAffineTransform(Rect(0.0f, 0.0f, size.width, size.height), getNodeToWorldAffineTransform());
    // A little room below the box, so the keyboard does not touch its edge.
    box.origin.y -= 4.0f;
    if (!box.intersectsRect(info.end))
        return;
    m_adjustHeight = info.end.getMaxY() - box.getMinY();
    if (m_impl)
        m_impl->onKeyboardMove(info.duration, m_adjustHeight);
}

void EditBox::keyboardWillHide(IMEKeyboardNotificationInfo& info)
{
    if (m_impl)
        m_impl->onKeyboardMove(info.duration, -m_adjustHeight);
}

void EditBox::adaptRenderers()
{
    const Size& size = getContentSize();
    // Skips the work while the size is unchanged. The new size is recorded even when there is no
    // background to fit.
    if (size.equals(m_backgroundSize))
        return;
    m_backgroundSize = size;
    if (m_background) {
        m_background->setContentSize(size);
        m_background->setPosition(Vec2(size.width / 2, size.height / 2));
    }
}

}  // namespace engine2d::ui
