/*
 * Draws a HUD as a background with up to two captioned values, and adds fading for HUDs that come
 * and go. Create makes the nodes below a template node, UpdateFromDataDisplay picks a layout by
 * the number of data items, and UpdateComponent writes changed values alone, by comparing with
 * what it drew last. The layout state is 0 for nothing shown, 1 for visible but not yet arranged,
 * 2 for one item and 3 for two. AnimatingHUD adds a display state that moves through fade in,
 * shown, fade out and hidden; Update ends the shown phase and the fades' completions do the other
 * steps. Nodes kept in members are retained here, so they survive being taken out of the tree.
 */
#include "app/hud/NativeHUD.h"

#include <cmath>
#include <utility>

#include "app/NativeUI.h"
#include "app/Translations.h"
#include "core/log/CGLog.h"
#include "core/text/PageValue.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/scene/Action.h"
#include "engine/scene/ActionInterval.h"
#include "engine/scene/Node.h"
#include "engine/scene/NodeBounds.h"
#include "session/targets/CCGDataDisplay.h"

using engine2d::Label;
using engine2d::Node;
using engine2d::Size;
using engine2d::Sprite;
using engine2d::Vec2;

namespace {

// Nulling the pointer lets Destroy, Create and the destructor run one after another without
// releasing a node twice.
template <typename T>
void ReleaseAndNull(T*& object)
{
    if (object)
        object->release();
    object = nullptr;
}

const char* FinalSuffix(bool final) { return final ? " (final)" : ""; }

std::string TranslateCaption(const std::string& text)
{
    return I18N::GetInstance().Translate(true, text);
}

}  // namespace

// The two heights are fractions of the background's height, with 0 at the bottom and 1 at the top
// (see PlaceLabel). The template node is made here already, so it exists before the first Create.
NativeHUD::NativeHUD(const HudCategoryLayout& layout, const std::string& name, const std::string& backgroundImage,
                     float labelY, float valueY)
    : m_name(name), m_backgroundImage(backgroundImage), m_layout(layout), m_labelY(labelY), m_valueY(valueY)
{
    m_images.reserve(8);
    m_images.max_load_factor(1.0f);
    MakeTemplateNode();
}

NativeHUD::~NativeHUD()
{
    // Runs while the pointers are still set; after the releases below it would find nothing to
    // stop.
    StopAllFades();
    ReleaseAndNull(m_categoryOneLabel);
    ReleaseAndNull(m_categoryOneValue);
    ReleaseAndNull(m_categoryTwoLabel);
    ReleaseAndNull(m_categoryTwoValue);
    ReleaseAndNull(m_background);
    ClearImages();
    if (m_templateNode)
        m_templateNode->stopAllActions();
    ReleaseAndNull(m_templateNode);
    if (m_bannerIcon)
        m_bannerIcon->stopAllActions();
    ReleaseAndNull(m_bannerIcon);
}

void NativeHUD::MakeTemplateNode()
{
    m_templateNode = Node::createWithName(m_name + "HUDBase");
    if (m_templateNode) {
        m_templateNode->retain();
        // Lets the opacity set on this node reach the background and labels below it, which
        // SetOpacity relies on.
        m_templateNode->setCascadeOpacityEnabled(true);
    }
}

engine2d::Color3B NativeHUD::GetTextColour() { return engine2d::Color3B(255, 255, 255); }

engine2d::Sprite* NativeHUD::CreateBackground()
{
    Sprite* background = CreateNativeSprite(m_backgroundImage);
    if (background)
        background->setName(m_name + "_HudBackground");
    return background;
}

engine2d::Label* NativeHUD::CreateLabel(const std::string& text, int fontRole, float fontSize,
                                        const Size& dimensions)
{
    return CreateNativeLabel(text, fontRole, fontSize, "challenge_script", dimensions,
                             engine2d::TextHAlignment::CENTER, engine2d::TextVAlignment::CENTER);
}

// Sets scales and leaves the position to derived classes. A banner icon that has moved is put back
// at the place AddBannerIcon worked out, fully opaque.
void NativeHUD::SetLayout(const Size& /*visible*/, float scale)
{
    if (m_templateNode)
        m_templateNode->setScale(scale);
    for (auto& [id, sprite] : m_images)
        sprite->setScale(m_imageScale);
    if (m_bannerIcon) {
        m_bannerIcon->setScale(m_bannerIconScale * m_imageScale);
        m_bannerIcon->setAnchorPoint(Vec2(0.5f, 0.5f));
        m_bannerIcon->setPosition(m_bannerIconPosition);
        m_bannerIcon->setOpacity(255);
    }
}

// Starts over with a new template node, so the caller has to attach the node again afterwards.
// Destroy drops the images too, so AddImage belongs after Create, and so does AddBannerIcon, which
// needs the background.
void NativeHUD::Create(const Size& visible, float scale)
{
    Destroy();
    if (m_templateNode)
        m_templateNode->stopAllActions();
    ReleaseAndNull(m_templateNode);
    MakeTemplateNode();
    if (!m_templateNode)
        return;

    m_background = CreateBackground();
    if (m_background) {
        m_background->setName(m_name + "_HudBackground");
        m_background->retain();
        m_templateNode->addChild(m_background);
    }
    // Called once the background exists, because a derived layout sets the anchor and position of
    // the background as well as the template's.
    SetLayout(visible, scale);
    m_layoutState = 0;

    // The background's width, whole units with its children included, sizes the label boxes: 250.7
    // becomes 250, and a category width of 0.5 then gives a box of 125 x 90. Without a background
    // the width is 0.
    const float width = m_background ? std::trunc(engine2d::EngineUtils::boundingBoxWithChildren(m_background).size.width)
                                     : 0.0f;
    struct Row {
        Label** slot;
        const char* text;
        bool value;
        float size;
        float widthFraction;
        const char* suffix;
    };
    // The texts are placeholders. Captions are replaced when a layout is arranged and values by
    // UpdateComponent.
    const Row rows[] = {
        {&m_categoryOneValue, "03:00", true, 48, m_layout.categoryOneWidth, "_HudCategoryOneValue"},
        {&m_categoryOneLabel, "Time Left", false, 32, m_layout.categoryOneWidth, "_HudCategoryOneLabel"},
        {&m_categoryTwoValue, "7", true, 48, m_layout.categoryTwoWidth, "_HudCategoryTwoValue"},
        {&m_categoryTwoLabel, "Thugs", false, 32, m_layout.categoryTwoWidth, "_HudCategoryTwoLabel"},
    };
    for (const Row& row : rows) {
        const Size box(std::trunc(width * row.widthFraction), 90.0f);
        Label* label = CreateLabel(row.text, row.value ? GetValueFontRole() : GetLabelFontRole(), row.size, box);
        if (!label)
            continue;
        label->setName(m_name + row.suffix);
        // The label has no parent until LayoutOneItem or LayoutTwoItems adds it, so this reference
        // is what keeps it alive.
        label->retain();
        *row.slot = label;
    }
}

// Covers images that are out of the tree as well, unlike ForEachFadingNode, so an action left on a
// detached image is stopped too.
void NativeHUD::StopAllFades()
{
    if (m_background)
        m_background->stopAllActions();
    for (Label* label : Labels())
        if (label)
            label->stopAllActions();
    for (auto& [id, sprite] : m_images)
        sprite->stopAllActions();
}

// The background is left out because its own fade also carries the completion call; callers start
// that one themselves. Images that are not on display are skipped.
void NativeHUD::ForEachFadingNode(const std::function<void(Node*)>& function)
{
    for (auto& [id, sprite] : m_images)
        if (sprite->getParent())
            function(sprite);
    for (Label* label : Labels())
        if (label)
            function(label);
}

// Leaves the template node in place, so GetTemplateNode still answers until the next Create swaps
// it.
void NativeHUD::Destroy()
{
    ReleaseAndNull(m_categoryOneLabel);
    ReleaseAndNull(m_categoryOneValue);
    ReleaseAndNull(m_categoryTwoLabel);
    ReleaseAndNull(m_categoryTwoValue);
    ReleaseAndNull(m_background);
    ClearImages();
    m_layoutState = 0;
}

// Background and template share the anchor, and the background sits at the template's origin. An
// anchor of (0, 1) therefore makes it reach right and down from the position. PlaceLabel depends
// on this arrangement.
void NativeHUD::SetAnchorAndPosition(const Vec2& anchor, const Vec2& position)
{
    if (m_templateNode) {
        m_templateNode->setAnchorPoint(anchor);
        m_templateNode->setPosition(position);
    }
    if (m_background) {
        m_background->setAnchorPoint(anchor);
        m_background->setPosition(Vec2(0, 0));
    }
}

void NativeHUD::SetOpacity(uint8_t opacity)
{
    if (m_templateNode)
        m_templateNode->setOpacity(opacity);
}

engine2d::Sprite* NativeHUD::GetImage(int id) const
{
    auto it = m_images.find(id);
    return it == m_images.end() ? nullptr : it->second;
}

engine2d::Sprite* NativeHUD::CreateHudSprite(const std::string& imageFile)
{
    Sprite* sprite = CreateNativeSprite(imageFile);
    if (!sprite)
        return nullptr;
    sprite->setName("HUDSprite_" + imageFile);
    // Starts invisible: UpdateComponent shows an image when its id is asked for, and
    // AnimatingHUD::Update shows a banner icon.
    sprite->setVisible(false);
    sprite->setScale(1.0f);
    return sprite;
}

int NativeHUD::AddImage(const std::string& imageFile)
{
    Sprite* sprite = CreateHudSprite(imageFile);
    if (!sprite) {
        // Ids stay dense: a missing sprite takes no id.
        CGLog(CGLOG_ERROR, "%s : Cannot find/load HUD image %s", m_name.c_str(), imageFile.c_str());
        return INVALID_HUD_IMAGE_ID;
    }
    // The number of images before this one is its id, so the third image gets 2. The range check
    // in UpdateComponent needs the ids to run from 0 without gaps.
    const int id = static_cast<int>(m_images.size());
    sprite->retain();
    m_images[id] = sprite;
    return id;
}

void NativeHUD::AddBannerIcon(const std::string& imageFile, float xFraction, float yFraction)
{
    if (!m_background) {
        CGLog(CGLOG_ERROR, "%s : Cannot load a banner icon sprite without a background sprite to hang it off",
              m_name.c_str());
        return;
    }
    for (auto& [id, sprite] : m_images)
        sprite->setScale(m_imageScale);
    // Loaded before the old icon is touched, so a missing picture leaves the old icon in place.
    Sprite* icon = CreateHudSprite(imageFile);
    if (!icon) {
        CGLog(CGLOG_ERROR, "%s : Cannot find/load a banner icon sprite %s", m_name.c_str(), imageFile.c_str());
        return;
    }
    // The place is kept in the background's own coordinates: fractions of 0.5 and 0.5 on a
    // background of 400 x 100 give (200, 50). SetLayout applies it.
    const Size size = m_background->getContentSize();
    m_bannerIconPosition = Vec2(size.width * xFraction, size.height * yFraction);
    icon->retain();
    if (m_bannerIcon) {
        m_bannerIcon->stopAllActions();
        m_bannerIcon->removeFromParentAndCleanup(true);
        m_bannerIcon->release();
    }
    m_bannerIcon = icon;
    m_background->addChild(m_bannerIcon, 10);
    // Makes the icon fade with the background, since the fades do not address the icon itself.
    m_background->setCascadeOpacityEnabled(true);
}

void NativeHUD::ClearImages()
{
    for (auto& [id, sprite] : m_images) {
        // An image on display hangs on a value label, so it is taken off before the reference
        // goes. Ids start at 0 again afterwards.
        if (sprite->getParent())
            sprite->getParent()->removeChild(sprite, true);
        sprite->release();
    }
    m_images.clear();
    m_images.rehash(8);
}

void NativeHUD::ResetComponents()
{
    if (!m_background)
        return;
    // With the remembered values gone, the next UpdateComponent finds no match and writes its
    // value even if it is the same as before. Label texts stay as they are until then.
    m_lastTimes.clear();
    m_lastInts.clear();
    m_lastStrings.clear();
    m_shownImages.clear();
    for (auto& [id, sprite] : m_images)
        if (sprite->getParent())
            sprite->getParent()->removeChild(sprite, true);
}

// Shows the first two items and ignores further ones. With no items the template is hidden and the
// state goes back to 0, so the next item to arrive is arranged from the start. Without data or a
// background nothing changes.
void NativeHUD::UpdateFromDataDisplay(CCGDataDisplay* data)
{
    if (!m_background || !data)
        return;
    const int count = data->GetDataDisplayItemCount();
    if (count >= 1) {
        if (m_layoutState == 0) {
            if (m_templateNode)
                m_templateNode->setVisible(true);
            m_layoutState = 1;
        }
        if (count == 1)
            LayoutOneItem(data);
        else
            LayoutTwoItems(data);
    } else if (m_layoutState != 0) {
        if (m_templateNode)
            m_templateNode->setVisible(false);
        m_layoutState = 0;
    }
}

void NativeHUD::LayoutOneItem(CCGDataDisplay* data)
{
    if (!m_background || !m_categoryOneLabel || !m_categoryOneValue)
        return;
    // Captions and positions are set just when the layout changes, so a caption that changes while
    // the state stays 2 is not picked up.
    if (m_layoutState != 2) {
        for (Label* label : Labels())
            if (label && label->getParent() == m_templateNode)
                m_templateNode->removeChild(label, false);
        m_categoryOneLabel->setString(TranslateCaption(data->GetDataDisplayItemName(0)));
        const int captionLength = m_categoryOneLabel->getStringLength();
        // A single item takes the whole span of both categories. Centres of 0.25 and 0.75 with
        // widths of 0.4 give a left edge of 0.05 and a right edge of 0.95, so centre 0.5 and width
        // 0.9.
        const float left = m_layout.categoryOneCentre - m_layout.categoryOneWidth / 2;
        const float right = m_layout.categoryTwoCentre + m_layout.categoryTwoWidth / 2;
        const float centre = (left + right) / 2;
        const float width = right - left;
        // An item without a caption has its value centred in the background's height.
        if (captionLength >= 1) {
            PlaceLabel(m_categoryOneLabel, centre, m_labelY, width);
            PlaceLabel(m_categoryOneValue, centre, m_valueY, width);
        } else {
            PlaceLabel(m_categoryOneValue, centre, 0.5f, width);
        }
        m_templateNode->addChild(m_categoryOneValue);
        if (captionLength > 0)
            m_templateNode->addChild(m_categoryOneLabel);
        m_layoutState = 2;
        // The remembered values belong to the old layout; without this the call below could skip a
        // value that has to be drawn.
        ResetComponents();
    }
    UpdateComponent(data, 0, m_categoryOneValue);
}

// Gives each of the two items its own category. If a label is missing it returns before anything
// is moved, and the state stays as it was.
void NativeHUD::LayoutTwoItems(CCGDataDisplay* data)
{
    if (!m_background || !m_categoryOneLabel || !m_categoryOneValue || !m_categoryTwoLabel || !m_categoryTwoValue)
        return;
    if (m_layoutState != 3) {
        // The labels are taken off without cleanup, since they are put back below, some of them
        // perhaps in the middle of a fade.
        for (Label* label : Labels())
            if (label->getParent() == m_templateNode)
                m_templateNode->removeChild(label, false);
        m_categoryOneLabel->setString(TranslateCaption(data->GetDataDisplayItemName(0)));
        m_categoryTwoLabel->setString(TranslateCaption(data->GetDataDisplayItemName(1)));
        m_categoryOneHasLabel = m_categoryOneLabel->getStringLength() >= 1;
        m_categoryTwoHasLabel = m_categoryTwoLabel->getStringLength() >= 1;
        struct Category {
            Label* caption;
            Label* value;
            bool hasCaption;
            float centre;
            float width;
        };
        const Category categories[] = {
            {m_categoryOneLabel, m_categoryOneValue, m_categoryOneHasLabel, m_layout.categoryOneCentre,
             m_layout.categoryOneWidth},
            {m_categoryTwoLabel, m_categoryTwoValue, m_categoryTwoHasLabel, m_layout.categoryTwoCentre,
             m_layout.categoryTwoWidth},
        };
        // Each category decides for itself: one without a caption centres its value while the
        // other keeps the two-line arrangement.
        for (const Category& c : categories) {
            if (c.hasCaption) {
                PlaceLabel(c.caption, c.centre, m_labelY, c.width);
                PlaceLabel(c.value, c.centre, m_valueY, c.width);
            } else {
                PlaceLabel(c.value, c.centre, 0.5f, c.width);
            }
        }
        m_templateNode->addChild(m_categoryOneValue);
        m_templateNode->addChild(m_categoryTwoValue);
        if (m_categoryOneHasLabel)
            m_templateNode->addChild(m_categoryOneLabel);
        if (m_categoryTwoHasLabel)
            m_templateNode->addChild(m_categoryTwoLabel);
        m_layoutState = 3;
        ResetComponents();
    }
    UpdateComponent(data, 0, m_categoryOneValue);
    UpdateComponent(data, 1, m_categoryTwoValue);
}

// Turns fractions of the background into a position relative to the shared anchor point. Heights
// count down from the top edge: y 0.3 on a height of 100 gives -70. Across, a left anchor counts
// from the left and a right one back from the right edge, so x 0.25 on a width of 200 gives 50 or
// -150.
void NativeHUD::PlaceLabel(Label* label, float x, float y, float width)
{
    if (!m_background || !label)
        return;
    // The text shrinks to fit the box on a single line, so a long caption or value does not spill
    // into its neighbour.
    label->setOverflow(Label::Overflow::SHRINK);
    label->setWrapEnabled(false);
    label->setColor(GetTextColour());
    label->setAlignment(engine2d::TextHAlignment::CENTER, engine2d::TextVAlignment::CENTER);
    const Size box = m_background->getBoundingBox().size;
    label->setDimensions(box.width * width, box.height * m_labelHeightFraction);
    const float py = -(1.0f - y) * box.height;
    const float px = m_background->getAnchorPoint().x < 0.5f ? box.width * x : -(1.0f - x) * box.width;
    label->setPosition(Vec2(px, py));
}

// Writes one item in the way its type asks for. The value last handled is remembered by item
// index, apart for each kind, and an unchanged one returns early without touching the label or the
// log.
void NativeHUD::UpdateComponent(CCGDataDisplay* data, int index, Label* value)
{
    if (!m_background || !value)
        return;
    const int type = data->GetDataDisplayItemType(index);
    const bool final = data->GetDataDisplayItemFlag(index);
    switch (type) {
    case DATA_DISPLAY_TIME_ASCENDING:
    case DATA_DISPLAY_TIME_DESCENDING: {
        const int raw = data->GetDataDisplayItemAsTime(index);
        const uint32_t t = raw < 0 ? 0u : static_cast<uint32_t>(raw);
        auto cached = m_lastTimes.find(index);
        if (cached != m_lastTimes.end()) {
            const uint32_t last = cached->second;
            // A time is handled when it enters another step of 250, when the item is final, or
            // when it reaches 0. From 1100 to 1200 nothing happens, as both are in step 4, while
            // 1260 is in step 5. From 200 to 0 the step is the same, but the zero must still be
            // drawn.
            if (t / 250 == last / 250 && !final && !(t == 0 && last != 0))
                return;
        }
        const std::string text = CCGDataDisplay::FormatTime(t, type == DATA_DISPLAY_TIME_DESCENDING);
        // Several steps can format to the same text; comparing it avoids setting and logging it
        // again.
        if (value->getString() != text) {
            CGLog(CGLOG_IMPORTANT, "HUD: Time HUD %d updated to '%s'%s", index, text.c_str(), FinalSuffix(final));
            value->setString(text);
        }
        m_lastTimes[index] = t;
        return;
    }
    case DATA_DISPLAY_INTEGER: {
        // A negative number is shown as 0, and compared as 0 as well.
        int v = data->GetDataDisplayItemAsUInt(index);
        if (v < 0)
            v = 0;
        auto cached = m_lastInts.find(index);
        if (cached != m_lastInts.end() && cached->second == v)
            return;
        const std::string text = CCGDataDisplay::FormatUInt(static_cast<uint32_t>(v));
        CGLog(CGLOG_IMPORTANT, "HUD: Int HUD %d updated to '%s'%s", index, text.c_str(), FinalSuffix(final));
        value->setString(text);
        m_lastInts[index] = v;
        return;
    }
    case DATA_DISPLAY_IMAGE: {
        // The image hangs on the value label, so the label's text is emptied to leave the image
        // alone there.
        if (!value->getString().empty())
            value->setString("");
        const int id = data->GetDataDisplayItemAsUInt(index);
        // With no image or an unknown id the method returns before the old image is taken off, so
        // that one stays on display.
        if (id == INVALID_HUD_IMAGE_ID) {
            CGLog(CGLOG_INFO, "HUD image component has no image to display (INVALID_HUD_IMAGE_ID)");
            return;
        }
        if (id < 0 || id >= static_cast<int>(m_images.size())) {
            CGLog(CGLOG_WARNING, "HUD attempt to display image %d, which is not available", id);
            return;
        }
        auto shown = m_shownImages.find(index);
        if (shown != m_shownImages.end()) {
            if (shown->second == id)
                return;
            // Taken off but not released: m_images still holds it, and a later change back to its
            // id shows it again.
            if (Sprite* old = GetImage(shown->second)) {
                if (old->getParent())
                    old->getParent()->removeChild(old, false);
                old->setVisible(false);
            }
        }
        m_shownImages[index] = id;
        CGLog(CGLOG_IMPORTANT, "HUD image changed to %d%s", id, FinalSuffix(final));
        if (Sprite* sprite = GetImage(id)) {
            // A node has one parent, so an image that still hangs on the other item's label is
            // taken off there first.
            if (sprite->getParent())
                sprite->getParent()->removeChild(sprite, false);
            value->addChild(sprite, 10);
            sprite->setVisible(true);
        }
        return;
    }
    default: {
        const std::string text = data->GetDataDisplayItemAsString(index);
        auto cached = m_lastStrings.find(index);
        if (cached != m_lastStrings.end() && cached->second == text)
            return;
        // The session's texts may echo the page's values (its address's).
        CGLog(CGLOG_IMPORTANT, "HUD: String HUD %d updated to '%s'%s", index, PageValue(text).ForLog().c_str(),
              FinalSuffix(final));
        value->setString(text);
        m_lastStrings[index] = text;
        return;
    }
    }
}

// ---------------------------------------------------------------------------

AnimatingHUD::AnimatingHUD(const HudCategoryLayout& layout, const std::string& name, uint32_t startsHidden,
                           float labelY, float valueY)
    : NativeHUD(layout, name, "hud_overlay/backgroundLHS.png", labelY, valueY), m_startsHidden(startsHidden)
{
}

// The base destructor stops the fades as well, but by then the members that a completion uses
// would be gone.
AnimatingHUD::~AnimatingHUD()
{
    // The fades' completions point at this object: none may outlive it.
    StopAllFades();
    if (m_templateNode)
        m_templateNode->stopAllActions();
}

// Places the HUD at the top left, in from the edges by a margin. The left anchor set here is also
// what makes PlaceLabel count from the left. Labels sit relative to the template, so a new visible
// size moves them along without arranging them again.
void AnimatingHUD::SetLayout(const Size& visible, float scale)
{
    const int unit = GetNativeUIUnit(visible);
    m_position = Vec2(static_cast<float>(unit) * scale, visible.height - static_cast<float>(unit));
    SetAnchorAndPosition(Vec2(0.0f, 1.0f), m_position);
    NativeHUD::SetLayout(visible, scale);
}

void AnimatingHUD::Create(const Size& visible, float scale)
{
    NativeHUD::Create(visible, scale);
    SetLayout(visible, scale);
    if (!m_templateNode)
        return;
    // A HUD that starts hidden waits for Appear or Show. Any other is shown at once, and as
    // Destroy has just set the shown time to kNever, Update does not time it out.
    if (m_startsHidden == 1) {
        m_templateNode->setVisible(false);
        m_templateNode->setOpacity(0);
        m_displayState = Hidden;
    } else {
        m_templateNode->setVisible(true);
        m_templateNode->setOpacity(255);
        m_displayState = Shown;
    }
}

// Ends any animation without calling the stored completion callback. The fades are stopped before
// the base class releases the nodes they run on.
void AnimatingHUD::Destroy()
{
    m_displayState = Inactive;
    if (m_templateNode)
        m_templateNode->stopAllActions();
    // The background's fade would otherwise complete on an inactive HUD.
    StopAllFades();
    NativeHUD::Destroy();
    m_shownAt = m_showMs = m_appearMs = m_disappearMs = kNever;
    m_onComplete = nullptr;
}

// Passes kNever where Show passes real show and disappear times. The callback is kept for the end
// of a later fade out, not called when the fade in ends, and Disappear replaces it.
void AnimatingHUD::Appear(uint32_t appearMs, std::function<void()> onComplete)
{
    m_onComplete = std::move(onComplete);
    StartAppear(appearMs, kNever, kNever);
}

void AnimatingHUD::Show(uint32_t appearMs, uint32_t showMs, uint32_t disappearMs, std::function<void()> onComplete)
{
    m_onComplete = std::move(onComplete);
    StartAppear(appearMs, showMs, disappearMs);
}

// Starts the fade out at once, without waiting for Update. A callback stored earlier is replaced
// and will not be called.
void AnimatingHUD::Disappear(uint32_t disappearMs, std::function<void()> onComplete)
{
    m_disappearMs = disappearMs;
    m_shownAt = 0;
    m_showMs = 0;
    m_onComplete = std::move(onComplete);
    StartDisappear();
}

// The resting state is hidden for a HUD that starts hidden and shown for one that starts shown. A
// suspended HUD is not at rest in either state, nor is one in the middle of a fade.
bool AnimatingHUD::IsAtRest() const
{
    if (m_suspended)
        return false;
    switch (m_displayState) {
    case Hidden: return m_startsHidden == 1;
    case Shown: return m_startsHidden == 0;
    case Inactive:
    case AnimatingIn:
    case AnimatingOut: return false;
    default: CGLog(CGLOG_CRITICAL, "Unhandled display state"); return false;
    }
}

uint32_t AnimatingHUD::StartAppear(uint32_t appearMs, uint32_t showMs, uint32_t disappearMs)
{
    m_appearMs = appearMs;
    m_showMs = showMs;
    m_disappearMs = disappearMs;
    m_displayState = AnimatingIn;
    if (m_templateNode)
        m_templateNode->setVisible(true);
    if (!m_background)
        return 0;
    const float seconds = static_cast<float>(appearMs) / 1000.0f;
    // Drops a fade still in progress together with its completion call, which would otherwise
    // report the end of an animation that has been replaced.
    m_background->stopAllActions();
    // The step to opacity 0 in no time makes the fade start from nothing even if the HUD was
    // partly visible. The completion call sits on the background alone, so it comes once and not
    // for every label.
    m_background->runAction(engine2d::Sequence::create(
        {engine2d::FadeTo::create(0.0f, 0), engine2d::FadeTo::create(seconds, 255),
         engine2d::CallFunc::create([this] { OnAppearComplete(); })}));
    ForEachFadingNode([seconds](Node* node) {
        node->stopAllActions();
        node->runAction(
            engine2d::Sequence::create({engine2d::FadeTo::create(0.0f, 0), engine2d::FadeTo::create(seconds, 255)}));
    });
    return appearMs;
}

uint32_t AnimatingHUD::StartDisappear()
{
    m_displayState = AnimatingOut;
    if (!m_background)
        return 0;
    const float seconds = static_cast<float>(m_disappearMs) / 1000.0f;
    m_background->stopAllActions();
    // No starting opacity is set, so a HUD caught halfway through its fade in goes out from where
    // it is.
    m_background->runAction(engine2d::Sequence::create(
        {engine2d::FadeTo::create(seconds, 0), engine2d::CallFunc::create([this] { OnDisappearComplete(); })}));
    ForEachFadingNode([seconds](Node* node) {
        node->stopAllActions();
        node->runAction(engine2d::FadeTo::create(seconds, 0));
    });
    return m_disappearMs;
}

void AnimatingHUD::OnAppearComplete()
{
    if (m_displayState != AnimatingIn)
        CGLog(CGLOG_ERROR, "Notification animation completed callback, but I was not animating in");
    m_displayState = Shown;
    // The show time counts from the end of the fade in. With Show(500, 2000, 500) called at 1000,
    // the fade in ends at about 1500 and the fade out starts at the first Update after 3500.
    m_shownAt = Now();
}

void AnimatingHUD::OnDisappearComplete()
{
    if (m_displayState != AnimatingOut)
        CGLog(CGLOG_ERROR, "Notification animation completed callback, but I was not animating out");
    m_displayState = Hidden;
    // Hidden just now, after the fade, because an invisible node would cut the fade short on
    // screen.
    if (m_templateNode)
        m_templateNode->setVisible(false);
    // Taken out first: the callback may start an animation with a callback
    // of its own, which must survive.
    std::function<void()> callback = std::move(m_onComplete);
    m_onComplete = nullptr;
    if (callback)
        callback();
}

// Ends the shown phase when its time is over; the ends of the fades are reported by their own
// completions. While suspended it does nothing, so a HUD on display stays there.
void AnimatingHUD::Update()
{
    if (m_suspended)
        return;
    switch (m_displayState) {
    case Inactive:
    case Hidden: return;
    case Shown:
        if (m_shownAt != kNever && Now() - m_shownAt > m_showMs)
            StartDisappear();
        break;
    case AnimatingIn:
    case AnimatingOut: break;
    default: CGLog(CGLOG_CRITICAL, "AnimatingHUD::Update Unknown state"); break;
    }
    if (m_background && m_bannerIcon) {
        // The icon is hidden once its centre is less than half its width from the background's
        // right edge. With a background of 300 and an icon of 40 the limit is 280: at 280 it is
        // visible, at 281 it is not.
        const float limit = m_background->getTextureRect().size.width - m_bannerIcon->getBoundingBox().size.width / 2;
        m_bannerIcon->setVisible(!(m_bannerIcon->getPositionX() > limit));
    }
}
