#pragma once
// A node that draws every sprite below it from one texture atlas in one batch
// command. The atlas order is kept equal to the subtree's drawing order:
// descendant k has atlas index k. Only sprites can be its children.
// Main thread only.
#include "engine/2d/TextureProtocol.h"
#include "engine/renderer/BatchCommand.h"
#include "engine/scene/Node.h"

#include <vector>

namespace engine2d {

class GLProgramState;
class Sprite;
class Texture2D;
class TextureAtlas;

class SpriteBatchNode : public Node, public TextureProtocol {
public:
    static constexpr int kDefaultCapacity = 29;

    // Null for a null texture.
    static SpriteBatchNode* create(Texture2D* texture, int capacity = kDefaultCapacity);
    ~SpriteBatchNode() override;

    bool init() override;
    bool initWithTexture(Texture2D* texture, int capacity = kDefaultCapacity);
    std::string getDescription() const override;

    using Node::addChild;
    // Only sprites are taken (false for any other node).
    bool addChild(Node* child, int localZOrder, int tag) override;
    bool addChild(Node* child, int localZOrder, const std::string& name) override;
    void removeChild(Node* child, bool cleanup = true) override;
    void removeAllChildrenWithCleanup(bool cleanup) override;
    void reorderChild(Node* child, int localZOrder) override;
    void sortAllChildren() override;
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
    using Node::draw;
    using Node::visit;

    // Puts the sprite and its subtree at the end of the drawing order. False
    // when the atlas cannot hold it (the sprite is then left out of the batch).
    bool appendChild(Sprite* sprite);
    // Places a sprite's quad at an index without making it a descendant
    // (labels place letters this way). False for an index outside
    // 0 .. min(total quads, TextureAtlas::kMaxQuads - 1) or when the atlas
    // cannot grow.
    bool insertQuadFromSprite(Sprite* sprite, int index);
    void removeSpriteFromAtlas(Sprite* sprite);
    void reserveCapacity(int capacity);
    bool increaseAtlasCapacity();
    void setChildrenNeedSort(bool need) { m_reorderChildDirty = need; }

    TextureAtlas* getTextureAtlas() const { return m_textureAtlas; }
    const std::vector<Sprite*>& getDescendants() const { return m_descendants; }
    void setTexture(Texture2D* texture) override;
    Texture2D* getTexture() const override;
    void setBlendFunc(const BlendFunc& blendFunc) override { m_blendFunc = blendFunc; }
    const BlendFunc& getBlendFunc() const override { return m_blendFunc; }
    void updateBlendFunc();
    GLProgramState* getGLProgramState() const { return m_programState; }
    void setOpacityModifyRGB(bool modify) override { m_opacityModifyRGB = modify; }
    bool isOpacityModifyRGB() const override { return m_opacityModifyRGB; }

protected:
    SpriteBatchNode() = default;

    void updateAtlasIndex(Sprite* sprite, int* currentIndex);
    void placeAt(Sprite* sprite, int* currentIndex);
    void swap(int oldIndex, int newIndex);

    TextureAtlas* m_textureAtlas = nullptr; // one reference owned
    BlendFunc m_blendFunc{770, 771};
    BatchCommand m_batchCommand;
    std::vector<Sprite*> m_descendants;     // not owned, in atlas order
    GLProgramState* m_programState = nullptr;
    bool m_opacityModifyRGB = false;
};

} // namespace engine2d
