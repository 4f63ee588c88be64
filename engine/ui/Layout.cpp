/*
 * Arranges, clips and paints a container widget and moves keyboard focus through nested
 * containers. Changes to children, size or type set a dirty flag, and the next visit runs the
 * layout manager for the current type before the base class draws. The clipping rectangle is
 * cached in the same lazy way and is worked out on request, from the transform and the nearest
 * clipping ancestor. Background setters store their value and forward it to a renderer if one
 * exists, so they may be called in either order. Focus searches go down into child layouts and
 * back up to parents through m_isFocusPassing, with a shared stack that stops them from circling.
 */
#include "engine/ui/Layout.h"

#include <algorithm>
#include <cfloat>

#include "engine/2d/DrawNode.h"
#include "engine/2d/Layer.h"
#include "engine/2d/Scale9Sprite.h"
#include "engine/ui/LayoutPlacement.h"
#include "engine/ui/LinearLayoutParameter.h"
#include "engine/ui/RelativeLayoutParameter.h"

namespace engine2d::ui {

namespace {

// Background renderers sit below everything else the layout holds.
constexpr int kBackGroundImageZOrder = -1;
constexpr int kBackGroundColorZOrder = -2;
constexpr int kBackGroundTag = -1;

// The layouts currently passing focus inward, innermost last. A child layout
// with nothing to focus hands the search back to its parent, which would pick
// the same child again: a layout met a second time ends the search instead.
std::vector<const Layout*>& focusSearch()
{
    // Shared by the layouts of all trees, with no lock, so focus searches must stay on one thread.
    // It is empty again once the outermost search has returned.
    static std::vector<const Layout*> layouts;
    return layouts;
}

// Puts a layout on the search stack for the length of a block. Scopes nest like the calls that
// hold them, so the entry popped at the end is the one this scope pushed; a repeat pushes nothing
// and pops nothing.
class FocusSearchScope {
public:
    explicit FocusSearchScope(const Layout* layout)
    {
        auto& search = focusSearch();
        m_repeat = std::find(search.begin(), search.end(), layout) != search.end();
        if (!m_repeat)
            search.push_back(layout);
    }
    ~FocusSearchScope()
    {
        if (!m_repeat)
            focusSearch().pop_back();
    }
    // A copy would pop the same entry a second time and take an outer layout off the stack.
    FocusSearchScope(const FocusSearchScope&) = delete;
    FocusSearchScope& operator=(const FocusSearchScope&) = delete;
    bool isRepeat() const { return m_repeat; }

private:
    bool m_repeat = false;
};

}  // namespace

// A widget's centre in the world; a layout's from the size its children
// take up rather than its own content size.
Vec2 Layout::worldCentreOf(Widget* widget)
{
    // The widget must not be null: it is dereferenced below, and the callers check beforehand.
    const auto* layout = dynamic_cast<const Layout*>(widget);
    const Size size = layout ? layout->getLayoutAccumulatedSize() : widget->getContentSize();
    // The centre is taken in the widget's own space and then transformed, so scale and rotation
    // count. A 100 by 40 widget gives the local point (50, 20).
    return widget->convertToWorldSpace(Vec2(size.width / 2.0f, size.height / 2.0f));
}

namespace {

// The square root is left out because the results are only compared with one another: offsets of 3
// and 4 give 25, not 5.
float distanceSquared(const Vec2& a, const Vec2& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

}  // namespace

Layout* Layout::create()
{
    return autoreleasedIfInitialised(new Layout());
}

Layout::Layout() = default;

// The stencil is retained by hand and is not a child, so it has to be released here. The
// background renderers are protected children and need no release of their own.
Layout::~Layout()
{
    if (m_clippingStencil)
        m_clippingStencil->release();
}

bool Layout::init()
{
    if (!Widget::init())
        return false;
    ignoreContentAdaptWithSize(false);
    setContentSize(Size::ZERO);
    setAnchorPoint(Vec2::ZERO);
    // Starts with the nearest rule; passFocusToChild binds it again whenever focus goes inward.
    // The lambda captures this layout, so it must not be copied to another one, and
    // copyOwnProperties leaves it out.
    onPassFocusToChild = [this](FocusDirection, Widget* focused) { return findNearestChildIndex(focused, false); };
    return true;
}

std::string Layout::getDescription() const
{
    return "Layout";
}

// --- children ------------------------------------------------------------------

void Layout::supplyLayoutParameter(Widget* child)
{
    if (!child)
        return;
    // A parameter of the matching kind is kept with its margins. A missing one fails the cast just
    // as one of the wrong kind does, and both are replaced by a fresh default.
    LayoutParameter* current = child->getLayoutParameter();
    switch (m_layoutType) {
    case Type::VERTICAL:
    case Type::HORIZONTAL:
        if (!dynamic_cast<LinearLayoutParameter*>(current))
            child->setLayoutParameter(LinearLayoutParameter::create());
        break;
    case Type::RELATIVE:
        if (!dynamic_cast<RelativeLayoutParameter*>(current))
            child->setLayoutParameter(RelativeLayoutParameter::create());
        break;
    // Absolute placement uses no parameter, so one left from an earlier type stays on the child.
    case Type::ABSOLUTE: break;
    }
}

bool Layout::addChild(Node* child, int localZOrder, const std::string& name)
{
    // Checked before the parameter and the z order are set, so a refused child is left as it was.
    if (!canAdopt(child))
        return false;
    supplyLayoutParameter(dynamic_cast<Widget*>(child));
    child->setGlobalZOrder(m_globalZOrder);
    if (!Widget::addChild(child, localZOrder, name))
        return false;
    // Set after the base class has accepted the child; a failed add asks for no new arrangement.
    m_doLayoutDirty = true;
    return true;
}

bool Layout::addChild(Node* child, int localZOrder, int tag)
{
    if (!canAdopt(child))
        return false;
    supplyLayoutParameter(dynamic_cast<Widget*>(child));
    child->setGlobalZOrder(m_globalZOrder);
    if (!Widget::addChild(child, localZOrder, tag))
        return false;
    m_doLayoutDirty = true;
    return true;
}

bool Layout::addChild(Node* child, int localZOrder)
{
    // A null child gets an empty name here, which leaves the refusal to canAdopt in the overload
    // that does the work.
    return addChild(child, localZOrder, child ? child->getName() : std::string());
}

bool Layout::addChild(Node* child)
{
    return addChild(child, child ? child->getLocalZOrder() : 0, child ? child->getName() : std::string());
}

void Layout::removeChild(Node* child, bool cleanup)
{
    Widget::removeChild(child, cleanup);
    m_doLayoutDirty = true;
}

void Layout::removeAllChildrenWithCleanup(bool cleanup)
{
    Widget::removeAllChildrenWithCleanup(cleanup);
    m_doLayoutDirty = true;
}

void Layout::setGlobalZOrder(float globalZOrder)
{
    Widget::setGlobalZOrder(globalZOrder);
    // The stencil is outside m_children, so the loop below would miss it.
    if (m_clippingStencil)
        m_clippingStencil->setGlobalZOrder(globalZOrder);
    for (Node* child : m_children)
        child->setGlobalZOrder(globalZOrder);
}

// --- arrangement ---------------------------------------------------------------

void Layout::setLayoutType(Type type)
{
    m_layoutType = type;
    // Children added under the old type may hold the wrong kind of parameter, so they are supplied
    // again before the next arrangement. Nodes that are not widgets become null in the cast and
    // are skipped.
    for (Node* child : m_children)
        supplyLayoutParameter(dynamic_cast<Widget*>(child));
    m_doLayoutDirty = true;
}

void Layout::forceDoLayout()
{
    // Without the request, doLayout would return at once on a layout that is already clean.
    requestDoLayout();
    doLayout();
}

// Gives null for absolute placement, which doLayout takes to mean that the children stay where
// they were put.
LayoutManager* Layout::createLayoutManager()
{
    switch (m_layoutType) {
    case Type::VERTICAL: return LinearVerticalLayoutManager::create();
    case Type::HORIZONTAL: return LinearHorizontalLayoutManager::create();
    case Type::RELATIVE: return RelativeLayoutManager::create();
    case Type::ABSOLUTE: break;
    }
    return nullptr;
}

void Layout::doLayout()
{
    if (!m_doLayoutDirty)
        return;
    // The manager reads the children through getLayoutElements, which returns the live list, so
    // the list has to be in its sorted order first.
    sortAllChildren();
    if (LayoutManager* manager = createLayoutManager())
        manager->doLayout(this);
    // Cleared after the manager has run, so a request raised while the children are being placed
    // does not cause another pass.
    m_doLayoutDirty = false;
}

// --- clipping ------------------------------------------------------------------

void Layout::drawStencilShape()
{
    if (!m_clippingStencil)
        return;
    // A draw node gathers shapes, so the rectangle for the old size has to go before the new one
    // is added.
    m_clippingStencil->clear();
    const Size& size = getContentSize();
    const Vec2 rect[] = {{0, 0}, {size.width, 0}, {size.width, size.height}, {0, size.height}};
    const Color4F green(0, 1, 0, 1);
    // A zero-size layout has no shape to draw; the polygon is refused.
    m_clippingStencil->drawPolygon(rect, 4, green, 0, green);
}

void Layout::setClippingEnabled(bool enabled)
{
    if (enabled == m_clippingEnabled)
        return;
    m_clippingEnabled = enabled;
    // Scissor clipping needs no object of its own; the flag alone is its whole state.
    if (m_clippingType != ClippingType::STENCIL)
        return;
    if (enabled) {
        m_clippingStencil = DrawNode::create();
        if (!m_clippingStencil)
            return;
        // The stencil has no parent to keep it alive, so the layout holds its own reference until
        // clipping is switched off or the layout is destroyed.
        m_clippingStencil->retain();
        // A layout that is already running will not get another onEnter soon, so the stencil is
        // brought to the same state here. The branch below mirrors this with onExit before the
        // release.
        if (m_running)
            m_clippingStencil->onEnter();
        m_clippingStencil->setGlobalZOrder(m_globalZOrder);
        drawStencilShape();
    } else if (m_clippingStencil) {
        if (m_running)
            m_clippingStencil->onExit();
        m_clippingStencil->release();
        m_clippingStencil = nullptr;
    }
}

void Layout::setClippingType(ClippingType type)
{
    if (type == m_clippingType)
        return;
    const bool enabled = m_clippingEnabled;
    // Clipping is switched off under the old type and on again under the new one. If the type
    // changed first, setClippingEnabled would skip the stencil branch and the old stencil would
    // stay behind.
    setClippingEnabled(false);
    m_clippingType = type;
    setClippingEnabled(enabled);
}

const Rect& Layout::getClippingRect()
{
    if (!m_clippingRectDirty)
        return m_clippingRect;
    // The column lengths give the scale even under rotation: a quarter turn with scale 2 has a
    // first column of (0, 2), whose length is 2, though its x part alone is 0.
    const Mat4 toWorld = getNodeToWorldTransform();
    const Vec2 origin = convertToWorldSpace(m_anchorPointInPoints);
    // The x and y scales of the world transform: lengths of its first two columns.
    const float scaleX = Vec2(toWorld.m[0], toWorld.m[1]).length();
    const float scaleY = Vec2(toWorld.m[4], toWorld.m[5]).length();
    const Size size(m_contentSize.width * scaleX, m_contentSize.height * scaleY);

    bool sawNonLayout = false;
    Layout* found = nullptr;
    // The walk stops at the nearest clipping layout or at the first node that is not a layout,
    // whichever comes first, so found and sawNonLayout cannot both be set.
    for (Node* ancestor = m_parent; ancestor; ancestor = ancestor->getParent()) {
        auto* layout = dynamic_cast<Layout*>(ancestor);
        if (!layout) {
            sawNonLayout = true;
            break;
        }
        if (layout->isClippingEnabled()) {
            found = layout;
            break;
        }
    }
    // Reaching the root through layouts alone proves that no layout above clips, so the stored
    // parent is set to null in that case.
    if (!sawNonLayout || found) {
        m_clippingParent = found;
    } else if (m_clippingParent) {
        // Behind a plain node the last clipping parent still counts, but only
        // while it is still an ancestor: a layout moved elsewhere must not
        // reach back into a parent that may be gone.
        bool stillAncestor = false;
        // Only addresses are compared here; the stored parent is not dereferenced until it has
        // been met again among the ancestors.
        for (Node* ancestor = m_parent; ancestor && !stillAncestor; ancestor = ancestor->getParent())
            stillAncestor = ancestor == m_clippingParent;
        if (!stillAncestor)
            m_clippingParent = nullptr;
    }
    Rect parentClip;
    // The parent cuts its own rectangle by its own clipping parent first, so this recursion takes
    // in the whole chain of clipping layouts.
    if (m_clippingParent)
        parentClip = m_clippingParent->getClippingRect();
    m_clippingRect = clippingRectangle(origin, size, m_anchorPoint, m_clippingParent ? &parentClip : nullptr);
    m_clippingRectDirty = false;
    return m_clippingRect;
}

// --- background ----------------------------------------------------------------

Node* Layout::getColorRenderer() const
{
    // At most one of the two renderers exists, because setBackGroundColorType removes the old one
    // before it adds another.
    if (m_colorRender)
        return m_colorRender;
    return m_gradientRender;
}

void Layout::removeColorRenderers()
{
    if (m_colorRender) {
        removeProtectedChild(m_colorRender, true);
        m_colorRender = nullptr;
    }
    if (m_gradientRender) {
        removeProtectedChild(m_gradientRender, true);
        m_gradientRender = nullptr;
    }
}

// Builds the renderer from the stored colours, opacity and vector, so values set while there was
// none take effect now. The type NONE matches neither branch and leaves the layout without a
// renderer.
void Layout::addColorRenderer()
{
    const Size& size = getContentSize();
    if (m_colorType == BackGroundColorType::SOLID) {
        m_colorRender = LayerColor::create();
        if (!m_colorRender)
            return;
        m_colorRender->setContentSize(size);
        m_colorRender->setOpacity(m_colorOpacity);
        m_colorRender->setColor(m_color);
        addProtectedChild(m_colorRender, kBackGroundColorZOrder, kBackGroundTag);
    } else if (m_colorType == BackGroundColorType::GRADIENT) {
        m_gradientRender = LayerGradient::create();
        if (!m_gradientRender)
            return;
        m_gradientRender->setContentSize(size);
        m_gradientRender->setOpacity(m_colorOpacity);
        m_gradientRender->setStartColor(m_startColor);
        m_gradientRender->setEndColor(m_endColor);
        m_gradientRender->setVector(m_alongVector);
        addProtectedChild(m_gradientRender, kBackGroundColorZOrder, kBackGroundTag);
    }
}

void Layout::setBackGroundColorType(BackGroundColorType type)
{
    if (type == m_colorType)
        return;
    // Has to come before the new renderer is added: afterwards it would remove that one as well.
    removeColorRenderers();
    m_colorType = type;
    addColorRenderer();
}

void Layout::setBackGroundColor(const Color3B& color)
{
    m_color = color;
    if (m_colorRender)
        m_colorRender->setColor(color);
}

void Layout::setBackGroundColor(const Color3B& start, const Color3B& end)
{
    m_startColor = start;
    m_endColor = end;
    if (m_gradientRender) {
        m_gradientRender->setStartColor(start);
        m_gradientRender->setEndColor(end);
    }
}

void Layout::setBackGroundColorOpacity(uint8_t opacity)
{
    m_colorOpacity = opacity;
    if (m_colorRender)
        m_colorRender->setOpacity(opacity);
    if (m_gradientRender)
        m_gradientRender->setOpacity(opacity);
}

void Layout::setBackGroundColorVector(const Vec2& vector)
{
    m_alongVector = vector;
    if (m_gradientRender)
        m_gradientRender->setVector(vector);
}

void Layout::fitBackGroundImage()
{
    if (!m_backGroundImage)
        return;
    const Size& size = getContentSize();
    // The image is centred in both modes. In a 200 by 100 layout it sits at (100, 50), stretched
    // to 200 by 100 with nine-slice on, or at its texture size with it off.
    m_backGroundImage->setPosition(size.width / 2.0f, size.height / 2.0f);
    m_backGroundImage->setContentSize(m_backGroundScale9Enabled ? size : m_backGroundImageTextureSize);
}

void Layout::setBackGroundImage(const std::string& fileName, TextureResType kind)
{
    if (fileName.empty())
        return;
    // The sprite is created once and loaded again for later images, so its place among the
    // protected children does not change.
    if (!m_backGroundImage) {
        m_backGroundImage = Scale9Sprite::create();
        if (!m_backGroundImage)
            return;
        m_backGroundImage->setScale9Enabled(m_backGroundScale9Enabled);
        addProtectedChild(m_backGroundImage, kBackGroundImageZOrder, kBackGroundTag);
    }
    // Name and kind are remembered so that setBackGroundImageScale9Enabled can load the same image
    // again.
    m_backGroundImageFileName = fileName;
    m_bgImageTexType = kind;
    const bool loaded = kind == TextureResType::LOCAL ? m_backGroundImage->initWithFile(fileName)
                                                       : m_backGroundImage->initWithSpriteFrameName(fileName);
    // After a failed load the size is zero, so without nine-slice the sprite is fitted to nothing
    // rather than to the size of the previous image.
    m_backGroundImageTextureSize = loaded ? m_backGroundImage->getContentSize() : Size::ZERO;
    // Mode, insets, colour and opacity are applied from the stored fields after the load, which
    // also brings in values set before there was a sprite.
    m_backGroundImage->setScale9Enabled(m_backGroundScale9Enabled);
    if (m_backGroundScale9Enabled)
        m_backGroundImage->setCapInsets(m_backGroundImageCapInsets);
    m_backGroundImage->setColor(m_backGroundImageColor);
    m_backGroundImage->setOpacity(m_backGroundImageOpacity);
    fitBackGroundImage();
}

void Layout::setBackGroundImageScale9Enabled(bool enabled)
{
    if (enabled == m_backGroundScale9Enabled)
        return;
    m_backGroundScale9Enabled = enabled;
    if (!m_backGroundImageFileName.empty())
        setBackGroundImage(m_backGroundImageFileName, m_bgImageTexType);
    else if (m_backGroundImage)
        m_backGroundImage->setScale9Enabled(enabled);
    fitBackGroundImage();
    // Insets are passed to the sprite only while nine-slice is on, so those stored while it was
    // off are handed over now.
    setBackGroundImageCapInsets(m_backGroundImageCapInsets);
}

void Layout::setBackGroundImageCapInsets(const Rect& capInsets)
{
    m_backGroundImageCapInsets = capInsets;
    // With nine-slice off the value is just stored; it reaches the sprite when the mode is
    // switched on or an image is loaded.
    if (m_backGroundImage && m_backGroundScale9Enabled)
        m_backGroundImage->setCapInsets(capInsets);
}

void Layout::setBackGroundImageColor(const Color3B& color)
{
    m_backGroundImageColor = color;
    if (m_backGroundImage)
        m_backGroundImage->setColor(color);
}

void Layout::setBackGroundImageOpacity(uint8_t opacity)
{
    m_backGroundImageOpacity = opacity;
    if (m_backGroundImage)
        m_backGroundImage->setOpacity(opacity);
}

// --- life cycle and drawing ----------------------------------------------------

void Layout::onEnter()
{
    Widget::onEnter();
    // The base class does not know the stencil, so entering, leaving and the camera mask have to
    // be forwarded to it by hand.
    if (m_clippingStencil)
        m_clippingStencil->onEnter();
    // The layout may have come under another parent since it last ran, so both the arrangement and
    // the cached clipping rectangle are worked out again.
    m_doLayoutDirty = true;
    m_clippingRectDirty = true;
}

void Layout::onExit()
{
    Widget::onExit();
    if (m_clippingStencil)
        m_clippingStencil->onExit();
}

void Layout::setCameraMask(uint16_t mask, bool applyChildren)
{
    Widget::setCameraMask(mask, applyChildren);
    if (m_clippingStencil)
        m_clippingStencil->setCameraMask(mask, applyChildren);
}

// Whatever was derived from the content size is brought up to date here: the stencil shape, the
// background image and the colour renderer at once, the arrangement and the clipping rectangle on
// their next use.
void Layout::onSizeChanged()
{
    Widget::onSizeChanged();
    drawStencilShape();
    m_doLayoutDirty = true;
    m_clippingRectDirty = true;
    fitBackGroundImage();
    if (m_colorRender)
        m_colorRender->setContentSize(getContentSize());
    if (m_gradientRender)
        m_gradientRender->setContentSize(getContentSize());
}

void Layout::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    // A hidden layout returns before doLayout, so it keeps its dirty flag and is arranged on the
    // first visit after it is shown.
    if (!m_visible)
        return;
    adaptRenderers();
    doLayout();
    // The cached rectangle is in world coordinates, so a change above this node makes it stale. It
    // is only marked here; getClippingRect does the work when asked.
    if (m_clippingEnabled && (parentFlags & FLAGS_DIRTY_MASK))
        m_clippingRectDirty = true;
    // Both clipping paths end here: neither reaches a device, and the stencil
    // shape is left out so it cannot paint over what it should clip.
    Widget::visit(renderer, parentTransform, parentFlags);
}

// --- focus ---------------------------------------------------------------------

std::vector<Widget*> Layout::widgetChildren() const
{
    std::vector<Widget*> widgets;
    for (Node* child : m_children) {
        if (auto* widget = dynamic_cast<Widget*>(child))
            widgets.push_back(widget);
    }
    return widgets;
}

bool Layout::hasFocusEnabledChild() const
{
    for (Widget* widget : widgetChildren()) {
        if (widget->isFocusEnabled())
            return true;
    }
    return false;
}

int Layout::childIndexHolding(Widget* widget) const
{
    // Climbs from the widget to the direct child of this layout that contains it, so a button two
    // layouts down yields the index of the outer one. A null widget, or one outside this layout,
    // gives -1.
    Node* node = widget;
    while (node && node->getParent() != this)
        node = node->getParent();
    if (!node)
        return -1;
    const auto it = std::find(m_children.begin(), m_children.end(), node);
    return it == m_children.end() ? -1 : static_cast<int>(it - m_children.begin());
}

Size Layout::getLayoutAccumulatedSize() const
{
    Size size;
    int widgets = 0;
    for (Node* child : m_children) {
        if (auto* layout = dynamic_cast<const Layout*>(child)) {
            size = size + layout->getLayoutAccumulatedSize();
        } else if (auto* widget = dynamic_cast<Widget*>(child)) {
            ++widgets;
            const LayoutParameter* parameter = widget->getLayoutParameter();
            const Margin margin = parameter ? parameter->getMargin() : Margin{};
            // Half of both margins is added per axis: left 10 and right 10 widen the sum by 10.
            size = size + widget->getContentSize() +
                   Size((margin.left + margin.right) / 2.0f, (margin.top + margin.bottom) / 2.0f);
        }
    }
    // Across a row (or a column) the children sit side by side: their
    // average counts, not their sum.
    if (widgets > 0) {
        // Removing this share turns the sum into the average. Three 40 by 20 widgets in a row
        // without margins sum to 120 by 60; the share is 2/3, so the height drops by 40 and the
        // result is 120 by 20.
        const float share = static_cast<float>(widgets - 1) / static_cast<float>(widgets);
        if (m_layoutType == Type::HORIZONTAL)
            size.height -= size.height * share;
        else if (m_layoutType == Type::VERTICAL)
            size.width -= size.width * share;
    }
    return size;
}

// Searches depth first in child order. A layout with no widget inside is passed over rather than
// returned, and null means that there is none at any depth.
Widget* Layout::firstNonLayoutDescendant() const
{
    for (Node* child : m_children) {
        if (auto* layout = dynamic_cast<const Layout*>(child)) {
            if (Widget* found = layout->firstNonLayoutDescendant())
                return found;
        } else if (auto* widget = dynamic_cast<Widget*>(child)) {
            return widget;
        }
    }
    return nullptr;
}

float Layout::descendantDistance(const Vec2& reference, bool farthest) const
{
    // With nothing to focus below, this start value is returned unchanged. It cannot win the
    // strict comparison in findNearestChildIndex, so such a layout is not chosen by distance.
    float best = farthest ? -1.0f : FLT_MAX;
    for (Node* child : m_children) {
        auto* widget = dynamic_cast<Widget*>(child);
        if (!widget || !widget->isFocusEnabled())
            continue;
        const auto* layout = dynamic_cast<const Layout*>(widget);
        const float d = layout ? layout->descendantDistance(reference, farthest)
                               : distanceSquared(worldCentreOf(widget), reference);
        if (farthest ? d > best : d < best)
            best = d;
    }
    return best;
}

int Layout::findNearestChildIndex(Widget* focused, bool farthest)
{
    // Without a focused widget, or when it is this layout itself, there is nothing to measure from
    // and the first focus-enabled child is taken.
    const bool hasReference = focused && focused != this;
    const Vec2 reference = hasReference ? worldCentreOf(focused) : Vec2::ZERO;
    int best = -1;
    float bestDistance = farthest ? -1.0f : FLT_MAX;
    for (size_t i = 0; i < m_children.size(); ++i) {
        auto* widget = dynamic_cast<Widget*>(m_children[i]);
        if (!widget || !widget->isFocusEnabled())
            continue;
        if (!hasReference)
            return static_cast<int>(i);
        // A child layout counts with its nearest (farthest) descendant.
        const auto* layout = dynamic_cast<const Layout*>(widget);
        const float d = layout ? layout->descendantDistance(reference, farthest)
                               : distanceSquared(worldCentreOf(widget), reference);
        // The comparison is strict, so the earlier child wins a tie: for distances 900, 400 and
        // 400 the nearest rule gives index 1.
        if (farthest ? d > bestDistance : d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// True when the content lies on the side opposite to the movement, judged by its first widget.
// Moving left from x 50 into a row that starts at x 200 is a wrap-around, so focus should land on
// the far end, not the near one.
bool Layout::prefersFarthestChild(FocusDirection direction, Widget* focused) const
{
    Widget* first = firstNonLayoutDescendant();
    if (!focused || focused == this || !first)
        return false;
    const Vec2 f = worldCentreOf(focused);
    const Vec2 d = worldCentreOf(first);
    switch (direction) {
    case FocusDirection::LEFT: return f.x <= d.x;
    case FocusDirection::RIGHT: return f.x > d.x;
    case FocusDirection::UP: return d.y <= f.y;
    case FocusDirection::DOWN: return d.y >= f.y;
    }
    return false;
}

Widget* Layout::passFocusToChild(FocusDirection direction, Widget* current)
{
    if (!hasFocusEnabledChild())
        return this;
    Widget* focused = getCurrentFocusedWidget();
    const bool farthest = prefersFarthestChild(direction, focused);
    // Bound anew on each pass, because the rule depends on the direction and on where the focus is
    // now. Whatever the callback held before is replaced.
    onPassFocusToChild = [this, farthest](FocusDirection, Widget* reference) {
        return findNearestChildIndex(reference, farthest);
    };
    int index = onPassFocusToChild(direction, focused);
    const int count = static_cast<int>(m_children.size());
    // The callback gives -1 when no child could be measured; the scan below then starts at the
    // front.
    if (index < 0 || index >= count)
        index = 0;
    // The child at the index, or the next widget child after it (wrapping).
    Widget* chosen = nullptr;
    // With four children and index 2 the order is 2, 3, 0, 1. Plain nodes fail the cast and are
    // stepped over.
    for (int step = 0; step < count && !chosen; ++step)
        chosen = dynamic_cast<Widget*>(m_children[(index + step) % count]);
    if (!chosen)
        return this;
    if (auto* layout = dynamic_cast<Layout*>(chosen)) {
        // Tells the child layout that focus is coming in from outside, so its
        // findNextFocusedWidget goes inward instead of looking among siblings.
        layout->m_isFocusPassing = true;
        return layout->findNextFocusedWidget(direction, layout);
    }
    dispatchFocusEvent(current, chosen);
    return chosen;
}

// A container across the direction sets no condition. For the last button of a row that is the
// upper of two in a column, RIGHT gives true, while DOWN gives false because the row is not the
// column's last child.
bool Layout::isLastInEnclosingContainers(Widget* widget, FocusDirection direction) const
{
    // Walk up the enclosing layouts: the widget must be at the matching end
    // of every linear one.
    Node* node = widget;
    for (auto* layout = dynamic_cast<const Layout*>(widget ? widget->getParent() : nullptr); layout;
         node = const_cast<Layout*>(layout), layout = dynamic_cast<const Layout*>(layout->getParent())) {
        const auto& children = layout->getChildren();
        const auto it = std::find(children.begin(), children.end(), node);
        if (it == children.end())
            return false;
        const bool first = it == children.begin();
        const bool last = it + 1 == children.end();
        switch (layout->getLayoutType()) {
        case Type::HORIZONTAL:
            if (direction == FocusDirection::LEFT && !first)
                return false;
            if (direction == FocusDirection::RIGHT && !last)
                return false;
            break;
        case Type::VERTICAL:
            if (direction == FocusDirection::UP && !first)
                return false;
            if (direction == FocusDirection::DOWN && !last)
                return false;
            break;
        // Absolute and relative layouts have no end to be at, so the search is not stopped on
        // their account.
        default: return false;
        }
    }
    return true;
}

// Looks for a looping layout along the axis of the movement, starting with this one and ending at
// the first node that is not a layout. If there is one, being last in the containers does not stop
// the search.
bool Layout::isLoopCoveredByAncestor(FocusDirection direction) const
{
    const bool horizontal = direction == FocusDirection::LEFT || direction == FocusDirection::RIGHT;
    for (const Node* node = this; node; node = node->getParent()) {
        const auto* layout = dynamic_cast<const Layout*>(node);
        if (!layout)
            break;
        if (layout->isLoopFocus() && ((horizontal && layout->getLayoutType() == Type::HORIZONTAL) ||
                                      (!horizontal && layout->getLayoutType() == Type::VERTICAL)))
            return true;
    }
    return false;
}

Widget* Layout::moveFocusAmongChildren(FocusDirection direction, Widget* current, bool forward)
{
    const int count = static_cast<int>(m_children.size());
    // This is -1 when current is not below this layout; a forward move then starts at child 0.
    int index = childIndexHolding(current);
    auto stopResult = [&]() -> Widget* {
        // Handing back a container tells the caller that no widget inside took the focus;
        // otherwise the focus stays with the widget that has it.
        if (current && current->isLayoutContainer())
            return current;
        return getCurrentFocusedWidget();
    };
    // The child the search last passed over: the end-of-container test is
    // about it.
    Widget* probe = current;
    // Each child is looked at once at most, so a row of unfocusable children
    // (or a loop over them) ends.
    for (int step = 0; step <= count; ++step) {
        int next = forward ? index + 1 : index - 1;
        if (next < 0 || next >= count) {
            if (m_loopFocus) {
                // Ends the loop at once when no child can take focus; otherwise going forward from
                // the last child leads to 0, and backward from 0 to count - 1.
                if (!hasFocusEnabledChild())
                    return stopResult();
                next = forward ? 0 : count - 1;
            } else {
                if (isLastInEnclosingContainers(probe, direction) && !isLoopCoveredByAncestor(direction))
                    return stopResult();
                // This layout is passed as the current widget, so the search goes on from the
                // container and not from the widget inside it.
                return Widget::findNextFocusedWidget(direction, this);
            }
        }
        index = next;
        auto* widget = dynamic_cast<Widget*>(m_children[index]);
        // Unfocusable widgets count too. In a row of A and an unfocusable B, moving right from A
        // ends with B as the probe, which is the last child; testing A would say that the row goes
        // on.
        if (widget)
            probe = widget;
        if (!widget || !widget->isFocusEnabled())
            continue;
        if (auto* layout = dynamic_cast<Layout*>(widget)) {
            layout->m_isFocusPassing = true;
            return layout->findNextFocusedWidget(direction, layout);
        }
        dispatchFocusEvent(current, widget);
        return widget;
    }
    return stopResult();
}

// Works in two modes. A layout that is focused, or has been marked by m_isFocusPassing, takes the
// focus itself and sends it inward or up; otherwise the search moves on from current among the
// children along the layout's own axis.
Widget* Layout::findNextFocusedWidget(FocusDirection direction, Widget* current)
{
    if (m_isFocusPassing || isFocused()) {
        // Lives until the end of this block, so it also covers the nested calls into children and
        // back into the parent, where a repeat can turn up.
        FocusSearchScope scope(this);
        // Cleared before going further, so that the mark serves one search and a later one is not
        // mistaken for focus coming in.
        m_isFocusPassing = false;
        if (scope.isRepeat())
            return current;
        auto* parentLayout = dynamic_cast<Layout*>(m_parent);
        if (m_passFocusToChild) {
            Widget* result = passFocusToChild(direction, current);
            // A container as the result means that no widget inside took the focus, so the parent
            // goes on with this layout as the current one. Without a parent layout the result is
            // returned as it is.
            if (result && result->isLayoutContainer() && parentLayout) {
                parentLayout->m_isFocusPassing = true;
                return parentLayout->findNextFocusedWidget(direction, this);
            }
            return result;
        }
        if (parentLayout) {
            parentLayout->m_isFocusPassing = true;
            return parentLayout->findNextFocusedWidget(direction, this);
        }
        return this;
    }
    if (!current || !(current->isFocused() || current->isLayoutContainer()))
        return Widget::findNextFocusedWidget(direction, current);

    const bool horizontal = m_layoutType == Type::HORIZONTAL;
    const bool vertical = m_layoutType == Type::VERTICAL;
    // Child order runs left to right in a row and top to bottom in a column, so RIGHT and DOWN go
    // up the indices and LEFT and UP go down them.
    if (horizontal && (direction == FocusDirection::LEFT || direction == FocusDirection::RIGHT))
        return moveFocusAmongChildren(direction, current, direction == FocusDirection::RIGHT);
    if (vertical && (direction == FocusDirection::UP || direction == FocusDirection::DOWN))
        return moveFocusAmongChildren(direction, current, direction == FocusDirection::DOWN);
    // Reached for a direction across the axis and for absolute or relative layouts, where the
    // children offer no next one. Focus stays on current if the containers end here and no
    // ancestor loops.
    if (isLastInEnclosingContainers(current, direction) && !isLoopCoveredByAncestor(direction))
        return current;
    return Widget::findNextFocusedWidget(direction, current);
}

// --- cloning -------------------------------------------------------------------

Widget* Layout::createCloneInstance()
{
    return Layout::create();
}

void Layout::copyOwnProperties(Widget* model)
{
    auto* layout = dynamic_cast<Layout*>(model);
    if (!layout)
        return;
    // Set before the image, so that the image is loaded once in the right mode. A model without an
    // image has an empty name, which setBackGroundImage ignores.
    setBackGroundImageScale9Enabled(layout->m_backGroundScale9Enabled);
    setBackGroundImage(layout->m_backGroundImageFileName, layout->m_bgImageTexType);
    setBackGroundImageCapInsets(layout->m_backGroundImageCapInsets);
    setBackGroundColorType(layout->m_colorType);
    setBackGroundColor(layout->m_color);
    setBackGroundColor(layout->m_startColor, layout->m_endColor);
    setBackGroundColorOpacity(layout->m_colorOpacity);
    setBackGroundColorVector(layout->m_alongVector);
    setLayoutType(layout->m_layoutType);
    // The type may follow the flag, since setClippingType switches clipping off and on again
    // around the change and keeps it enabled.
    setClippingEnabled(layout->m_clippingEnabled);
    setClippingType(layout->m_clippingType);
    m_loopFocus = layout->m_loopFocus;
    m_passFocusToChild = layout->m_passFocusToChild;
    m_isInterceptTouch = layout->m_isInterceptTouch;
}

}  // namespace engine2d::ui
