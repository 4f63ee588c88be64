#pragma once
// The container widget: an optional colour, gradient or nine-slice
// background, clipping of its children to its rectangle, arrangement of its
// widget children in a column, a row or relative to one another, and
// keyboard-style focus passed among them. Main thread only.
//
// Clipping: the stencil and scissor paths of the graphics library reach no
// device here, so clipping changes no pixel. The stencil shape is kept for
// its bookkeeping but never drawn: drawn, it would paint an opaque green
// rectangle under the children. Touches are clipped (the widgets' hit test
// asks the clipping ancestors).
#include <functional>
#include <string>
#include <vector>

#include "engine/base/Color.h"
#include "engine/base/Rect.h"
#include "engine/ui/LayoutManager.h"
#include "engine/ui/Widget.h"

namespace engine2d {
class DrawNode;
class LayerColor;
class LayerGradient;
}  // namespace engine2d

namespace engine2d::ui {

class Scale9Sprite;

class Layout : public Widget, public LayoutProtocol {
public:
    enum class Type : int { ABSOLUTE = 0, VERTICAL = 1, HORIZONTAL = 2, RELATIVE = 3 };
    enum class ClippingType : int { STENCIL = 0, SCISSOR = 1 };
    enum class BackGroundColorType : int { NONE = 0, SOLID = 1, GRADIENT = 2 };

    static Layout* create();
    ~Layout() override;

    bool init() override;
    std::string getDescription() const override;

    // --- children ----------------------------------------------------------
    using Widget::addChild;
    bool addChild(Node* child, int localZOrder, const std::string& name) override;
    bool addChild(Node* child, int localZOrder, int tag) override;
    bool addChild(Node* child, int localZOrder) override;
    bool addChild(Node* child) override;
    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildrenWithCleanup(bool cleanup) override;
    void setGlobalZOrder(float globalZOrder) override;

    // --- arrangement -------------------------------------------------------
    virtual void setLayoutType(Type type);
    virtual Type getLayoutType() const { return m_layoutType; }
    virtual void forceDoLayout();
    virtual void requestDoLayout() { m_doLayoutDirty = true; }
    bool isLayoutDirty() const { return m_doLayoutDirty; }
    LayoutManager* createLayoutManager() override;
    Size getLayoutContentSize() const override { return getContentSize(); }
    const std::vector<Node*>& getLayoutElements() const override { return getChildren(); }
    void doLayout() override;

    // --- clipping ----------------------------------------------------------
    virtual void setClippingEnabled(bool enabled);
    virtual bool isClippingEnabled() const { return m_clippingEnabled; }
    void setClippingType(ClippingType type);
    ClippingType getClippingType() const { return m_clippingType; }
    // The world-space rectangle the children are clipped to, cut by the
    // nearest clipping layout ancestor's.
    const Rect& getClippingRect();
    // The stencil shape while stencil clipping is on (never drawn), else null.
    DrawNode* getClippingStencil() const { return m_clippingStencil; }

    // --- background --------------------------------------------------------
    void setBackGroundColorType(BackGroundColorType type);
    BackGroundColorType getBackGroundColorType() const { return m_colorType; }
    void setBackGroundColor(const Color3B& color);
    const Color3B& getBackGroundColor() const { return m_color; }
    void setBackGroundColor(const Color3B& start, const Color3B& end);
    const Color3B& getBackGroundStartColor() const { return m_startColor; }
    const Color3B& getBackGroundEndColor() const { return m_endColor; }
    void setBackGroundColorOpacity(uint8_t opacity);
    uint8_t getBackGroundColorOpacity() const { return m_colorOpacity; }
    void setBackGroundColorVector(const Vec2& vector);
    const Vec2& getBackGroundColorVector() const { return m_alongVector; }
    // Ignored for an empty name.
    void setBackGroundImage(const std::string& fileName, TextureResType kind = TextureResType::LOCAL);
    const std::string& getBackGroundImageName() const { return m_backGroundImageFileName; }
    void setBackGroundImageScale9Enabled(bool enabled);
    bool isBackGroundImageScale9Enabled() const { return m_backGroundScale9Enabled; }
    void setBackGroundImageCapInsets(const Rect& capInsets);
    const Rect& getBackGroundImageCapInsets() const { return m_backGroundImageCapInsets; }
    void setBackGroundImageColor(const Color3B& color);
    void setBackGroundImageOpacity(uint8_t opacity);
    const Size& getBackGroundImageTextureSize() const { return m_backGroundImageTextureSize; }
    Scale9Sprite* getBackGroundImage() const { return m_backGroundImage; }
    Node* getColorRenderer() const;

    // --- focus -------------------------------------------------------------
    void setLoopFocus(bool loop) { m_loopFocus = loop; }
    bool isLoopFocus() const { return m_loopFocus; }
    void setPassFocusToChild(bool pass) { m_passFocusToChild = pass; }
    bool isPassFocusToChild() const { return m_passFocusToChild; }
    Widget* findNextFocusedWidget(FocusDirection direction, Widget* current) override;
    // The size the children take up, for the layout's centre in focus
    // searches: their sizes with half their margins, averaged across a row
    // or column.
    Size getLayoutAccumulatedSize() const;
    // Picks the index of the child that focus entering the layout goes to;
    // the search binds the nearest or the farthest rule here.
    std::function<int(FocusDirection, Widget*)> onPassFocusToChild;

    bool isLayoutContainer() const override { return true; }
    bool clipsChildTouches() const override { return m_clippingEnabled; }

    void onEnter() override;
    void onExit() override;
    void setCameraMask(uint16_t mask, bool applyChildren = true) override;
    using Widget::visit;
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;

protected:
    Layout();

    void onSizeChanged() override;
    Widget* createCloneInstance() override;
    void copyOwnProperties(Widget* model) override;

    // Gives a widget child the parameter its layout type needs, when it lacks it.
    void supplyLayoutParameter(Widget* child);
    void addColorRenderer();
    void removeColorRenderers();
    void drawStencilShape();
    void fitBackGroundImage();

    // Focus helpers.
    Widget* passFocusToChild(FocusDirection direction, Widget* current);
    Widget* moveFocusAmongChildren(FocusDirection direction, Widget* current, bool forward);
    int childIndexHolding(Widget* widget) const;
    std::vector<Widget*> widgetChildren() const;
    bool hasFocusEnabledChild() const;
    // The index of the focus-enabled child nearest (or farthest from) the
    // focused widget; the first one without a focused widget.
    int findNearestChildIndex(Widget* focused, bool farthest);
    bool prefersFarthestChild(FocusDirection direction, Widget* focused) const;
    float descendantDistance(const Vec2& reference, bool farthest) const;
    Widget* firstNonLayoutDescendant() const;
    static Vec2 worldCentreOf(Widget* widget);
    bool isLastInEnclosingContainers(Widget* widget, FocusDirection direction) const;
    bool isLoopCoveredByAncestor(FocusDirection direction) const;

    bool m_backGroundScale9Enabled = false;
    Scale9Sprite* m_backGroundImage = nullptr;  // protected child
    std::string m_backGroundImageFileName;
    Rect m_backGroundImageCapInsets;
    BackGroundColorType m_colorType = BackGroundColorType::NONE;
    TextureResType m_bgImageTexType = TextureResType::LOCAL;
    Size m_backGroundImageTextureSize;
    Color3B m_backGroundImageColor = Color3B::WHITE;
    uint8_t m_backGroundImageOpacity = 255;
    LayerColor* m_colorRender = nullptr;        // protected child
    LayerGradient* m_gradientRender = nullptr;  // protected child
    Color3B m_color = Color3B::WHITE;
    Color3B m_startColor = Color3B::WHITE;
    Color3B m_endColor = Color3B::WHITE;
    Vec2 m_alongVector{0.0f, -1.0f};
    uint8_t m_colorOpacity = 255;
    bool m_clippingEnabled = false;
    Type m_layoutType = Type::ABSOLUTE;
    ClippingType m_clippingType = ClippingType::STENCIL;
    DrawNode* m_clippingStencil = nullptr;  // retained, never drawn
    Rect m_clippingRect;
    Layout* m_clippingParent = nullptr;  // not owned
    bool m_clippingRectDirty = true;
    bool m_doLayoutDirty = true;
    bool m_isInterceptTouch = false;
    bool m_loopFocus = false;
    bool m_passFocusToChild = true;
    bool m_isFocusPassing = false;
};

}  // namespace engine2d::ui
