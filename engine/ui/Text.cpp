/*
 * Wraps a label in a widget, passing text, font, colour and alignment straight to the label.
 * Changes that can alter the label's measurements go through updateFromLabel, which offers the new
 * size to the widget and marks the label's scale as out of date. adaptRenderers later does the
 * scaling once, however many setters ran before it. The scale found there is also the base that
 * the pressed state enlarges and the normal state restores. The setters use the label without a
 * null check, so the widget's init has to run first.
 */
#include "engine/ui/Text.h"

#include "engine/2d/Label.h"
#include "engine/platform/FileUtils.h"

namespace engine2d::ui {

namespace {

// The negative z keeps the label behind the widget's children at z 0 and above.
constexpr int kLabelZ = -1;
constexpr int kLabelTag = -1;

}  // namespace

Text* Text::create() { return autoreleasedIfInitialised(new Text()); }

Text* Text::create(const std::string& text, const std::string& fontName, float fontSize)
{
    return autoreleasedIfInitialised(new Text(), [&](Text* t) { return t->init(text, fontName, fontSize); });
}

std::string Text::getDescription() const { return "Label"; }

bool Text::init() { return Widget::init(); }

bool Text::init(const std::string& text, const std::string& fontName, float fontSize)
{
    // Widget::init creates the label through initRenderer, and the setters below need it.
    if (!Widget::init())
        return false;
    // The name comes before the size because it decides the font kind, and setFontSize picks its
    // branch by that kind.
    setFontName(fontName);
    setFontSize(fontSize);
    setString(text);
    return true;
}

void Text::initRenderer()
{
    m_labelRenderer = Label::create();
    addProtectedChild(m_labelRenderer, kLabelZ, kLabelTag);
}

// Call this after a change that may alter the label's size. It only sets the flag for the scale,
// and adaptRenderers does the work.
void Text::updateFromLabel()
{
    updateContentSizeWithTextureSize(m_labelRenderer->getContentSize());
    m_labelRendererAdaptDirty = true;
}

void Text::setString(const std::string& text)
{
    // Equal text returns early and saves a new layout and size update.
    if (text == m_labelRenderer->getString())
        return;
    m_labelRenderer->setString(text);
    updateFromLabel();
}

const std::string& Text::getString() const { return m_labelRenderer->getString(); }

void Text::setFontName(const std::string& name)
{
    if (FileUtils::getInstance()->fileExists(name)) {
        // Starting from the label's current config keeps its other settings. The size is written
        // too, so a size chosen while a system font was in use carries over to the font file.
        TTFConfig config = m_labelRenderer->getTTFConfig();
        config.fontFilePath = name;
        config.fontSize = m_fontSize;
        m_labelRenderer->setTTFConfig(config);
        m_fontKind = 1;
    } else {
        // Naming a system font switches the label back from a font file.
        m_labelRenderer->setSystemFontName(name);
        m_fontKind = 0;
    }
    m_fontName = name;
    updateFromLabel();
}

void Text::setFontSize(float size)
{
    if (m_fontKind == 1) {
        TTFConfig config = m_labelRenderer->getTTFConfig();
        config.fontSize = size;
        m_labelRenderer->setTTFConfig(config);
    } else {
        m_labelRenderer->setSystemFontSize(size);
    }
    m_fontSize = size;
    updateFromLabel();
}

void Text::setTextAreaSize(const Size& size)
{
    m_labelRenderer->setDimensions(size.width, size.height);
    // A widget with a custom size takes the box as that size. One that ignores its size uses the
    // box for the text layout only.
    if (!m_ignoreSize)
        m_customSize = size;
    updateFromLabel();
}

Size Text::getTextAreaSize() const { return m_labelRenderer->getDimensions(); }

void Text::setTextColor(const Color4B& color) { m_labelRenderer->setTextColor(color); }

const Color4B& Text::getTextColor() const { return m_labelRenderer->getTextColor(); }

void Text::setTextHorizontalAlignment(TextHAlignment alignment)
{
    // The label sets both axes in one call, so the other one is read back and passed unchanged.
    m_labelRenderer->setAlignment(alignment, m_labelRenderer->getVerticalAlignment());
}

TextHAlignment Text::getTextHorizontalAlignment() const { return m_labelRenderer->getHorizontalAlignment(); }

void Text::setTextVerticalAlignment(TextVAlignment alignment)
{
    m_labelRenderer->setAlignment(m_labelRenderer->getHorizontalAlignment(), alignment);
}

TextVAlignment Text::getTextVerticalAlignment() const { return m_labelRenderer->getVerticalAlignment(); }

Size Text::getAutoRenderSize()
{
    if (m_ignoreSize)
        return m_labelRenderer->getContentSize();
    // Zero dimensions remove the text box for the measurement. Afterwards the box is set to the
    // widget's content size, as labelScaleChangedWithSize does, and not to an earlier text area
    // size.
    m_labelRenderer->setDimensions(0, 0);
    Size natural = m_labelRenderer->getContentSize();
    m_labelRenderer->setDimensions(getContentSize().width, getContentSize().height);
    return natural;
}

Sprite* Text::getLetter(int index) { return m_labelRenderer->getLetter(index); }

Node* Text::getVirtualRenderer() { return m_labelRenderer; }

Size Text::getVirtualRendererSize() const
{
    // initRenderer runs inside init, before which only the empty size exists.
    return m_labelRenderer ? m_labelRenderer->getContentSize() : Size();
}

void Text::onSizeChanged()
{
    Widget::onSizeChanged();
    // A new widget size needs a new label scale even when the text is the same.
    m_labelRendererAdaptDirty = true;
}

void Text::adaptRenderers()
{
    if (!m_labelRendererAdaptDirty)
        return;
    labelScaleChangedWithSize();
    m_labelRendererAdaptDirty = false;
}

// Fits the label to the widget and centres it. When the widget ignores its size the scale is 1.
// Otherwise the text is first laid out in a box of the widget's size, and the scale makes up what
// difference remains: a label measuring 160 x 40 in a widget of 200 x 50 gets 1.25 on both axes.
void Text::labelScaleChangedWithSize()
{
    const Size& size = getContentSize();
    if (m_ignoreSize) {
        m_labelRenderer->setScale(1.0f);
        m_normalScaleValueX = m_normalScaleValueY = 1.0f;
    } else {
        m_labelRenderer->setDimensions(size.width, size.height);
        Size textureSize = m_labelRenderer->getContentSize();
        // A label without width or height would cause a division by zero. The position and the
        // stored normal scales keep their former values in this case.
        if (textureSize.width <= 0.0f || textureSize.height <= 0.0f) {
            m_labelRenderer->setScale(1.0f);
            return;
        }
        float scaleX = size.width / textureSize.width;
        float scaleY = size.height / textureSize.height;
        m_labelRenderer->setScaleX(scaleX);
        m_labelRenderer->setScaleY(scaleY);
        m_normalScaleValueX = scaleX;
        m_normalScaleValueY = scaleY;
    }
    m_labelRenderer->setPosition(size.width / 2.0f, size.height / 2.0f);
}

void Text::onPressedState()
{
    if (!m_touchScaleChangeEnabled)
        return;
    // The offset is added to the normal scale, not multiplied: with 0.5, a scale of 1 becomes 1.5
    // and 1.25 becomes 1.75. onNormalState goes back to the stored values, so repeated presses
    // don't add up.
    m_labelRenderer->setScaleX(m_normalScaleValueX + m_onSelectedScaleOffset);
    m_labelRenderer->setScaleY(m_normalScaleValueY + m_onSelectedScaleOffset);
}

void Text::onNormalState()
{
    if (!m_touchScaleChangeEnabled)
        return;
    m_labelRenderer->setScaleX(m_normalScaleValueX);
    m_labelRenderer->setScaleY(m_normalScaleValueY);
}

Widget* Text::createCloneInstance() { return Text::create(); }

void Text::copyOwnProperties(Widget* widget)
{
    // A widget of another type yields null here, and nothing is copied.
    auto* model = dynamic_cast<Text*>(widget);
    if (!model)
        return;
    // The name goes first so that setFontSize takes the right branch. The content size goes last
    // because several of these setters refresh the widget's size from the label.
    setFontName(model->m_fontName);
    setFontSize(model->m_fontSize);
    setTextColor(model->getTextColor());
    setString(model->getString());
    setTouchScaleChangeEnabled(model->m_touchScaleChangeEnabled);
    setTextHorizontalAlignment(model->getTextHorizontalAlignment());
    setTextVerticalAlignment(model->getTextVerticalAlignment());
    setTextAreaSize(model->getTextAreaSize());
    setContentSize(model->getContentSize());

    const Label* source = model->m_labelRenderer;
    switch (source->getLabelEffectType()) {
    case LabelEffect::GLOW:
        // A glow needs a distance-field atlas, which only a font file gives.
        if (m_fontKind == 1)
            m_labelRenderer->enableGlow(Color4B(source->getEffectColor()));
        break;
    // The outline size is cut to a whole number, so 1.5 becomes 1. An outline can change the
    // label's measurements, hence the refresh.
    case LabelEffect::OUTLINE:
        m_labelRenderer->enableOutline(Color4B(source->getEffectColor()), static_cast<int>(source->getOutlineSize()));
        updateFromLabel();
        break;
    default:
        break;
    }
    // The shadow is separate from the effect type, so it is copied alongside a glow or an outline.
    if (source->isShadowEnabled())
        m_labelRenderer->enableShadow(Color4B(source->getShadowColor()), source->getShadowOffset(),
                                      static_cast<int>(source->getShadowBlurRadius()));
}

}  // namespace engine2d::ui
