/*
 * Declares a node that keeps its own texture, rect, blend pair and quad, and can hand its drawing
 * over to a SpriteBatchNode. The texture, frame and centre setters describe what part of the
 * picture is shown, while m_renderMode records which geometry form applies. In batch mode the link
 * is driven from outside: the batch node sets itself through setBatchNode, passes the sprite's
 * quad to its atlas, and records the slot through setAtlasIndex. From then on m_atlasIndex ties
 * this sprite to one quad in the atlas, so the index and the atlas contents have to change
 * together.
 */
#pragma once
// The engine's textured node: a rectangle of a texture placed in the node's
// space, drawn as one quad, a polygon, a nine-part (slice-9) grid, or, under
// a SpriteBatchNode, as a quad in the batch's atlas. The game picture itself
// is a sprite. Main thread only.
#include "engine/2d/SpriteGeometry.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/2d/TexturedQuad.h"
#include "engine/renderer/TrianglesCommand.h"
#include "engine/scene/Node.h"

#include <memory>
#include <string>

namespace engine2d {

// Used here as pointers alone, so forward declarations are enough; code that calls into these
// classes must include their own headers.
class SpriteBatchNode;
class SpriteFrame;
class Texture2D;
class TextureAtlas;

class Sprite : public Node, public TextureProtocol {
public:
    // A sprite is in one mode at a time, held in m_renderMode and starting as QUAD.
    enum class RenderMode : int32_t { QUAD = 0, POLYGON = 1, SLICE9 = 2, QUAD_BATCHNODE = 3 };
    // Two cuts along each axis give four grid lines each way, so 4 x 4 = 16 corners, shared
    // between neighbouring cells.
    static constexpr int kSlice9Vertices = 16;
    // Nine cells of two triangles with three indices each: 9 x 2 x 3 = 54. The indices refer to
    // the 16 shared corners, so the two constants must change together.
    static constexpr int kSlice9Indices = 54;

    static Sprite* create();
    static Sprite* createWithFile(const std::string& fileName);
    static Sprite* createWithTexture(Texture2D* texture);
    static Sprite* createWithTextureRect(Texture2D* texture, const Rect& rect, bool rotated = false);
    static Sprite* createWithSpriteFrame(SpriteFrame* frame);

    ~Sprite() override;

    // ---- initialisers ----
    bool init() override;
    virtual bool initWithTexture(Texture2D* texture);
    virtual bool initWithTexture(Texture2D* texture, const Rect& rect);
    virtual bool initWithTexture(Texture2D* texture, const Rect& rect, bool rotated);
    virtual bool initWithPolygon(const SpriteGeometry& geometry);
    virtual bool initWithSpriteFrame(SpriteFrame* frame);
    virtual bool initWithSpriteFrameName(const std::string& name);
    virtual bool initWithFile(const std::string& fileName);
    virtual bool initWithFile(const std::string& fileName, const Rect& rect);

    // ---- texture and rect ----
    // Resets the program state every call; null becomes the white texture.
    void setTexture(Texture2D* texture) override;
    virtual void setTexture(const std::string& fileName);
    Texture2D* getTexture() const override { return m_texture; }
    virtual void setTextureRect(const Rect& rect);
    virtual void setTextureRect(const Rect& rect, bool rotated, const Size& untrimmedSize);
    // Stores the rect and nothing else; m_quad keeps its earlier coordinates until they are set
    // again. Being virtual, it lets a subclass adjust the rect before it is stored.
    virtual void setVertexRect(const Rect& rect) { m_rect = rect; }
    const Rect& getTextureRect() const { return m_rect; }
    bool isTextureRectRotated() const { return m_rectRotated; }
    void setBlendFunc(const BlendFunc& blendFunc) override { m_blendFunc = blendFunc; }
    const BlendFunc& getBlendFunc() const override { return m_blendFunc; }

    // ---- slice-9 centre ----
    // Ignored in polygon and batch modes; setCenterRect also while the
    // untrimmed size or the texture rect's size is zero.
    virtual void setCenterRectNormalized(const Rect& rect);
    virtual Rect getCenterRectNormalized() const;
    virtual void setCenterRect(const Rect& rectInPoints);
    virtual Rect getCenterRect() const;
    void setStretchEnabled(bool enabled);
    bool isStretchEnabled() const { return m_stretchEnabled; }

    // ---- frames ----
    // A null frame, or a name the caches lack, leaves the sprite unchanged.
    virtual void setSpriteFrame(SpriteFrame* frame);
    virtual void setSpriteFrame(const std::string& name);
    // Goes through the virtual setSpriteFrame, so a subclass that overrides that one changes both.
    virtual void setDisplayFrame(SpriteFrame* frame) { setSpriteFrame(frame); }
    virtual bool isFrameDisplayed(SpriteFrame* frame) const;
    // The stored frame, or a new autoreleased one describing the sprite.
    virtual SpriteFrame* getSpriteFrame() const;
    virtual SpriteFrame* getDisplayFrame() const { return getSpriteFrame(); }
    virtual void setDisplayFrameWithAnimationName(const std::string& name, long index);

    // ---- batch mode ----
    virtual SpriteBatchNode* getBatchNode() const { return m_batchNode; }
    // SpriteBatchNode passes itself when it takes the sprite in and null when it lets go. It reads
    // the atlas index before the null call and assigns a new index after the non-null one; keep
    // that order when adding callers.
    virtual void setBatchNode(SpriteBatchNode* batchNode);
    virtual bool isDirty() const { return m_dirty; }
    virtual void setDirty(bool dirty) { m_dirty = dirty; }
    virtual void setDirtyRecursively(bool value);
    virtual void setReorderChildDirtyRecursively();
    int getAtlasIndex() const { return m_atlasIndex; }
    // Records the slot without moving any quad. The caller must move the quad in the atlas as
    // well, as SpriteBatchNode::swap does, or the sprite would refer to another sprite's quad.
    void setAtlasIndex(int index) { m_atlasIndex = index; }
    TextureAtlas* getTextureAtlas() const { return m_textureAtlas; }
    void setTextureAtlas(TextureAtlas* atlas) { m_textureAtlas = atlas; }
    bool isHiddenByAncestor() const { return m_shouldBeHidden; }
    const Mat4& getTransformToBatch() const { return m_transformToBatch; }

    // ---- geometry ----
    virtual void setTextureCoords(const Rect& rect, TexturedQuad* outQuad);
    // Writes into the sprite's own quad. The two-argument form is virtual, so an override of it
    // also takes effect here.
    virtual void setTextureCoords(const Rect& rect) { setTextureCoords(rect, &m_quad); }
    virtual void setVertexCoords(const Rect& rect, TexturedQuad* outQuad);
    virtual void updateBlendFunc();
    // A reference to the live member, not a snapshot: later coordinate changes show through it.
    // SpriteBatchNode passes its address to the atlas when inserting.
    const TexturedQuad& getQuad() const { return m_quad; }
    const SpriteGeometry& getPolygonInfo() const { return m_polyInfo; }
    RenderMode getRenderMode() const { return m_renderMode; }
    const Vec2& getStretchFactor() const { return m_strechFactor; }
    const Vec2& getOffsetPosition() const { return m_offsetPosition; }
    const Size& getUntrimmedSize() const { return m_originalContentSize; }
    void setFlippedX(bool flipped);
    bool isFlippedX() const { return m_flippedX; }
    const std::string& getResourceName() const { return m_fileName; }
    int getResourceType() const { return m_fileType; }

    // ---- Node ----
    std::string getDescription() const override;
    void setScaleX(float scaleX) override;
    void setScaleY(float scaleY) override;
    void setScale(float scaleX, float scaleY) override;
    void setScale(float scale) override;
    void setPosition(float x, float y) override;
    void setPosition(const Vec2& position) override;
    void setPositionZ(float z) override;
    void setSkewX(float skewX) override;
    void setSkewY(float skewY) override;
    void setAnchorPoint(const Vec2& anchor) override;
    void setContentSize(const Size& size) override;
    void setVisible(bool visible) override;
    void setRotation(float degrees) override;
    void setRotationSkewX(float degrees) override;
    void setRotationSkewY(float degrees) override;
    // Plain forward to Node; the sprite adds no step of its own here.
    void setIgnoreAnchorPointForPosition(bool ignore) override { Node::setIgnoreAnchorPointForPosition(ignore); }
    using Node::addChild;
    // In batch mode only sprites are taken (false for any other node).
    bool addChild(Node* child, int localZOrder, int tag) override;
    bool addChild(Node* child, int localZOrder, const std::string& name) override;
    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildrenWithCleanup(bool cleanup) override;
    void reorderChild(Node* child, int localZOrder) override;
    void sortAllChildren() override;
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
    void updateTransform() override;
    void setOpacityModifyRGB(bool modify) override;
    bool isOpacityModifyRGB() const override { return m_opacityModifyRGB; }
    void updateColor() override;

    using Node::draw;

protected:
    // Protected, so outside code obtains sprites through the static create functions, while
    // subclasses can still construct themselves.
    Sprite();

    void updateStretchFactor();
    void updatePoly();
    void createSlice9Arrays();
    void freeSlice9Arrays();
    void markBatchDirty();

    TextureAtlas* m_textureAtlas = nullptr;   // the batch node's, not owned
    // -1 means no slot. SpriteBatchNode relies on a negative value being refused, both when it
    // removes a quad and when it swaps two.
    int m_atlasIndex = -1;
    SpriteBatchNode* m_batchNode = nullptr;    // not owned
    bool m_dirty = false;
    bool m_recursiveDirty = false;
    bool m_shouldBeHidden = false;
    Mat4 m_transformToBatch;
    // The same pair SpriteBatchNode picks for a texture without premultiplied alpha.
    BlendFunc m_blendFunc{770, 771};
    Texture2D* m_texture = nullptr;            // retained
    SpriteFrame* m_spriteFrame = nullptr;      // retained
    TrianglesCommand m_trianglesCommand;
    Rect m_rect;
    bool m_rectRotated = false;
    // The default spans the full width and height, so the centre cell is the whole picture and no
    // border is left around it.
    Rect m_centerRectNormalized{0, 0, 1, 1};   // y measured from the bottom
    RenderMode m_renderMode = RenderMode::QUAD;
    // Starts at 1 on both axes, meaning no stretch.
    Vec2 m_strechFactor{1, 1};
    Size m_originalContentSize;
    Vec2 m_offsetPosition;
    Vec2 m_unflippedOffsetPositionFromCenter;
    // The sprite's own quad, separate from the one the atlas holds at m_atlasIndex in batch mode.
    TexturedQuad m_quad;
    std::unique_ptr<TexturedVertex[]> m_trianglesVertex;   // slice-9 grid
    // 16-bit indices are ample, as the grid's highest vertex index is 15. Both arrays are null
    // until allocated and are freed with the sprite by unique_ptr.
    std::unique_ptr<uint16_t[]> m_trianglesIndex;          // slice-9 indices
    SpriteGeometry m_polyInfo;
    bool m_opacityModifyRGB = false;
    bool m_flippedX = false;
    std::string m_fileName;
    int m_fileType = 0;
    bool m_stretchEnabled = true;
};

} // namespace engine2d
