/*
 * Draws a push button by switching three overlapping sprites and an optional title label as the
 * widget's state changes. The load methods fill a sprite, then a matching setup method records its
 * image size, notes whether an image was named and marks it for refitting. The state handlers read
 * those loaded flags to choose between a real image and a fallback made from the normal one.
 * Resizing happens in two steps: changes only raise dirty flags, and adaptRenderers later
 * stretches and centres the marked sprites. The title label is created by the first setter that
 * needs it, and can set the button's size when no normal image is loaded.
 */
#include "engine/ui/Button.h"

#include <algorithm>
#include <cctype>

#include "engine/2d/Label.h"
#include "engine/2d/Scale9Sprite.h"
#include "engine/platform/FileUtils.h"
#include "engine/scene/ActionInterval.h"

namespace engine2d::ui {

namespace {

// Renderers and the title sit behind any protected child a subclass adds.
constexpr int kRendererZ = -2;
constexpr int kTitleZ = -1;
// Shared by the three sprites and the title, so a lookup by tag cannot tell them apart; use the
// member pointers instead.
constexpr int kRendererTag = -1;
// How long the pressed image takes to grow with press zooming on.
constexpr float kZoomActionTime = 0.05f;

// Exact comparison is enough here: it detects a size that was never set, not one that was
// computed.
bool isZero(const Size& s) { return s.width == 0.0f && s.height == 0.0f; }

}  // namespace

Button::Button() { setTouchEnabled(true); }

Button::~Button()
{
    // Only the title carries an extra reference taken by this class. The three sprites are held as
    // protected children and are not released here.
    if (m_titleRenderer)
        m_titleRenderer->release();
}

Button* Button::create() { return autoreleasedIfInitialised(new Button()); }

Button* Button::create(const std::string& normalImage, const std::string& pressedImage,
                       const std::string& disabledImage, TextureResType kind)
{
    // The lambda replaces the plain widget init with the four-argument one, so the images are
    // loaded before the caller receives the button.
    return autoreleasedIfInitialised(new Button(), [&](Button* b) {
        return b->init(normalImage, pressedImage, disabledImage, kind);
    });
}

std::string Button::getDescription() const { return "Button"; }

bool Button::init(const std::string& normalImage, const std::string& pressedImage, const std::string& disabledImage,
                  TextureResType kind)
{
    // The load calls below dereference the three renderers, so Widget::init has to succeed, with
    // the renderers in place, before any of them runs.
    if (!Widget::init())
        return false;
    loadNormalImage(normalImage, kind);
    loadPressedImage(pressedImage, kind);
    loadDisabledImage(disabledImage, kind);
    return true;
}

// Builds all three sprites up front, even for looks that never get an image, so the rest of the
// class can use the pointers without null checks. Nine-slice mode starts off on each, matching the
// initial m_scale9Enabled.
void Button::initRenderer()
{
    m_buttonNormalRenderer = Scale9Sprite::create();
    m_buttonClickedRenderer = Scale9Sprite::create();
    m_buttonDisabledRenderer = Scale9Sprite::create();
    for (Scale9Sprite* renderer : {m_buttonNormalRenderer, m_buttonClickedRenderer, m_buttonDisabledRenderer}) {
        renderer->setScale9Enabled(false);
        addProtectedChild(renderer, kRendererZ, kRendererTag);
    }
}

// --- images ---------------------------------------------------------------------

bool Button::loadInto(Scale9Sprite* renderer, const std::string& name, TextureResType kind)
{
    // An empty name leaves the renderer untouched and reports false, which becomes the look's
    // loaded flag and selects the fallback in the state handlers.
    if (name.empty())
        return false;
    switch (kind) {
    case TextureResType::LOCAL:
        renderer->initWithFile(name);
        break;
    case TextureResType::PLIST:
        renderer->initWithSpriteFrameName(name);
        break;
    }
    // A missing file is the texture cache's to report; the look counts as given.
    return true;
}

void Button::loadNormalImage(const std::string& name, TextureResType kind)
{
    m_normalFileName = name;
    m_normalTexType = kind;
    bool loaded = loadInto(m_buttonNormalRenderer, name, kind);
    // With a fixed size requested but none given yet, the first normal image supplies it. A custom
    // size with either dimension non-zero is kept.
    if (!m_ignoreSize && isZero(m_customSize))
        m_customSize = m_buttonNormalRenderer->getContentSize();
    // Must follow loadInto, because the setup reads the image size back from the renderer.
    setupNormalTexture(loaded);
}

// Unlike the normal image, the pressed and disabled ones never touch m_customSize or the button's
// content size; they are stretched to whatever size the button has.
void Button::loadPressedImage(const std::string& name, TextureResType kind)
{
    m_pressedFileName = name;
    m_pressedTexType = kind;
    setupPressedTexture(loadInto(m_buttonClickedRenderer, name, kind));
}

void Button::loadDisabledImage(const std::string& name, TextureResType kind)
{
    m_disabledFileName = name;
    m_disabledTexType = kind;
    setupDisabledTexture(loadInto(m_buttonDisabledRenderer, name, kind));
}

void Button::refreshColorAndOpacity()
{
    // Set again so a new renderer takes the displayed colour and opacity.
    setColor(getColor());
    setOpacity(getOpacity());
}

void Button::setupNormalTexture(bool loaded)
{
    // Read before adaptRenderers stretches the sprite to the button, so this holds the image's own
    // size, which later limits the cap insets and answers getVirtualRendererSize.
    m_normalTextureSize = m_buttonNormalRenderer->getContentSize();
    refreshColorAndOpacity();
    updateContentSizeWithTextureSize(m_normalTextureSize);
    m_normalTextureLoaded = loaded;
    // The sprite now has its image's size, so it needs fitting to the button again even if the
    // button's own size did not change.
    m_normalTextureAdaptDirty = true;
}

void Button::setupPressedTexture(bool loaded)
{
    m_pressedTextureSize = m_buttonClickedRenderer->getContentSize();
    refreshColorAndOpacity();
    m_pressedTextureLoaded = loaded;
    m_pressedTextureAdaptDirty = true;
}

void Button::setupDisabledTexture(bool loaded)
{
    m_disabledTextureSize = m_buttonDisabledRenderer->getContentSize();
    refreshColorAndOpacity();
    m_disabledTextureLoaded = loaded;
    m_disabledTextureAdaptDirty = true;
}

// --- nine-slice mode and cap insets ---------------------------------------------------

void Button::setScale9Enabled(bool enabled)
{
    // Returning early also protects m_prevIgnoreSize: a second enable would otherwise save the
    // false set by the first one.
    if (m_scale9Enabled == enabled)
        return;
    m_scale9Enabled = enabled;
    m_buttonNormalRenderer->setScale9Enabled(enabled);
    m_buttonClickedRenderer->setScale9Enabled(enabled);
    m_buttonDisabledRenderer->setScale9Enabled(enabled);
    if (enabled) {
        // The override of ignoreContentAdaptWithSize also writes m_prevIgnoreSize, so the old
        // value is saved first and put back afterwards. A button with m_ignoreSize true becomes
        // false while nine-slice is on, remembers true, and gets true back when the mode is
        // switched off.
        bool ignoring = m_ignoreSize;
        ignoreContentAdaptWithSize(false);
        m_prevIgnoreSize = ignoring;
    } else {
        // m_scale9Enabled is already false at this point, so the override lets a remembered true
        // through.
        ignoreContentAdaptWithSize(m_prevIgnoreSize);
    }
    // The insets are stored even while the mode is off but reach the sprites only while it is on,
    // so they are passed on again here.
    setCapInsetsNormalRenderer(m_capInsetsNormal);
    setCapInsetsPressedRenderer(m_capInsetsPressed);
    setCapInsetsDisabledRenderer(m_capInsetsDisabled);
    m_brightStyle = BrightStyle::NONE;
    setBright(m_bright);
    m_normalTextureAdaptDirty = true;
    m_pressedTextureAdaptDirty = true;
    m_disabledTextureAdaptDirty = true;
}

// Width and height are judged separately. For an image 40 wide and 30 high, an inset at x 5 that
// is 100 wide and 10 high becomes x 20, width 1, while its y and height stay as given. An inset
// exactly as wide as the image passes unchanged.
Rect Button::restrictCapInsets(const Rect& insets, const Size& textureSize)
{
    Rect r = insets;
    if (r.size.width > textureSize.width) {
        r.origin.x = textureSize.width / 2.0f;
        r.size.width = textureSize.width > 0.0f ? 1.0f : 0.0f;
    }
    if (r.size.height > textureSize.height) {
        r.origin.y = textureSize.height / 2.0f;
        r.size.height = textureSize.height > 0.0f ? 1.0f : 0.0f;
    }
    return r;
}

// One rectangle may end up as three different ones, since each look limits it by its own image
// size.
void Button::setCapInsets(const Rect& insets)
{
    setCapInsetsNormalRenderer(insets);
    setCapInsetsPressedRenderer(insets);
    setCapInsetsDisabledRenderer(insets);
}

void Button::setCapInsetsNormalRenderer(const Rect& insets)
{
    // The limited rectangle is what gets stored, so the original request is lost. Load the image
    // before setting its insets; loading a larger one later does not bring the wider inset back.
    m_capInsetsNormal = restrictCapInsets(insets, m_normalTextureSize);
    if (m_scale9Enabled)
        m_buttonNormalRenderer->setCapInsets(m_capInsetsNormal);
}

void Button::setCapInsetsPressedRenderer(const Rect& insets)
{
    m_capInsetsPressed = restrictCapInsets(insets, m_pressedTextureSize);
    if (m_scale9Enabled)
        m_buttonClickedRenderer->setCapInsets(m_capInsetsPressed);
}

void Button::setCapInsetsDisabledRenderer(const Rect& insets)
{
    m_capInsetsDisabled = restrictCapInsets(insets, m_disabledTextureSize);
    if (m_scale9Enabled)
        m_buttonDisabledRenderer->setCapInsets(m_capInsetsDisabled);
}

// --- looks ---------------------------------------------------------------------------

void Button::onNormalState()
{
    m_buttonNormalRenderer->setVisible(true);
    m_buttonClickedRenderer->setVisible(false);
    m_buttonDisabledRenderer->setVisible(false);
    // Undoes the grey state that onDisabledState sets when there is no disabled image.
    m_buttonNormalRenderer->setState(Scale9Sprite::State::NORMAL);
    if (m_pressedTextureLoaded) {
        // With a pressed image but no press zooming, onPressedState leaves every scale alone, so
        // there is nothing to reset.
        if (m_pressZoomEnabled) {
            m_buttonNormalRenderer->stopAllActions();
            m_buttonClickedRenderer->stopAllActions();
            m_buttonNormalRenderer->setScale(1.0f);
            m_buttonClickedRenderer->setScale(1.0f);
            if (m_titleRenderer) {
                m_titleRenderer->stopAllActions();
                m_titleRenderer->setScale(1.0f, 1.0f);
            }
        }
    } else {
        // Without a pressed image the press is shown by scaling whatever the zoom setting says, so
        // the reset here does not depend on it either.
        m_buttonNormalRenderer->stopAllActions();
        m_buttonNormalRenderer->setScale(1.0f);
        if (m_titleRenderer) {
            m_titleRenderer->stopAllActions();
            m_titleRenderer->setScale(1.0f, 1.0f);
        }
    }
}

void Button::onPressedState()
{
    m_buttonNormalRenderer->setState(Scale9Sprite::State::NORMAL);
    // m_zoomScale is the growth, not the final scale: the default 0.1 gives 1.1, and 0 gives no
    // growth.
    const float zoomed = 1.0f + m_zoomScale;
    if (m_pressedTextureLoaded) {
        m_buttonNormalRenderer->setVisible(false);
        m_buttonClickedRenderer->setVisible(true);
        m_buttonDisabledRenderer->setVisible(false);
        if (m_pressZoomEnabled) {
            // Running scale actions are stopped first, or an earlier one would go on changing the
            // scale alongside the new one.
            m_buttonNormalRenderer->stopAllActions();
            m_buttonClickedRenderer->stopAllActions();
            m_buttonClickedRenderer->runAction(ScaleTo::create(kZoomActionTime, zoomed, zoomed));
            // The normal sprite is hidden in this branch, so it jumps to the final scale while the
            // visible pressed sprite and the title grow over kZoomActionTime.
            m_buttonNormalRenderer->setScale(zoomed, zoomed);
            if (m_titleRenderer) {
                m_titleRenderer->stopAllActions();
                m_titleRenderer->runAction(ScaleTo::create(kZoomActionTime, zoomed, zoomed));
            }
        }
    } else {
        // With no pressed image the normal sprite stays visible and is enlarged at once, together
        // with the title, as the only sign of the press.
        m_buttonNormalRenderer->setVisible(true);
        m_buttonClickedRenderer->setVisible(true);
        m_buttonDisabledRenderer->setVisible(false);
        m_buttonNormalRenderer->stopAllActions();
        m_buttonNormalRenderer->setScale(zoomed, zoomed);
        if (m_titleRenderer) {
            m_titleRenderer->stopAllActions();
            m_titleRenderer->setScale(zoomed, zoomed);
        }
    }
}

// Falls back in steps: the disabled image if there is one, otherwise the normal image in grey.
// With neither, as in a button that has only a title, no sprite is changed to mark the state.
void Button::onDisabledState()
{
    if (m_disabledTextureLoaded) {
        m_buttonNormalRenderer->setVisible(false);
        m_buttonDisabledRenderer->setVisible(true);
    } else if (m_normalTextureLoaded) {
        m_buttonNormalRenderer->setState(Scale9Sprite::State::GRAY);
    }
    m_buttonClickedRenderer->setVisible(false);
    m_buttonNormalRenderer->setScale(1.0f);
    m_buttonClickedRenderer->setScale(1.0f);
}

// --- size ----------------------------------------------------------------------------

void Button::adaptRenderers()
{
    // Each sprite is refitted only if its own flag is up, and the flag is cleared afterwards, so a
    // pass with nothing changed costs three checks. Code that changes a sprite's image or
    // nine-slice mode has to raise the flag again.
    const Size& size = getContentSize();
    const Vec2 centre(size.width / 2.0f, size.height / 2.0f);
    auto fit = [&](Scale9Sprite* renderer, bool& dirty) {
        if (!dirty)
            return;
        renderer->setContentSize(size);
        renderer->setPosition(centre);
        dirty = false;
    };
    fit(m_buttonNormalRenderer, m_normalTextureAdaptDirty);
    fit(m_buttonClickedRenderer, m_pressedTextureAdaptDirty);
    fit(m_buttonDisabledRenderer, m_disabledTextureAdaptDirty);
}

void Button::onSizeChanged()
{
    Widget::onSizeChanged();
    // The title is centred straight away, while the sprites wait for the next adaptRenderers.
    updateTitleLocation();
    m_normalTextureAdaptDirty = true;
    m_pressedTextureAdaptDirty = true;
    m_disabledTextureAdaptDirty = true;
}

void Button::updateContentSize()
{
    // Has an effect only while the button takes its size from its content; a size set by hand
    // survives title changes.
    if (m_ignoreSize)
        setContentSize(getVirtualRendererSize());
}

// While nine-slice is on, a request for true is dropped entirely, without being remembered for
// later. A request for false goes through in either mode.
void Button::ignoreContentAdaptWithSize(bool ignore)
{
    // A nine-slice button keeps the size it was given.
    if (!m_scale9Enabled || !ignore) {
        Widget::ignoreContentAdaptWithSize(ignore);
        m_prevIgnoreSize = ignore;
    }
}

Size Button::getVirtualRendererSize() const
{
    // The title decides the size only when no normal image is loaded and the text is not empty;
    // otherwise the image's own size is returned, even where the title is larger.
    if (m_titleRenderer && !m_normalTextureLoaded && !m_titleRenderer->getString().empty())
        return m_titleRenderer->getContentSize();
    return m_normalTextureSize;
}

// Callers must expect null: a bright button whose style is neither NORMAL nor HIGHLIGHT has no
// current sprite.
Node* Button::getVirtualRenderer()
{
    if (!m_bright)
        return m_buttonDisabledRenderer;
    switch (m_brightStyle) {
    case BrightStyle::NORMAL:
        return m_buttonNormalRenderer;
    case BrightStyle::HIGHLIGHT:
        return m_buttonClickedRenderer;
    default:
        return nullptr;
    }
}

// Uses the normal sprite's current size, which adaptRenderers may have stretched, not the recorded
// image size. A title of 80 by 20 over a sprite of 60 by 40 gives 80 by 40.
Size Button::getNormalSize() const
{
    Size title = m_titleRenderer ? m_titleRenderer->getContentSize() : Size();
    Size image = m_buttonNormalRenderer ? m_buttonNormalRenderer->getContentSize() : Size();
    return Size(std::max(title.width, image.width), std::max(title.height, image.height));
}

// --- title ---------------------------------------------------------------------------

void Button::createTitleRendererIfNull()
{
    if (m_titleRenderer)
        return;
    m_titleRenderer = Label::create();
    // This reference is separate from the one held by the child list, and is given up in the
    // destructor or when setTitleLabel replaces the label.
    m_titleRenderer->retain();
    m_titleRenderer->setAnchorPoint(Vec2(0.5f, 0.5f));
    addProtectedChild(m_titleRenderer, kTitleZ, kRendererTag);
}

void Button::setTitleLabel(Label* label)
{
    if (label == m_titleRenderer)
        return;
    if (m_titleRenderer) {
        // Out of the protected children too, or the old title would still be drawn.
        removeProtectedChild(m_titleRenderer);
        // Dropped only after the removal above, so the label is still alive while it is being
        // taken out of the children.
        m_titleRenderer->release();
    }
    // Null is accepted and leaves the button without a title; the next title setter creates a
    // fresh label. A label passed in keeps its own anchor point, and it is that point which lands
    // on the button's centre.
    m_titleRenderer = label;
    if (!m_titleRenderer)
        return;
    m_titleRenderer->retain();
    addProtectedChild(m_titleRenderer, kTitleZ, kRendererTag);
    updateTitleLocation();
}

void Button::updateTitleLocation()
{
    if (m_titleRenderer)
        m_titleRenderer->setPosition(getContentSize().width * 0.5f, getContentSize().height * 0.5f);
}

std::string Button::getTitleText() const { return m_titleRenderer ? m_titleRenderer->getString() : std::string(); }

void Button::setTitleText(const std::string& text)
{
    // A missing title reads as empty text, so setting an empty text on a button without a title
    // creates no label.
    if (text == getTitleText())
        return;
    createTitleRendererIfNull();
    m_titleRenderer->setString(text);
    // Gives a label created just above the stored font size. For a bitmap font this returns before
    // updating the content size, which is why the update is repeated below.
    setTitleFontSize(static_cast<float>(m_titleFontSize));
    updateContentSize();
    updateTitleLocation();
}

// The kind of font follows from the name: an existing file with .fnt in its path is a bitmap font,
// another existing file is TrueType, and anything else is a system font name. The result in
// m_titleFontKind steers setTitleFontSize and getTitleFontName, so it must change together with
// the label.
void Button::setTitleFontName(const std::string& name)
{
    createTitleRendererIfNull();
    if (FileUtils::getInstance()->fileExists(name)) {
        std::string lower = name;
        // Lower-casing lets Menu.FNT match too. The unsigned char parameter matters, since
        // std::tolower is undefined for negative values, which bytes of non-ASCII paths can
        // produce. Only the copy is changed; the label gets the name as given.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find(".fnt") == std::string::npos) {
            TTFConfig config = m_titleRenderer->getTTFConfig();
            config.fontFilePath = name;
            config.fontSize = static_cast<float>(m_titleFontSize);
            m_titleRenderer->setTTFConfig(config);
            m_titleFontKind = 1;
        } else {
            m_titleRenderer->setBMFontFilePath(name, Vec2(), 0);
            m_titleFontKind = 2;
        }
    } else {
        // Naming a system font switches the label back from a font file.
        m_titleRenderer->setSystemFontName(name);
        m_titleRenderer->setSystemFontSize(static_cast<float>(m_titleFontSize));
        m_titleFontKind = 0;
    }
    m_titleFontName = name;
    updateContentSize();
}

std::string Button::getTitleFontName() const
{
    if (!m_titleRenderer)
        return m_titleFontName;
    switch (m_titleFontKind) {
    case 0:
        return m_titleRenderer->getSystemFontName();
    case 1:
        return m_titleRenderer->getTTFConfig().fontFilePath;
    default:
        // The label keeps no readable bitmap-font path: the name given is the file.
        return m_titleFontName;
    }
}

void Button::setTitleFontSize(float size)
{
    createTitleRendererIfNull();
    // Fractions are cut off: 12.7 is stored, applied and later returned as 12. The value is stored
    // for a bitmap font too, and is used if the title later changes to another kind of font.
    m_titleFontSize = static_cast<int>(size);
    switch (m_titleFontKind) {
    case 0:
        m_titleRenderer->setSystemFontSize(static_cast<float>(m_titleFontSize));
        break;
    case 1: {
        TTFConfig config = m_titleRenderer->getTTFConfig();
        config.fontSize = static_cast<float>(m_titleFontSize);
        m_titleRenderer->setTTFConfig(config);
        break;
    }
    default:
        return;  // a bitmap font keeps its size
    }
    updateContentSize();
}

// The title is made fully opaque, as a Color3B carries no alpha.
void Button::setTitleColor(const Color3B& color)
{
    createTitleRendererIfNull();
    m_titleRenderer->setTextColor(Color4B(color, 255));
}

Color3B Button::getTitleColor() const
{
    return m_titleRenderer ? Color3B(m_titleRenderer->getTextColor()) : Color3B::WHITE;
}

// --- cloning -------------------------------------------------------------------------

Widget* Button::createCloneInstance() { return Button::create(); }

// Copies from the given widget into this one, and does nothing if that widget is not a Button.
void Button::copyOwnProperties(Widget* widget)
{
    auto* model = dynamic_cast<Button*>(widget);
    if (!model)
        return;
    m_prevIgnoreSize = model->m_prevIgnoreSize;
    // Done before the sprites and insets are copied, because switching the mode passes on this
    // button's own insets and marks all sprites for refitting.
    setScale9Enabled(model->m_scale9Enabled);

    model->m_buttonNormalRenderer->copyTo(m_buttonNormalRenderer);
    m_normalFileName = model->m_normalFileName;
    m_normalTextureSize = model->m_normalTextureSize;
    m_normalTexType = model->m_normalTexType;
    m_normalTextureLoaded = model->m_normalTextureLoaded;
    // Reads the size back from the copied sprite and derives the loaded flag from the file name,
    // so these results replace the two values assigned above. The same holds for the other two
    // looks.
    setupNormalTexture(!m_normalFileName.empty());

    model->m_buttonClickedRenderer->copyTo(m_buttonClickedRenderer);
    m_pressedFileName = model->m_pressedFileName;
    m_pressedTextureSize = model->m_pressedTextureSize;
    m_pressedTexType = model->m_pressedTexType;
    m_pressedTextureLoaded = model->m_pressedTextureLoaded;
    setupPressedTexture(!m_pressedFileName.empty());

    model->m_buttonDisabledRenderer->copyTo(m_buttonDisabledRenderer);
    m_disabledFileName = model->m_disabledFileName;
    m_disabledTextureSize = model->m_disabledTextureSize;
    m_disabledTexType = model->m_disabledTexType;
    m_disabledTextureLoaded = model->m_disabledTextureLoaded;
    setupDisabledTexture(!m_disabledFileName.empty());

    // The insets come after the images because each is limited by the image size recorded just
    // before.
    setCapInsetsNormalRenderer(model->m_capInsetsNormal);
    setCapInsetsPressedRenderer(model->m_capInsetsPressed);
    setCapInsetsDisabledRenderer(model->m_capInsetsDisabled);
    if (model->m_titleRenderer) {
        setTitleText(model->getTitleText());
        // The name goes before the size, since it determines the font kind by which
        // setTitleFontSize chooses the label call.
        setTitleFontName(model->getTitleFontName());
        setTitleFontSize(model->getTitleFontSize());
        setTitleColor(model->getTitleColor());
    }
    setPressZoomEnabled(model->m_pressZoomEnabled);
    setZoomScale(model->m_zoomScale);
}

}  // namespace engine2d::ui
