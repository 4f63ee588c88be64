/*
 * Builds a scene of two textured quads and moves one by frame count, not by clock. A quad
 * registers its texture and fixes its corners when created; each draw then gives the renderer a
 * command that refers to the node's own arrays. After creation a window resize changes only scales
 * and the stored size, and the step before each frame reads that size to work out the mover's
 * path.
 */
#include "tools/enginedemo/DemoScene.h"

#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"

namespace enginedemo {

using engine2d::DXRenderer;

QuadNode* QuadNode::create(int texWidth, int texHeight, const std::vector<uint8_t>& rgba, float w, float h)
{
    auto* node = new QuadNode();
    const uint8_t* rows = rgba.data();
    int tw = texWidth, th = texHeight;
    // The call gets the size by address, so it works on copies and the stored size stays the
    // caller's. Index 0 counts as no texture in draw and the destructor.
    node->m_texture = DXRenderer::getInstance()->registerTexture(&rows, 0, DXRenderer::kPixelRGBA8888, &tw, &th, false);
    node->m_texWidth = texWidth;
    node->m_texHeight = texHeight;
    // Triangles 0, 1, 2 and 3, 2, 1: top left, bottom left, top right, bottom right.
    const float xs[4] = {0, 0, w, w}, ys[4] = {h, 0, h, 0}, us[4] = {0, 0, 1, 1}, vs[4] = {0, 1, 0, 1};
    // v runs against y, so the first pixel row lands at the top: corner 0 is at (0, h) with
    // texture coordinates (0, 0).
    for (int i = 0; i < 4; ++i) {
        node->m_verts[i].x = xs[i];
        node->m_verts[i].y = ys[i];
        node->m_verts[i].u = us[i];
        node->m_verts[i].v = vs[i];
    }
    node->setContentSize(engine2d::Size(w, h));
    node->autorelease();
    return node;
}

QuadNode::~QuadNode()
{
    if (m_texture)
        DXRenderer::getInstance()->releaseTexture(m_texture);
}

bool QuadNode::updatePixels(const std::vector<uint8_t>& rgba)
{
    return DXRenderer::getInstance()->updateTexture(m_texture, rgba.data(), 0, 0, m_texWidth, m_texHeight);
}

void QuadNode::draw(engine2d::Renderer* renderer, const engine2d::Mat4& transform, uint32_t flags)
{
    if (!renderer || !m_texture)
        return;
    engine2d::TrianglesCommand::Triangles triangles;
    triangles.verts = m_verts;
    triangles.indices = m_indices;
    triangles.vertCount = 4;
    triangles.indexCount = 6;
    m_command.init(getGlobalZOrder(), m_texture,
                   engine2d::GLProgramState::getOrCreateForProgramName("ShaderPositionTextureColor_noMVP"),
                   engine2d::BlendFunc{1, 771}, triangles, transform, flags);
    // The renderer receives a member's address, so the node must outlive the renderer's use of the
    // command.
    renderer->addCommand(&m_command);
}

DemoScene* DemoScene::create(float width, float height)
{
    auto* scene = new DemoScene();
    scene->init();
    scene->autorelease();
    scene->m_width = width;
    scene->m_height = height;
    std::vector<uint8_t> board = {
        255, 0, 0, 255, 0, 255, 0, 255,        // red, green
        0, 0, 255, 255, 255, 255, 255, 255,    // blue, white
    };
    scene->m_background = QuadNode::create(2, 2, board, width, height);
    scene->addChild(scene->m_background);
    // 2x2, not 1x1: the renderer pads an odd side to even, and the quad's
    // texture coordinates span the whole padded texture.
    const std::vector<uint8_t> yellow = {
        255, 255, 0, 255, 255, 255, 0, 255,
        255, 255, 0, 255, 255, 255, 0, 255,
    };
    const float side = height / 8;
    scene->m_mover = QuadNode::create(2, 2, yellow, side, side);
    scene->m_mover->setPosition(0, height / 2 - side / 2);
    scene->addChild(scene->m_mover, 1);
    // The design size follows the window: lay the board out again over it.
    const float baseW = width, baseH = height;
    // Scales are taken from the size at creation, so repeated resizes don't compound. From 480 x
    // 320 to 960 x 640 both factors are 2. The mover uses the height factor on both axes, which
    // keeps it square and an eighth of the height, as onBeforeFrame assumes.
    auto* resized = engine2d::EventListenerCustom::create("glview_window_resized", [scene, baseW, baseH](engine2d::EventCustom*) {
        const engine2d::Size size = engine2d::Director::getInstance()->getWinSize();
        if (size.width <= 0 || size.height <= 0)
            return;
        scene->m_width = size.width;
        scene->m_height = size.height;
        scene->m_background->setScale(size.width / baseW, size.height / baseH);
        scene->m_mover->setScale(size.height / baseH);
    });
    scene->getEventDispatcher()->addListenerForNode(resized, scene);
    return scene;
}

void DemoScene::onBeforeFrame()
{
    if (onFrame)
        onFrame();
    // One step per frame, across and back to the left edge.
    const float side = m_height / 8;
    const float travel = m_width - side;
    // At 480 x 320 the side is 40 and the travel 440, giving 111 positions from 0 to 440 before
    // the modulus returns to 0. Without positive travel the mover stays put, which also keeps a
    // negative value out of the unsigned cast.
    if (travel > 0)
        m_mover->setPositionX(static_cast<float>(m_frames % static_cast<uint32_t>(travel / 4 + 1)) * 4);
    ++m_frames;
}

}  // namespace enginedemo
