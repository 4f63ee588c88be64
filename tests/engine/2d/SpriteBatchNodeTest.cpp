/*
 * Checks that a batch keeps one atlas of quads in step with a tree of sprites: a sprite's atlas
 * index is the place of its quad, and the quads stand in drawing order. The tests change the tree
 * through addChild, removeChild or reorderChild, then sort or draw, and compare indices, quads and
 * the device's log of draw calls. A change in structure moves quads within the atlas, while a
 * dirty sprite has its quad rewritten when the batch is drawn. Sprites can also own a quad without
 * being descendants of the batch, as letters do, and then their links must be undone by hand.
 * Tests that draw finish with a render call, which carries out the queued commands.
 */
#include "engine/2d/SpriteBatchNode.h"

#include "engine/2d/Sprite.h"
#include "engine/2d/TextureAtlas.h"
#include "tests/engine/2d/SpriteTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>

using engine2d::Mat4;
using engine2d::Node;
using engine2d::Rect;
using engine2d::Sprite;
using engine2d::SpriteBatchNode;
using engine2d::Texture2D;
using engine2d::TextureAtlas;
using spritetest::makeTexture;

namespace {

using SpriteBatchNodeTest = spritetest::SpriteTest;

// The 4 x 4 size is what the expected positions below are counted from: anchored at its middle, a
// sprite at (10, 10) has its bottom-left corner at (8, 8).
Sprite* makeSprite(Texture2D* texture)
{
    return Sprite::createWithTextureRect(texture, Rect(0, 0, 4, 4));
}

TEST_F(SpriteBatchNodeTest, DefaultCapacityGrowsByAboutAThird)
{
    Texture2D* texture = makeTexture(8, 8);
    // A capacity of 0 asks for the default, 29.
    SpriteBatchNode* batch = SpriteBatchNode::create(texture, 0);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->getTextureAtlas()->getCapacity(), 29);
    // Exactly 29 sprites fill the atlas without growth; the next one forces it. The new capacity,
    // 40, equals (29 + 1) * 4 / 3.
    for (int i = 0; i < 29; ++i)
        batch->addChild(makeSprite(texture));
    EXPECT_EQ(batch->getTextureAtlas()->getCapacity(), 29);
    batch->addChild(makeSprite(texture));
    EXPECT_EQ(batch->getTextureAtlas()->getCapacity(), 40);
    EXPECT_EQ(batch->getTextureAtlas()->getTotalQuads(), 30);
    EXPECT_EQ(batch->getDescription(), "<SpriteBatchNode | tag = -1>");
    EXPECT_EQ(SpriteBatchNode::create(nullptr), nullptr);
}

TEST_F(SpriteBatchNodeTest, RemovingASpriteShiftsLaterIndicesDown)
{
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture);
    Sprite* s[4];
    for (Sprite*& sprite : s) {
        sprite = makeSprite(texture);
        batch->addChild(sprite);
    }
    // Closing the gap moves the quads of s[2] and s[3] down by one, and their stored indices must
    // move with them, or their next update would write into a neighbour's quad.
    batch->removeChild(s[1]);
    EXPECT_EQ(s[0]->getAtlasIndex(), 0);
    EXPECT_EQ(s[2]->getAtlasIndex(), 1);
    EXPECT_EQ(s[3]->getAtlasIndex(), 2);
    // The removed sprite gives up its index and its batch and draws as a plain quad again. It can
    // still be read here because the pool is not cleared within this test.
    EXPECT_EQ(s[1]->getAtlasIndex(), -1);
    EXPECT_EQ(s[1]->getBatchNode(), nullptr);
    EXPECT_EQ(s[1]->getRenderMode(), Sprite::RenderMode::QUAD);
    EXPECT_EQ(batch->getTextureAtlas()->getTotalQuads(), 3);
    // A sprite without a quad (index -1) removes nothing from the atlas.
    batch->removeSpriteFromAtlas(s[1]);
    EXPECT_EQ(batch->getTextureAtlas()->getTotalQuads(), 3);
}

TEST_F(SpriteBatchNodeTest, OnlySpritesJoinABatch)
{
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture);
    Sprite* sprite = makeSprite(texture);
    batch->addChild(sprite);
    // A refused child is reported by the return value, and neither the child list nor the atlas
    // may change.
    EXPECT_FALSE(batch->addChild(Node::create()));
    // The sprite takes on this restriction by being in a batch. Both overloads, by tag and by
    // name, have to enforce it.
    EXPECT_FALSE(sprite->addChild(Node::create(), 0, 1)) << "a batch sprite's children are drawn as sprites";
    EXPECT_FALSE(sprite->addChild(Node::create(), 0, std::string("n")));
    EXPECT_TRUE(batch->getChildren().size() == 1 && sprite->getChildren().empty());
    EXPECT_EQ(batch->getTextureAtlas()->getTotalQuads(), 1);
}

TEST_F(SpriteBatchNodeTest, ReorderingToTheSameZMarksNothing)
{
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture);
    Sprite* sprite = makeSprite(texture);
    batch->addChild(sprite, 2);
    // Sorting clears the mark left by addChild; without it the check after reorderChild could not
    // tell an old mark from a new one.
    batch->sortAllChildren();
    ASSERT_FALSE(batch->isReorderChildDirty());
    batch->reorderChild(sprite, 2);
    EXPECT_FALSE(batch->isReorderChildDirty());
    batch->reorderChild(sprite, 3);
    EXPECT_TRUE(batch->isReorderChildDirty());
}

TEST_F(SpriteBatchNodeTest, HiddenSpritesWriteZeroCornersForThemselvesAndTheirChildren)
{
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture);
    Sprite* parent = makeSprite(texture);
    Sprite* child = makeSprite(texture);
    batch->addChild(parent);
    parent->addChild(child);
    parent->setPosition(50, 60);
    auto* renderer = scenetest::director()->getRenderer();
    // The first draw gives the quads real positions, so that zeros after the second one prove they
    // were rewritten. The parent's quad starts at x 48 and the child, at its default position,
    // spans -2 to 2 from there, so its br.x is 50.
    batch->draw(renderer, Mat4::IDENTITY, 0);
    // The pointer stays usable across the second draw because no sprite is added in between and
    // the atlas does not grow.
    const engine2d::TexturedQuad* quads = batch->getTextureAtlas()->getQuads();
    EXPECT_NE(quads[child->getAtlasIndex()].br.x, 0);

    // Only the parent is hidden. The child's own visibility is untouched, so its zero corners must
    // come from its ancestor's state. Both quads keep their place in the atlas and merely collapse
    // to a point without area.
    parent->setVisible(false);
    batch->draw(renderer, Mat4::IDENTITY, 0);
    for (Sprite* s : {parent, child}) {
        const engine2d::TexturedQuad& q = quads[s->getAtlasIndex()];
        for (const engine2d::TexturedVertex* v : {&q.tl, &q.bl, &q.tr, &q.br})
            EXPECT_TRUE(v->x == 0 && v->y == 0 && v->z == 0);
        // The flag is set for the hidden sprite itself as well as for the child below it.
        EXPECT_TRUE(s->isHiddenByAncestor());
    }
    renderer->render();
}

TEST_F(SpriteBatchNodeTest, ChildSpritesArePlacedThroughTheirParentsTransform)
{
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture);
    Sprite* parent = makeSprite(texture);
    Sprite* child = makeSprite(texture);
    batch->addChild(parent);
    parent->addChild(child);
    parent->setPosition(100, 200); // anchor (0.5, 0.5): the 4 x 4 quad starts at 98, 198
    child->setPosition(10, 20);
    batch->draw(scenetest::director()->getRenderer(), Mat4::IDENTITY, 0);
    const engine2d::TexturedQuad& q = batch->getTextureAtlas()->getQuads()[child->getAtlasIndex()];
    // A child's position counts from the parent's bottom-left corner, not from its anchor: 98 + 10
    // = 108 is the child's middle, and half of its width, 2, to either side gives 106 and 110.
    EXPECT_FLOAT_EQ(q.bl.x, 98 + 8);
    EXPECT_FLOAT_EQ(q.bl.y, 198 + 18);
    EXPECT_FLOAT_EQ(q.tr.x, 98 + 12);
    EXPECT_FLOAT_EQ(q.tr.y, 198 + 22);
    scenetest::director()->getRenderer()->render();
}

TEST_F(SpriteBatchNodeTest, EmptyPlaceholderTextureGivesZeroCoordinates)
{
    SpriteBatchNode* batch = SpriteBatchNode::create(makeTexture(8, 8));
    // Replaces the batch's texture with one of zero size. Dividing the sprite's rect by that size
    // would give infinities or NaN, so the coordinates are expected to be 0 instead.
    ASSERT_TRUE(batch->init()); // an empty texture of no size
    Sprite* sprite = makeSprite(makeTexture(8, 8));
    batch->addChild(sprite);
    sprite->setPosition(3, 3);
    batch->draw(scenetest::director()->getRenderer(), Mat4::IDENTITY, 0);
    const engine2d::TexturedQuad& q = batch->getTextureAtlas()->getQuads()[0];
    for (const engine2d::TexturedVertex* v : {&q.tl, &q.bl, &q.tr, &q.br}) {
        EXPECT_EQ(v->u, 0);
        EXPECT_EQ(v->v, 0);
    }
    scenetest::director()->getRenderer()->render();
}

TEST_F(SpriteBatchNodeTest, InsertQuadFromSpriteIsBounded)
{
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture, 2);
    Sprite* letter = makeSprite(texture);
    // Three indices that must be refused before any growth: below zero, far too large, and
    // kMaxQuads itself, since the last valid index is one less.
    EXPECT_FALSE(batch->insertQuadFromSprite(letter, -1));
    EXPECT_FALSE(batch->insertQuadFromSprite(letter, 1 << 30)) << "no endless growth for a huge index";
    EXPECT_FALSE(batch->insertQuadFromSprite(letter, TextureAtlas::kMaxQuads));
    EXPECT_LE(batch->getTextureAtlas()->getCapacity(), TextureAtlas::kMaxQuads);
    EXPECT_TRUE(batch->insertQuadFromSprite(letter, 0));
    EXPECT_EQ(letter->getAtlasIndex(), 0);
    EXPECT_EQ(batch->getTextureAtlas()->getTotalQuads(), 1);
    // The letter now has a quad and an index, but it has not become a descendant, so sorting the
    // batch's tree does not involve it.
    EXPECT_TRUE(batch->getDescendants().empty());
    // No removal from the batch will reset the letter's batch pointer, since it was never added as
    // a child; the test therefore clears it.
    letter->setBatchNode(nullptr);
}

TEST_F(SpriteBatchNodeTest, NegativeZChildrenPrecedeTheirParentInTheAtlas)
{
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture);
    Sprite* parent = makeSprite(texture);
    Sprite* behind = makeSprite(texture);
    Sprite* front = makeSprite(texture);
    batch->addChild(parent);
    // The front child is added before the one behind, so the expected order can come only from the
    // z values, not from the order of insertion.
    parent->addChild(front, 1);
    parent->addChild(behind, -1);
    batch->sortAllChildren();
    // A parent's quad stands after its children with negative z and before the others, so the
    // quads can be drawn straight through from index 0.
    EXPECT_EQ(batch->getDescendants(), (std::vector<Sprite*>{behind, parent, front}));
    EXPECT_EQ(behind->getAtlasIndex(), 0);
    EXPECT_EQ(parent->getAtlasIndex(), 1);
    EXPECT_EQ(front->getAtlasIndex(), 2);
}

TEST_F(SpriteBatchNodeTest, LettersUnderAPlainNodeStopTheWalkUpAtIt)
{
    // A label keeps its letters as children of its own node, their quads in
    // its batch: walks up from a letter must stop at that node.
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture);
    Node* label = Node::create();
    // The offset makes a wrong walk visible: if the label's transform were included, the letter's
    // left edge would be at 40 + 8 = 48 instead of 8.
    label->setPosition(40, 0);
    Sprite* letter = makeSprite(texture);
    ASSERT_TRUE(label->addChild(letter));
    ASSERT_TRUE(batch->insertQuadFromSprite(letter, 0));
    letter->setPosition(10, 10);
    // Clears the label's own mark, set when the letter was added, so that a mark found afterwards
    // could only have come from the walk up.
    label->sortAllChildren();
    letter->setReorderChildDirtyRecursively();
    EXPECT_TRUE(letter->isReorderChildDirty());
    EXPECT_FALSE(label->isReorderChildDirty());
    // Writes the letter's quad straight into the batch's atlas, without a draw of the batch.
    letter->updateTransform();
    const engine2d::TexturedQuad& q = batch->getTextureAtlas()->getQuads()[0];
    EXPECT_FLOAT_EQ(q.bl.x, 8) << "placed by its own transform only";
    // The letter has two separate links, to the label as its parent and to the batch that holds
    // its quad, and each is undone on its own.
    letter->removeFromParent();
    letter->setBatchNode(nullptr);
}

TEST_F(SpriteBatchNodeTest, RemovingAllChildrenEmptiesTheAtlasAndFreesTheSprites)
{
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture);
    Sprite* parent = makeSprite(texture);
    Sprite* child = makeSprite(texture);
    batch->addChild(parent);
    parent->addChild(child);
    // Emptying a batched sprite takes the children's quads out of the shared atlas but leaves the
    // sprite's own quad in place at index 0.
    parent->removeAllChildren();
    EXPECT_EQ(child->getBatchNode(), nullptr);
    EXPECT_EQ(batch->getTextureAtlas()->getTotalQuads(), 1);
    EXPECT_EQ(parent->getAtlasIndex(), 0);
    batch->removeAllChildren();
    EXPECT_EQ(batch->getTextureAtlas()->getTotalQuads(), 0);
    EXPECT_TRUE(batch->getDescendants().empty());
    EXPECT_EQ(parent->getBatchNode(), nullptr);
    auto* renderer = scenetest::director()->getRenderer();
    // Clearing the log just before the draw makes the count below cover this draw alone.
    device->ClearLog();
    batch->draw(renderer, Mat4::IDENTITY, 0);
    renderer->render();
    EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), 0u) << "an empty atlas is not drawn";
}

// Random adds, removes and reorders against a plain model of the tree: after
// every step the atlas order is the subtree's drawing order, and every quad
// that is not about to be rewritten sits at its sprite's index.
TEST_F(SpriteBatchNodeTest, AtlasOrderFollowsDrawingOrderUnderRandomChanges)
{
    struct Model {
        // The batch itself is the key of the top level. Looking up a node without an entry creates
        // an empty one, so leaves need no special case.
        std::map<Node*, std::vector<Node*>> children; // in list order
    };
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture);
    // The pool is cleared at the end of every step, which would otherwise drop the last reference
    // to the batch; the release after the loop matches this.
    batch->retain();
    Model model;
    // Flat list of the sprites now in the tree, from which targets are picked. It must lose a
    // whole subtree when its root is removed.
    std::vector<Sprite*> live;
    // A fixed seed repeats the same changes on every run of a build, so a failing step can be
    // reproduced.
    std::mt19937 rng(23);
    // Needs n of at least 1: for 0, n - 1 would wrap round to the largest size_t. That is why
    // empty lists are tested before it is called.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    // Yields -2 to 2. So few values make equal z common, which exercises the rule that ties keep
    // their list order.
    auto z = [&] { return static_cast<int>(pick(5)) - 2; };
    // Gives each sprite its own x position, so two quads in exchanged places cannot compare equal.
    float marker = 1;

    // Appends the subtree of a node in drawing order: children with negative z, the node itself,
    // then the rest. With children at z -1, 0 and 2 the node comes second. The sort works on the
    // stored list and is stable, so the order among equal z values carries over to later steps.
    // The reference into the map stays valid although the recursion may add entries, because
    // inserting into a std::map does not move existing elements.
    std::function<void(Node*, std::vector<Sprite*>&)> order = [&](Node* node, std::vector<Sprite*>& out) {
        std::vector<Node*>& kids = model.children[node];
        std::stable_sort(kids.begin(), kids.end(),
                         [](Node* a, Node* b) { return a->getLocalZOrder() < b->getLocalZOrder(); });
        // The batch has no quad of its own, so it counts as placed from the start and never enters
        // the list.
        bool placed = node == batch;
        for (Node* kid : kids) {
            if (!placed && kid->getLocalZOrder() >= 0) {
                out.push_back(static_cast<Sprite*>(node));
                placed = true;
            }
            order(kid, out);
        }
        // Reached unplaced when the node has no children or all of them have negative z; it is
        // then drawn last.
        if (!placed)
            out.push_back(static_cast<Sprite*>(node));
    };
    // Drops a subtree from both the model and the live list, children first. The entry of the node
    // is erased after the loop because the loop is still walking its list.
    std::function<void(Node*)> forget = [&](Node* node) {
        for (Node* kid : model.children[node])
            forget(kid);
        model.children.erase(node);
        live.erase(std::remove(live.begin(), live.end(), node), live.end());
    };

    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // With nothing alive the only possible step is an add. Otherwise half of the steps add, a
        // fifth remove and three tenths reorder.
        const size_t op = live.empty() ? 0 : pick(10);
        if (op < 5) { // add under the batch or under a live sprite
            Sprite* s = makeSprite(texture);
            s->setPosition(marker, 0);
            marker += 1;
            // The test for an empty list comes first so that pick is never called with 0. Once
            // sprites exist, one add in three goes directly under the batch and the others build
            // depth.
            Node* parent = live.empty() || pick(3) == 0 ? static_cast<Node*>(batch) : live[pick(live.size())];
            int zz = z();
            ASSERT_TRUE(parent->addChild(s, zz));
            model.children[parent].push_back(s);
            live.push_back(s);
        } else if (op < 7) { // remove a sprite and its subtree
            Sprite* s = live[pick(live.size())];
            Node* parent = s->getParent();
            auto& siblings = model.children[parent];
            // The model is updated before the real removal: the pool was emptied after the
            // previous step, so removeChild may free the sprite and its subtree, and their
            // pointers must not be followed afterwards.
            siblings.erase(std::find(siblings.begin(), siblings.end(), s));
            forget(s);
            parent->removeChild(s, true);
        } else { // reorder
            Sprite* s = live[pick(live.size())];
            // The model needs no change here, since order reads the new z from the sprite itself
            // when it sorts again.
            s->getParent()->reorderChild(s, z());
        }

        batch->sortAllChildren();
        std::vector<Sprite*> expected;
        order(batch, expected);
        ASSERT_EQ(batch->getDescendants(), expected);
        // Fetched again in each step, as an add may have grown the atlas and moved its array.
        const engine2d::TexturedQuad* quads = batch->getTextureAtlas()->getQuads();
        ASSERT_EQ(batch->getTextureAtlas()->getTotalQuads(), static_cast<int>(expected.size()));
        for (size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(expected[k]->getAtlasIndex(), static_cast<int>(k));
            if (!expected[k]->isDirty()) {
                ASSERT_EQ(std::memcmp(&quads[k], &expected[k]->getQuad(), sizeof quads[k]), 0) << "quad " << k;
            }
        }
        batch->draw(scenetest::director()->getRenderer(), Mat4::IDENTITY, 0); // rewrites the dirty quads
        scenetest::director()->getRenderer()->render();
        // After the draw there is no exception for dirty sprites: every quad in the atlas must
        // equal its sprite's own, byte for byte.
        for (size_t k = 0; k < expected.size(); ++k)
            ASSERT_EQ(std::memcmp(&quads[k], &expected[k]->getQuad(), sizeof quads[k]), 0) << "quad " << k;
        // Leaves the tree as the owner of the sprites, so those removed in this step are freed and
        // a pointer to one kept in the batch would be stale from the next step on.
        scenetest::clearPool();
    }
    batch->release();
}

TEST_F(SpriteBatchNodeTest, ThousandSpritesDrawInOneCall)
{
    Texture2D* texture = makeTexture(8, 8);
    SpriteBatchNode* batch = SpriteBatchNode::create(texture);
    for (int i = 0; i < 1000; ++i)
        batch->addChild(makeSprite(texture));
    auto* renderer = scenetest::director()->getRenderer();
    scenetest::setDrawn(true);
    device->ClearLog();
    // Goes through visit instead of calling draw directly, so the sprites pass through the batch's
    // whole path for a frame.
    batch->visit(renderer, Mat4::IDENTITY, 0);
    renderer->render();
    // The thousand quads share one texture and one atlas, so a single indexed draw covers them,
    // and the device must not have refused any call.
    EXPECT_EQ(device->Count(gfx::Op::DrawIndexed), 1u);
    EXPECT_EQ(device->refused, 0u);
    scenetest::setDrawn(false);
}

} // namespace
