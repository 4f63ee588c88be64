/*
 * Draws many sprites that share one texture with a single batch command, by keeping their quads
 * side by side in one TextureAtlas. Adding a child appends it and its sprite descendants to the
 * end of the atlas and of m_descendants; removal closes the gap and shifts later indices down.
 * Appending, swapping and removing all keep position i in m_descendants and quad i in the atlas on
 * the same sprite. Drawing order is settled later: visit calls sortAllChildren, which renumbers
 * the quads by z-order if something changed, and then draw updates the children and queues the
 * command.
 */
#include "engine/2d/SpriteBatchNode.h"

#include "engine/2d/Sprite.h"
#include "engine/2d/TextureAtlas.h"
#include "engine/image/Texture2D.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace engine2d {

// Returns an autoreleased node, so a caller that wants to keep it must retain it. Null comes back
// if allocation or initialisation fails; deleting a null pointer is harmless, which lets both
// failures share one exit.
SpriteBatchNode* SpriteBatchNode::create(Texture2D* texture, int capacity)
{
    auto* node = new (std::nothrow) SpriteBatchNode();
    if (node && node->initWithTexture(texture, capacity)) {
        node->autorelease();
        return node;
    }
    delete node;
    return nullptr;
}

SpriteBatchNode::~SpriteBatchNode()
{
    // Sprites that outlive the batch must not keep pointing at its atlas.
    for (Sprite* sprite : m_descendants)
        sprite->setBatchNode(nullptr);
    // Balances the reference held since the atlas was created in initWithTexture.
    if (m_textureAtlas)
        m_textureAtlas->release();
}

bool SpriteBatchNode::init()
{
    auto* texture = new (std::nothrow) Texture2D();
    if (!texture)
        return false;
    texture->autorelease();
    // Capacity 0 is below 1, so initWithTexture substitutes kDefaultCapacity.
    return initWithTexture(texture, 0);
}

// Needs a texture and fails on null. The requested capacity is forced into the range from 1 to
// kMaxQuads, with anything below 1 replaced by the default.
bool SpriteBatchNode::initWithTexture(Texture2D* texture, int capacity)
{
    if (!texture)
        return false;
    m_blendFunc = texture->hasPremultipliedAlpha() ? BlendFunc{1, 771} : BlendFunc{770, 771};
    if (capacity < 1)
        capacity = kDefaultCapacity;
    capacity = std::min(capacity, TextureAtlas::kMaxQuads);
    auto* atlas = new (std::nothrow) TextureAtlas();
    if (!atlas)
        return false;
    atlas->initWithTexture(texture, capacity);
    // A failed allocation leaves an atlas with no arrays; the atlas keeps
    // the texture regardless so the node can still describe it.
    if (!atlas->getTexture())
        atlas->setTexture(texture);
    // The old atlas is released only once the new one exists, so a repeated initialisation that
    // fails to allocate keeps the previous atlas.
    if (m_textureAtlas)
        m_textureAtlas->release();
    m_textureAtlas = atlas;
    // Must follow the assignment of m_textureAtlas, because it reads the texture back through
    // getTexture.
    updateBlendFunc();
    m_children.reserve(static_cast<size_t>(capacity));
    m_descendants.reserve(static_cast<size_t>(capacity));
    m_programState =
        GLProgramState::getOrCreateForProgramNameAndTexture("ShaderPositionTextureColor", texture->getAlphaTexture());
    return true;
}

std::string SpriteBatchNode::getDescription() const
{
    // The longest int takes 11 characters, giving 37 in total plus the terminator, so 64 bytes
    // never truncate the text.
    char text[64];
    std::snprintf(text, sizeof text, "<SpriteBatchNode | tag = %d>", m_tag);
    return text;
}

void SpriteBatchNode::setTexture(Texture2D* texture)
{
    if (m_textureAtlas)
        m_textureAtlas->setTexture(texture);
    // Recomputes the blend pair from the new texture, which overwrites any pair chosen by hand
    // before.
    updateBlendFunc();
}

Texture2D* SpriteBatchNode::getTexture() const
{
    return m_textureAtlas ? m_textureAtlas->getTexture() : nullptr;
}

// Keeps the blend pair and the opacity flag in step: premultiplied alpha gives {1, 771} with the
// flag on, and anything else, including no texture, gives {770, 771} with it off.
void SpriteBatchNode::updateBlendFunc()
{
    Texture2D* texture = getTexture();
    if (texture && texture->hasPremultipliedAlpha()) {
        m_blendFunc = BlendFunc{1, 771};
        setOpacityModifyRGB(true);
    } else {
        m_blendFunc = BlendFunc{770, 771};
        setOpacityModifyRGB(false);
    }
}

// ---- children --------------------------------------------------------------

bool SpriteBatchNode::addChild(Node* child, int localZOrder, int tag)
{
    // The cast yields null for a null child as well as for a node that is not a sprite, so both
    // are turned away before Node sees them.
    auto* sprite = dynamic_cast<Sprite*>(child);
    if (!sprite || !Node::addChild(child, localZOrder, tag))
        return false;
    // The result is not passed on: true means the node accepted the child, even if the atlas had
    // no room for its quad.
    appendChild(sprite);
    return true;
}

bool SpriteBatchNode::addChild(Node* child, int localZOrder, const std::string& name)
{
    auto* sprite = dynamic_cast<Sprite*>(child);
    if (!sprite || !Node::addChild(child, localZOrder, name))
        return false;
    appendChild(sprite);
    return true;
}

// Grows by about a third, for example 30 to (30 * 4 + 4) / 3 = 41. The added 4 guarantees at least
// one new slot even for tiny sizes (0 to 1, 1 to 2), so loops that call this make progress.
// Returns false at kMaxQuads or when resizing fails.
bool SpriteBatchNode::increaseAtlasCapacity()
{
    if (!m_textureAtlas)
        return false;
    const int capacity = m_textureAtlas->getCapacity();
    if (capacity >= TextureAtlas::kMaxQuads)
        return false;
    const int grown = std::min(TextureAtlas::kMaxQuads, (capacity * 4 + 4) / 3);
    return m_textureAtlas->resizeCapacity(grown);
}

// Grows only; a request at or below the current capacity does nothing, and a larger one is capped
// at kMaxQuads.
void SpriteBatchNode::reserveCapacity(int capacity)
{
    if (m_textureAtlas && m_textureAtlas->getCapacity() < capacity)
        m_textureAtlas->resizeCapacity(std::min(capacity, TextureAtlas::kMaxQuads));
}

// Adds the sprite at the end, then its sprite children depth first, each behind its parent. The
// order is provisional, which is why the reorder flag is set: the next sortAllChildren puts the
// quads in z-order. If the sprite itself finds no room, its children are not tried.
bool SpriteBatchNode::appendChild(Sprite* sprite)
{
    if (!sprite || !m_textureAtlas)
        return false;
    m_reorderChildDirty = true;
    sprite->setBatchNode(this);
    sprite->setDirty(true);
    if (m_textureAtlas->getTotalQuads() >= m_textureAtlas->getCapacity() && !increaseAtlasCapacity()) {
        // No room (the cap, or memory): the sprite stays out of the batch
        // rather than writing past the atlas.
        sprite->setBatchNode(nullptr);
        return false;
    }
    const int index = static_cast<int>(m_descendants.size());
    if (!m_textureAtlas->insertQuad(&sprite->getQuad(), index)) {
        sprite->setBatchNode(nullptr);
        return false;
    }
    m_descendants.push_back(sprite);
    sprite->setAtlasIndex(index);
    bool all = true;
    for (Node* child : sprite->getChildren())
        if (auto* childSprite = dynamic_cast<Sprite*>(child))
            all = appendChild(childSprite) && all;
    return all;
}

// Puts the quad at a chosen index instead of the end. It returns false for a null sprite, a
// missing atlas, an index outside 0 to kMaxQuads - 1, or an index that would leave a gap.
bool SpriteBatchNode::insertQuadFromSprite(Sprite* sprite, int index)
{
    if (!sprite || !m_textureAtlas || index < 0 || index >= TextureAtlas::kMaxQuads)
        return false;
    // Two needs are covered: the index has to lie within capacity, and one slot has to be free for
    // the extra quad.
    while (index >= m_textureAtlas->getCapacity() ||
           m_textureAtlas->getTotalQuads() >= m_textureAtlas->getCapacity())
        if (!increaseAtlasCapacity())
            return false;
    // Index equal to the total appends; anything higher would leave unfilled quads in between.
    if (index > m_textureAtlas->getTotalQuads())
        return false;
    sprite->setBatchNode(this);
    sprite->setAtlasIndex(index);
    m_textureAtlas->insertQuad(&sprite->getQuad(), index);
    // Marked dirty first, so the flag is already set when updateTransform runs.
    sprite->setDirty(true);
    sprite->updateTransform();
    return true;
}

// Takes out the sprite and then its sprite children, one quad at a time. The atlas index is read
// before setBatchNode(nullptr) detaches the sprite.
void SpriteBatchNode::removeSpriteFromAtlas(Sprite* sprite)
{
    if (!sprite)
        return;
    if (m_textureAtlas)
        m_textureAtlas->removeQuadAt(sprite->getAtlasIndex()); // refused for -1
    sprite->setBatchNode(nullptr);
    auto it = std::find(m_descendants.begin(), m_descendants.end(), sprite);
    if (it != m_descendants.end()) {
        // Later sprites move down one place to match the closed gap. With A, B, C, D at 0 to 3,
        // removing B gives C index 1 and D index 2. If C is B's child, the recursion below then
        // removes C at its corrected index 1 and D ends at 1.
        for (auto later = it + 1; later != m_descendants.end(); ++later)
            (*later)->setAtlasIndex((*later)->getAtlasIndex() - 1);
        m_descendants.erase(it);
    }
    for (Node* child : sprite->getChildren())
        if (auto* childSprite = dynamic_cast<Sprite*>(child))
            removeSpriteFromAtlas(childSprite);
}

void SpriteBatchNode::removeChild(Node* child, bool cleanup)
{
    // A node that belongs to another parent is ignored, so its atlas index is never applied to
    // this atlas.
    if (!child || child->getParent() != this)
        return;
    // Done before Node::removeChild, while the child is still held; afterwards the pointer may no
    // longer be valid.
    if (auto* sprite = dynamic_cast<Sprite*>(child))
        removeSpriteFromAtlas(sprite);
    Node::removeChild(child, cleanup);
}

void SpriteBatchNode::removeAllChildrenWithCleanup(bool cleanup)
{
    // Detaches every descendant first, because Node's removal may destroy sprites that
    // m_descendants points to without owning.
    for (Sprite* sprite : m_descendants)
        sprite->setBatchNode(nullptr);
    Node::removeAllChildrenWithCleanup(cleanup);
    m_descendants.clear();
    if (m_textureAtlas)
        m_textureAtlas->removeAllQuads();
}

void SpriteBatchNode::reorderChild(Node* child, int localZOrder)
{
    // An unchanged z-order returns early and so avoids a needless re-sort.
    if (!child || child->getLocalZOrder() == localZOrder)
        return;
    Node::reorderChild(child, localZOrder);
}

// ---- drawing order ---------------------------------------------------------

void SpriteBatchNode::sortAllChildren()
{
    if (!m_reorderChildDirty)
        return;
    Node::sortAllChildren();
    if (!m_children.empty()) {
        // Each child's own list must be in order before the renumbering below, since
        // updateAtlasIndex walks it and trusts negative z-orders to come first.
        for (Node* child : m_children)
            child->sortAllChildren();
        int index = 0;
        for (Node* child : m_children)
            if (auto* sprite = dynamic_cast<Sprite*>(child))
                updateAtlasIndex(sprite, &index);
    }
    m_reorderChildDirty = false;
}

// Gives the sprite the next slot and advances the counter. If the sprite was elsewhere, the
// occupant of that slot takes the sprite's old place: moving from 5 to 2 sends the sprite at 2 to
// 5.
void SpriteBatchNode::placeAt(Sprite* sprite, int* currentIndex)
{
    const int old = sprite->getAtlasIndex();
    sprite->setAtlasIndex(*currentIndex);
    if (old != *currentIndex)
        swap(old, *currentIndex);
    ++*currentIndex;
}

// Numbers a subtree in drawing order: children with negative z, the sprite itself, then the
// others. Starting at 4 with childless children at z -1, 0 and 2, the first child gets 4, the
// sprite 5, and the remaining two 6 and 7.
void SpriteBatchNode::updateAtlasIndex(Sprite* sprite, int* currentIndex)
{
    const std::vector<Node*>& children = sprite->getChildren();
    if (children.empty()) {
        placeAt(sprite, currentIndex);
        return;
    }
    bool needNewIndex = true;
    // The list is sorted, so a first child at z 0 or above means none lies behind the sprite, and
    // the sprite goes first.
    if (children.front()->getLocalZOrder() >= 0) {
        placeAt(sprite, currentIndex);
        needNewIndex = false;
    }
    for (Node* child : children) {
        auto* childSprite = dynamic_cast<Sprite*>(child);
        if (!childSprite)
            continue;
        if (needNewIndex && child->getLocalZOrder() >= 0) {
            placeAt(sprite, currentIndex);
            needNewIndex = false;
        }
        updateAtlasIndex(childSprite, currentIndex);
    }
    // Reached with the flag still set when no sprite child had z 0 or above; the sprite then goes
    // last, in front of them all.
    if (needNewIndex)
        placeAt(sprite, currentIndex);
}

// Exchanges two quads along with their entries in m_descendants. It corrects the index of the
// displaced sprite only; placeAt has already set the other one.
void SpriteBatchNode::swap(int oldIndex, int newIndex)
{
    const int count = static_cast<int>(m_descendants.size());
    // Both places must be descendants' quads; anything else would move
    // memory outside the atlas.
    if (oldIndex < 0 || newIndex < 0 || oldIndex >= count || newIndex >= count || !m_textureAtlas ||
        newIndex >= m_textureAtlas->getTotalQuads() || oldIndex >= m_textureAtlas->getTotalQuads())
        return;
    TexturedQuad* quads = m_textureAtlas->getQuadsForUpdate();
    std::swap(quads[oldIndex], quads[newIndex]);
    // Has to come before the entries are exchanged: afterwards this position would hold the sprite
    // being placed, and it would get its old index back.
    m_descendants[static_cast<size_t>(newIndex)]->setAtlasIndex(oldIndex);
    std::swap(m_descendants[static_cast<size_t>(oldIndex)], m_descendants[static_cast<size_t>(newIndex)]);
}

// ---- drawing ---------------------------------------------------------------

void SpriteBatchNode::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (!m_visible)
        return;
    // Sorting comes before draw, so the quads are already in z-order when the command is queued.
    sortAllChildren();
    // Unlike a plain node this runs the same on frames that are not drawn.
    uint32_t flags = processParentFlags(parentTransform, parentFlags);
    // Leaves before the matrix push, so the stack stays balanced. The children are not visited one
    // by one; their quads go out with the batch in draw.
    if (!isVisitableByVisitingCamera())
        return;
    if (m_director) {
        m_director->pushMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
        m_director->loadMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW, m_modelViewTransform);
    }
    draw(renderer, m_modelViewTransform, flags);
    if (m_director)
        m_director->popMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW);
}

void SpriteBatchNode::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    // An empty atlas queues no command.
    if (!renderer || !m_textureAtlas || m_textureAtlas->getTotalQuads() == 0)
        return;
    // Children bring themselves up to date before the command that refers to the atlas is queued.
    for (Node* child : m_children)
        child->updateTransform();
    // The command is a member because the renderer receives its address; a local would be gone
    // once draw returns.
    m_batchCommand.init(m_globalZOrder, m_programState ? m_programState->getGLProgram() : nullptr, m_blendFunc,
                        m_textureAtlas, transform, flags);
    renderer->addCommand(&m_batchCommand);
}

} // namespace engine2d
