/*
 * Keeps a sprite's geometry in step with its texture, rect, frame, size and flip, and draws it. A
 * new rect or size runs updateStretchFactor and then updatePoly, which fills a single quad or a
 * sixteen-vertex slice-9 grid for draw to hand to the renderer. Both branch on m_renderMode, so
 * the mode has to be right before they run. Inside a batch node, changes mark the sprite dirty
 * instead, and updateTransform later writes its quad, in batch coordinates, into the shared atlas.
 * The texture and the frame are retained; the batch node and the atlas are borrowed.
 */
#include "engine/2d/Sprite.h"

#include "engine/2d/SpriteBatchNode.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/2d/TextureAtlas.h"
#include "engine/image/ImageHooks.h"
#include "engine/image/Texture2D.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

namespace engine2d {

namespace {

// A stretch factor that is not positive, or undefined (0/0) or infinite (a
// size over a zero untrimmed size), is 0: multiplied by a zero rect size an
// infinite factor would put NaN into the vertices.
float positiveOrZero(float q)
{
    return q > 0.0f && std::isfinite(q) ? q : 0.0f;
}

bool finiteRect(const Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

} // namespace

// A factory-made sprite: the constructor is protected.
class SpriteFactory : public Sprite {
public:
    // The nothrow form gives null instead of throwing when memory runs out.
    static Sprite* make() { return new (std::nothrow) SpriteFactory(); }
};

Sprite* Sprite::create()
{
    return autoreleasedIfInitialised(SpriteFactory::make(), [](Sprite* s) { return s->init(); });
}

Sprite* Sprite::createWithFile(const std::string& fileName)
{
    return autoreleasedIfInitialised(SpriteFactory::make(), [&](Sprite* s) { return s->initWithFile(fileName); });
}

Sprite* Sprite::createWithTexture(Texture2D* texture)
{
    return autoreleasedIfInitialised(SpriteFactory::make(), [&](Sprite* s) { return s->initWithTexture(texture); });
}

Sprite* Sprite::createWithTextureRect(Texture2D* texture, const Rect& rect, bool rotated)
{
    return autoreleasedIfInitialised(SpriteFactory::make(), [&](Sprite* s) { return s->initWithTexture(texture, rect, rotated); });
}

Sprite* Sprite::createWithSpriteFrame(SpriteFrame* frame)
{
    return autoreleasedIfInitialised(SpriteFactory::make(), [&](Sprite* s) { return s->initWithSpriteFrame(frame); });
}

Sprite::Sprite() = default;

Sprite::~Sprite()
{
    if (m_spriteFrame)
        m_spriteFrame->release();
    if (m_texture)
        m_texture->release();
}

// ---- initialisers ----------------------------------------------------------

bool Sprite::init()
{
    // With no texture, setTexture puts the white one in; the zero rect leaves the quad without
    // area until a rect is set.
    return initWithTexture(nullptr, Rect());
}

bool Sprite::initWithTexture(Texture2D* texture)
{
    Rect rect;
    if (texture) {
        Size s = texture->getContentSize();
        rect = Rect(0, 0, s.width, s.height);
    }
    return initWithTexture(texture, rect, false);
}

bool Sprite::initWithTexture(Texture2D* texture, const Rect& rect)
{
    return initWithTexture(texture, rect, false);
}

// The other initialisers end here once their own checks pass. The rect's size doubles as the
// untrimmed size, so a trimmed frame needs setSpriteFrame afterwards to correct it.
bool Sprite::initWithTexture(Texture2D* texture, const Rect& rect, bool rotated)
{
    Node::init();
    m_batchNode = nullptr;
    m_recursiveDirty = false;
    setDirty(false);
    m_opacityModifyRGB = true;
    m_blendFunc = BlendFunc{1, 771};
    m_flippedX = false;
    setAnchorPoint(Vec2(0.5f, 0.5f));
    m_offsetPosition = Vec2(0, 0);
    m_quad = TexturedQuad{};
    for (TexturedVertex* v : {&m_quad.tl, &m_quad.bl, &m_quad.tr, &m_quad.br}) {
        *v = TexturedVertex{};
        v->x = v->y = v->z = v->u = v->v = 0;
        v->r = v->g = v->b = v->a = 255;
    }
    // The texture comes before the rect because texture coordinates are divided by the texture's
    // pixel size.
    setTexture(texture);
    setTextureRect(rect, rotated, rect.size);
    setBatchNode(nullptr);
    // setBatchNode(nullptr) has just cleared both flags, so they are raised after it; raised
    // earlier, they would be lost.
    m_recursiveDirty = true;
    setDirty(true);
    return true;
}

bool Sprite::initWithPolygon(const SpriteGeometry& geometry)
{
    Texture2D* texture = SpriteTextures::load(geometry.fileName);
    if (!texture || !initWithTexture(texture))
        return false;
    // Replaces the quad geometry that initWithTexture has just built. From here on updatePoly
    // returns early for this mode and leaves these vertices alone.
    m_polyInfo = geometry;
    m_renderMode = RenderMode::POLYGON;
    const float scale = ImageHooks::contentScaleFactor();
    // The geometry's rect is in pixels and the content size in points: 200 pixels at a scale
    // factor of 2 make a width of 100.
    Node::setContentSize(Size(geometry.rect.size.width / scale, geometry.rect.size.height / scale));
    // The vertices came with the geometry, so they still have to be given this sprite's colour and
    // opacity.
    updateColor();
    return true;
}

bool Sprite::initWithSpriteFrame(SpriteFrame* frame)
{
    if (!frame)
        return false;
    // Runs before setSpriteFrame, which then puts in the frame's untrimmed size, offset and anchor
    // point. The other way round, this call would reset the size to the trimmed rect and the
    // anchor to the middle.
    bool ok = initWithTexture(frame->getTexture(), frame->getRect(), frame->isRotated());
    setSpriteFrame(frame);
    return ok;
}

bool Sprite::initWithSpriteFrameName(const std::string& name)
{
    if (name.empty())
        return false;
    // Name and type are recorded before the lookup, so they stay set even if no frame is found.
    // Type 1 goes with a frame name, type 0 with a file.
    m_fileName = name;
    m_fileType = 1;
    return initWithSpriteFrame(SpriteFrameCache::getInstance()->getSpriteFrameByName(name));
}

bool Sprite::initWithFile(const std::string& fileName)
{
    if (fileName.empty())
        return false;
    m_fileName = fileName;
    m_fileType = 0;
    Texture2D* texture = SpriteTextures::load(fileName);
    if (!texture)
        return false;
    Size s = texture->getContentSize();
    return initWithTexture(texture, Rect(0, 0, s.width, s.height));
}

bool Sprite::initWithFile(const std::string& fileName, const Rect& rect)
{
    if (fileName.empty())
        return false;
    m_fileName = fileName;
    m_fileType = 0;
    Texture2D* texture = SpriteTextures::load(fileName);
    if (!texture)
        return false;
    return initWithTexture(texture, rect);
}

// ---- texture and rect ------------------------------------------------------

void Sprite::setTexture(Texture2D* texture)
{
    // Node's state, so one owner retains it; the game view picks its own
    // program after setTexture.
    setGLProgramState(GLProgramState::getOrCreateForProgramNameAndTexture("ShaderPositionTextureColor_noMVP",
                                                                          texture && texture->getAlphaTexture()));
    // The program above was chosen from the texture as given, so null gets the variant without an
    // alpha texture before the white texture steps in.
    if (!texture)
        texture = SpriteTextures::whiteTexture();
    // A batched sprite takes its texture from the atlas, so its own is not replaced. The program
    // state has been set by now in either case.
    if (m_renderMode == RenderMode::QUAD_BATCHNODE || m_texture == texture)
        return;
    if (texture)
        texture->retain();
    if (m_texture)
        m_texture->release();
    m_texture = texture;
    updateBlendFunc();
}

void Sprite::setTexture(const std::string& fileName)
{
    // A failed load still goes through: setTexture swaps in the white texture, and the zero rect
    // below leaves nothing to see.
    Texture2D* texture = SpriteTextures::load(fileName);
    setTexture(texture);
    // Cleared before setTextureRect, which places the vertices using this offset; one from an
    // earlier trimmed frame would shift the full texture.
    m_unflippedOffsetPositionFromCenter = Vec2(0, 0);
    Rect rect;
    if (texture) {
        Size s = texture->getContentSize();
        rect = Rect(0, 0, s.width, s.height);
    }
    setTextureRect(rect);
}

// The blend factors and the way updateColor treats opacity have to change together. With
// premultiplied alpha the vertex colour is multiplied by the opacity as well; otherwise opacity
// goes into alpha alone.
void Sprite::updateBlendFunc()
{
    if (m_texture && m_texture->hasPremultipliedAlpha()) {
        m_blendFunc = BlendFunc{1, 771};
        setOpacityModifyRGB(true);
    } else {
        m_blendFunc = BlendFunc{770, 771};
        setOpacityModifyRGB(false);
    }
}

void Sprite::setTextureRect(const Rect& rect)
{
    setTextureRect(rect, false, rect.size);
}

void Sprite::setTextureRect(const Rect& rect, bool rotated, const Size& untrimmedSize)
{
    m_rectRotated = rotated;
    // Node's version is called directly because Sprite's own would rebuild the geometry at once,
    // from the old untrimmed size and the old rect.
    Node::setContentSize(untrimmedSize);
    m_originalContentSize = untrimmedSize;
    setVertexRect(rect);
    // Last, because the factor is worked out from the sizes and the rect stored above, and
    // updatePoly then uses that factor.
    updateStretchFactor();
    updatePoly();
}

// Leaves the untrimmed size alone; the ratio between the two is what stretches the image.
void Sprite::setContentSize(const Size& size)
{
    Node::setContentSize(size);
    updateStretchFactor();
    updatePoly();
}

void Sprite::updateStretchFactor()
{
    const Size& cs = m_contentSize;
    const float ow = m_originalContentSize.width;
    const float oh = m_originalContentSize.height;
    if (m_renderMode == RenderMode::QUAD) {
        // The whole image scales: a content width of 200 over an untrimmed 100 gives 2.
        m_strechFactor = Vec2(positiveOrZero(cs.width / ow), positiveOrZero(cs.height / oh));
    } else if (m_renderMode == RenderMode::SLICE9) {
        const float w = m_rect.size.width;
        const float h = m_rect.size.height;
        const float cx = m_centerRectNormalized.origin.x;
        const float cy = m_centerRectNormalized.origin.y;
        const float cwn = m_centerRectNormalized.size.width;
        const float chn = m_centerRectNormalized.size.height;
        // Here the factor applies to the centre part alone, so the trimmed margin and the two
        // borders are subtracted first. With a rect 60 wide, an untrimmed width of 90, a centre
        // from 0.25 over 0.5 and a content width of 180: (180 - 30 - 15 - 15) / 30 = 4. A size too
        // small for the borders comes out negative and becomes 0, as does a centre without width.
        const float sx = (cs.width - (ow - w) - cx * w - (1 - cx - cwn) * w) / (cwn * w);
        const float sy = (cs.height - (oh - h) - cy * h - (1 - cy - chn) * h) / (chn * h);
        m_strechFactor = Vec2(positiveOrZero(sx), positiveOrZero(sy));
    }
}

// Rebuilds the vertices for the current mode and points m_polyInfo at them. Polygon mode falls
// through to the second return, because its vertices come from outside.
void Sprite::updatePoly()
{
    if (m_renderMode == RenderMode::QUAD || m_renderMode == RenderMode::QUAD_BATCHNODE) {
        Rect vertexRect;
        if (m_stretchEnabled) {
            vertexRect = Rect(0, 0, m_rect.size.width * m_strechFactor.x, m_rect.size.height * m_strechFactor.y);
        } else {
            // Without stretching the image keeps its size and is centred in the content box: a
            // content width of 200 over an untrimmed 100 moves it right by 50.
            vertexRect = Rect((m_contentSize.width - m_originalContentSize.width) / 2,
                              (m_contentSize.height - m_originalContentSize.height) / 2, m_rect.size.width,
                              m_rect.size.height);
        }
        setTextureCoords(m_rect, &m_quad);
        setVertexCoords(vertexRect, &m_quad);
        m_polyInfo.setQuad(&m_quad);
        return;
    }
    if (m_renderMode != RenderMode::SLICE9 || !m_trianglesVertex)
        return;

    // Texture side: the nine rects of the texture rect.
    const float x = m_rect.origin.x;
    // The stored centre counts y from the bottom, while the texture rect counts from the top, so
    // row 0 lies lowest and starts at the largest t. A height of 60 with cy 0.25 and chn 0.25
    // gives h0 = 15, h1 = 15, h2 = 30, and rows that start at y + 45, y + 30 and y.
    const float y = m_rect.origin.y;
    const float cx = m_centerRectNormalized.origin.x;
    const float cy = m_centerRectNormalized.origin.y;
    const float cwn = m_centerRectNormalized.size.width;
    const float chn = m_centerRectNormalized.size.height;
    float x1 = cx, x2 = cx + cwn, y1 = cy, y2 = cy + chn;
    float W = m_rect.size.width, H = m_rect.size.height;
    // A rotated image lies on its side in the texture: going up in the image moves along the
    // texture's x, and going right moves down its y. The fractions trade axes accordingly, and W
    // and H become the footprint in the texture.
    if (m_rectRotated) {
        x1 = cy;
        x2 = cy + chn;
        y1 = 1 - (cx + cwn);
        y2 = 1 - cx;
        std::swap(W, H);
    }
    const float w0 = W * x1, w1 = W * (x2 - x1), w2 = W * (1 - x2);
    const float h0 = H * y1, h1 = H * (y2 - y1), h2 = H * (1 - y2);
    const float u0 = x, u1 = u0 + w0, u2 = u1 + w1;
    const float t2 = y, t1 = t2 + h2, t0 = t1 + h1;
    Rect texRects[9];
    if (!m_rectRotated) {
        texRects[0] = Rect(u0, t0, w0, h0);
        texRects[1] = Rect(u1, t0, w1, h0);
        texRects[2] = Rect(u2, t0, w2, h0);
        texRects[3] = Rect(u0, t1, w0, h1);
        texRects[4] = Rect(u1, t1, w1, h1);
        texRects[5] = Rect(u2, t1, w2, h1);
        texRects[6] = Rect(u0, t2, w0, h2);
        texRects[7] = Rect(u1, t2, w1, h2);
        texRects[8] = Rect(u2, t2, w2, h2);
    } else {
        // Sizes are given upright, width first, because setTextureCoords swaps them again for a
        // rotated rect.
        texRects[0] = Rect(u0, t2, h2, w0);
        texRects[1] = Rect(u0, t1, h1, w0);
        texRects[2] = Rect(u0, t0, h0, w0);
        texRects[3] = Rect(u1, t2, h2, w1);
        texRects[4] = Rect(u1, t1, h1, w1);
        texRects[5] = Rect(u1, t0, h0, w1);
        texRects[6] = Rect(u2, t2, h2, w2);
        texRects[7] = Rect(u2, t1, h1, w2);
        texRects[8] = Rect(u2, t0, h0, w2);
    }

    // Vertex side, with the unswapped size.
    const float w = m_rect.size.width;
    const float h = m_rect.size.height;
    float a0 = w * cx, a1 = w * cwn * m_strechFactor.x, a2 = w * (1 - cx - cwn);
    float b0 = h * cy, b1 = h * chn * m_strechFactor.y, b2 = h * (1 - cy - chn);
    // Borders that no longer fit share the space: with borders of 15 and 15 and a content width of
    // 20, both become 10. The stretch factor is 0 by then, so the centre has collapsed.
    if (m_contentSize.width < a0 + a2)
        a0 = a2 = m_contentSize.width / 2;
    if (m_contentSize.height < b0 + b2)
        b0 = b2 = m_contentSize.height / 2;
    // The columns change places but keep their widths. Widths 10, 40, 20 give X = {60, 20, 0}, so
    // the left column, still 10 wide, ends up at the right edge. The second swap restores a0 and
    // a2 for the width table below.
    if (m_flippedX)
        std::swap(a0, a2);
    float X[3] = {0, a0, a0 + a1};
    const float Y[3] = {0, b0, b0 + b1};
    if (m_flippedX) {
        std::swap(X[0], X[2]);
        std::swap(a0, a2);
    }
    const float A[3] = {a0, a1, a2};
    const float B[3] = {b0, b1, b2};

    for (int k = 0; k < 9; ++k) {
        const int row = k / 3;
        const int col = k % 3;
        TexturedQuad quad = m_quad; // keeps the colours
        setTextureCoords(texRects[k], &quad);
        setVertexCoords(Rect(X[col], Y[row], A[col], B[row]), &quad);
        // The four corner cells touch all sixteen grid points between them, and the other five
        // cells reuse those points through the index array.
        if (k != 0 && k != 2 && k != 6 && k != 8)
            continue;
        int target = k;
        // A mirrored left cell now lies on the right, so it is written to the right-hand grid
        // points: 0 trades with 2, and 6 with 8.
        if (m_flippedX)
            target = (k == 0 || k == 6) ? k + 2 : k - 2;
        // The grid has four points to a row, so the integer division skips one at each row end:
        // targets 0, 2, 6 and 8 give 0, 2, 8 and 10. The cell's upper points lie four further on.
        const int g = (4 * target) / 3;
        m_trianglesVertex[g] = quad.bl;
        m_trianglesVertex[g + 1] = quad.br;
        m_trianglesVertex[g + 4] = quad.tl;
        m_trianglesVertex[g + 5] = quad.tr;
    }
    m_polyInfo.setTriangles(m_trianglesVertex.get(), m_trianglesIndex.get(), kSlice9Vertices, kSlice9Indices);
}

void Sprite::setTextureCoords(const Rect& rectInPoints, TexturedQuad* outQuad)
{
    Texture2D* texture = m_renderMode == RenderMode::QUAD_BATCHNODE
                             ? (m_textureAtlas ? m_textureAtlas->getTexture() : nullptr)
                             : m_texture;
    if (!texture || !outQuad)
        return;
    // The rect is in points and the texture's size in pixels. At a scale factor of 2, x = 10 and
    // width 20 on a texture 256 wide give u from 20/256 to 60/256.
    const float scale = ImageHooks::contentScaleFactor();
    const float px = rectInPoints.origin.x * scale;
    const float py = rectInPoints.origin.y * scale;
    float rw = rectInPoints.size.width * scale;
    float rh = rectInPoints.size.height * scale;
    // The rect's size is that of the upright image; a rotated one covers the swapped area in the
    // texture.
    if (m_rectRotated)
        std::swap(rw, rh);
    const float tw = static_cast<float>(texture->getPixelsWide());
    const float th = static_cast<float>(texture->getPixelsHigh());
    float left = 0, right = 0, top = 0, bottom = 0;
    // An empty texture (a batch node's placeholder) has no size to divide
    // by: its coordinates stay 0 rather than inf or NaN.
    if (tw > 0 && th > 0) {
        left = px / tw;
        right = (px + rw) / tw;
        top = py / th;
        bottom = (py + rh) / th;
    }
    // The image's horizontal axis runs along v when it is stored rotated, so mirroring swaps top
    // and bottom there.
    if (m_flippedX) {
        if (m_rectRotated)
            std::swap(top, bottom);
        else
            std::swap(left, right);
    }
    if (!m_rectRotated) {
        outQuad->bl.u = left, outQuad->bl.v = bottom;
        outQuad->br.u = right, outQuad->br.v = bottom;
        outQuad->tl.u = left, outQuad->tl.v = top;
        outQuad->tr.u = right, outQuad->tr.v = top;
    } else {
        outQuad->bl.u = left, outQuad->bl.v = top;
        outQuad->br.u = left, outQuad->br.v = bottom;
        outQuad->tl.u = right, outQuad->tl.v = top;
        outQuad->tr.u = right, outQuad->tr.v = bottom;
    }
}

void Sprite::setVertexCoords(const Rect& rect, TexturedQuad* outQuad)
{
    // The offset runs from the middle of the untrimmed image, so a flip negates its x. An
    // untrimmed width of 100, a rect 60 wide and an offset of 10 put the left edge at 20 + 10 =
    // 30, or at 10 when flipped.
    float ox = m_unflippedOffsetPositionFromCenter.x;
    if (m_flippedX)
        ox = -ox;
    m_offsetPosition = Vec2(ox + (m_originalContentSize.width - m_rect.size.width) / 2,
                            m_unflippedOffsetPositionFromCenter.y +
                                (m_originalContentSize.height - m_rect.size.height) / 2);
    // The trimmed margin grows with the image, so a stretched quad keeps its place within the
    // content box.
    if (m_renderMode == RenderMode::QUAD)
        m_offsetPosition = Vec2(m_offsetPosition.x * m_strechFactor.x, m_offsetPosition.y * m_strechFactor.y);
    // updateTransform places the corners of a batched sprite from m_offsetPosition, which is why
    // that is worked out before this return.
    if (m_renderMode == RenderMode::QUAD_BATCHNODE) {
        setDirty(true);
        return;
    }
    if (!outQuad)
        return;
    const float x1 = m_offsetPosition.x + rect.origin.x;
    const float y1 = m_offsetPosition.y + rect.origin.y;
    const float x2 = x1 + rect.size.width;
    const float y2 = y1 + rect.size.height;
    outQuad->bl.x = x1, outQuad->bl.y = y1, outQuad->bl.z = 0;
    outQuad->br.x = x2, outQuad->br.y = y1, outQuad->br.z = 0;
    outQuad->tl.x = x1, outQuad->tl.y = y2, outQuad->tl.z = 0;
    outQuad->tr.x = x2, outQuad->tr.y = y2, outQuad->tr.z = 0;
}

// ---- slice-9 centre --------------------------------------------------------

void Sprite::createSlice9Arrays()
{
    // The new vertices hold no usable positions yet; updatePoly has to fill them before drawing.
    m_trianglesVertex.reset(new TexturedVertex[kSlice9Vertices]);
    m_trianglesIndex.reset(new uint16_t[kSlice9Indices]);
    for (int k = 0; k < 9; ++k) {
        // The same grid numbering as in updatePoly. Cell 4 starts at point 5 and gets the
        // triangles 9, 5, 10 and 6, 10, 5.
        const auto g = static_cast<uint16_t>((4 * k) / 3);
        uint16_t* idx = m_trianglesIndex.get() + k * 6;
        idx[0] = static_cast<uint16_t>(g + 4);
        idx[1] = g;
        idx[2] = static_cast<uint16_t>(g + 5);
        idx[3] = static_cast<uint16_t>(g + 1);
        idx[4] = static_cast<uint16_t>(g + 5);
        idx[5] = g;
    }
}

void Sprite::freeSlice9Arrays()
{
    // m_polyInfo may still point into the array about to be freed, and updateColor and draw would
    // follow that pointer.
    if (m_polyInfo.vertices == m_trianglesVertex.get())
        m_polyInfo.setQuad(&m_quad);
    m_trianglesVertex.reset();
    m_trianglesIndex.reset();
}

void Sprite::setCenterRectNormalized(const Rect& rect)
{
    // Batched and polygon sprites have no slice-9 form, so the call is ignored for them.
    if (m_renderMode != RenderMode::QUAD && m_renderMode != RenderMode::SLICE9)
        return;
    if (!finiteRect(rect))
        return;
    // Callers count y from the top and the stored rect counts from the bottom: y 0.25 with height
    // 0.25 is stored as 0.5.
    const Rect internal(rect.origin.x, 1 - rect.origin.y - rect.size.height, rect.size.width, rect.size.height);
    if (internal.equals(m_centerRectNormalized))
        return;
    m_centerRectNormalized = internal;
    // A centre that covers the whole rect is the same as no slicing, so the sprite goes back to a
    // plain quad.
    if (internal.equals(Rect(0, 0, 1, 1))) {
        m_renderMode = RenderMode::QUAD;
        freeSlice9Arrays();
    } else if (m_renderMode != RenderMode::SLICE9) {
        m_renderMode = RenderMode::SLICE9;
        createSlice9Arrays();
    }
    // The mode is settled by now. The factor means something different in each mode, so it is
    // recomputed before the vertices.
    updateStretchFactor();
    updatePoly();
    updateColor();
}

Rect Sprite::getCenterRectNormalized() const
{
    const Rect& r = m_centerRectNormalized;
    return Rect(r.origin.x, 1 - r.origin.y - r.size.height, r.size.width, r.size.height);
}

// Turns points into fractions of the trimmed rect: (15, 15, 30, 30) in a 60 by 60 rect gives
// (0.25, 0.25, 0.5, 0.5).
void Sprite::setCenterRect(const Rect& rectInPoints)
{
    if (m_renderMode != RenderMode::QUAD && m_renderMode != RenderMode::SLICE9)
        return;
    if (m_originalContentSize.width == 0 && m_originalContentSize.height == 0)
        return;
    const float w = m_rect.size.width;
    const float h = m_rect.size.height;
    // A texture rect without area gives no fractions: refused rather than
    // dividing by zero.
    if (!(w > 0) || !(h > 0))
        return;
    setCenterRectNormalized(Rect(rectInPoints.origin.x / w, rectInPoints.origin.y / h, rectInPoints.size.width / w,
                                 rectInPoints.size.height / h));
}

// Converts back with the current rect. The fractions are what is stored, so after a change of rect
// the same centre gives different points.
Rect Sprite::getCenterRect() const
{
    Rect r = getCenterRectNormalized();
    const float w = m_rect.size.width;
    const float h = m_rect.size.height;
    return Rect(r.origin.x * w, r.origin.y * h, r.size.width * w, r.size.height * h);
}

void Sprite::setStretchEnabled(bool enabled)
{
    if (m_stretchEnabled != enabled) {
        m_stretchEnabled = enabled;
        if (!enabled)
            setCenterRectNormalized(Rect(0, 0, 1, 1));
        // Needed even after the centre reset above, which returns early if the sprite was not
        // sliced.
        updateStretchFactor();
        updatePoly();
    }
}

void Sprite::setFlippedX(bool flipped)
{
    if (m_flippedX == flipped)
        return;
    m_flippedX = flipped;
    if (m_renderMode == RenderMode::QUAD_BATCHNODE) {
        setDirty(true);
    } else if (m_renderMode == RenderMode::POLYGON) {
        // Nothing rebuilds polygon vertices, so they are mirrored in place: in a width of 100, x =
        // 30 becomes 70. A second flip restores them as long as the content size is unchanged.
        for (int i = 0; i < m_polyInfo.vertexCount; ++i)
            m_polyInfo.vertices[i].x = m_contentSize.width - m_polyInfo.vertices[i].x;
    } else {
        updatePoly();
    }
}

// ---- frames ----------------------------------------------------------------

void Sprite::setSpriteFrame(SpriteFrame* frame)
{
    if (!frame)
        return;
    if (frame != m_spriteFrame) {
        frame->retain();
        if (m_spriteFrame)
            m_spriteFrame->release();
        m_spriteFrame = frame;
    }
    // Set before setTextureRect, since the vertex positions are computed from it.
    m_unflippedOffsetPositionFromCenter = frame->getOffset();
    Texture2D* texture = frame->getTexture();
    if (texture != m_texture)
        setTexture(texture);
    m_rectRotated = frame->isRotated();
    // Also resets the content size to the frame's untrimmed size, so a size chosen by the caller
    // has to be set again afterwards.
    setTextureRect(frame->getRect(), m_rectRotated, frame->getOriginalSize());
    // Comes after setTextureRect, whose updatePoly may point m_polyInfo back at the plain quad.
    if (frame->hasPolygonInfo()) {
        m_polyInfo = frame->getPolygonInfo();
        m_renderMode = RenderMode::POLYGON;
        updateColor();
    }
    if (frame->hasAnchorPoint())
        setAnchorPoint(frame->getAnchorPoint());
    // Needs the new rect, because setCenterRect divides by its size. A frame that has just
    // switched the sprite to polygon mode gets no slices.
    if (frame->hasCenterRect())
        setCenterRect(frame->getCenterRect());
}

void Sprite::setSpriteFrame(const std::string& name)
{
    if (name.empty())
        return;
    // An unknown name leaves the current frame showing.
    if (SpriteFrame* frame = SpriteFrameCache::getInstance()->getSpriteFrameByName(name))
        setSpriteFrame(frame);
}

SpriteFrame* Sprite::getSpriteFrame() const
{
    if (m_spriteFrame)
        return m_spriteFrame;
    // With no frame held, one is built from the current state, scaled from points to pixels. It is
    // not kept, so the next call builds another.
    const float s = ImageHooks::contentScaleFactor();
    return SpriteFrame::createWithTexture(
        m_texture, Rect(m_rect.origin.x * s, m_rect.origin.y * s, m_rect.size.width * s, m_rect.size.height * s),
        m_rectRotated, Vec2(m_unflippedOffsetPositionFromCenter.x * s, m_unflippedOffsetPositionFromCenter.y * s),
        Size(m_originalContentSize.width * s, m_originalContentSize.height * s));
}

// Compares content, not identity: another frame object with the same rect, texture name and offset
// counts as displayed. Two missing textures match as name 0.
bool Sprite::isFrameDisplayed(SpriteFrame* frame) const
{
    if (!frame)
        return false;
    Texture2D* texture = frame->getTexture();
    const uint32_t frameName = texture ? texture->getName() : 0;
    const uint32_t ownName = m_texture ? m_texture->getName() : 0;
    return frame->getRect().equals(m_rect) && frameName == ownName &&
           frame->getOffset().equals(m_unflippedOffsetPositionFromCenter);
}

void Sprite::setDisplayFrameWithAnimationName(const std::string& name, long index)
{
    if (name.empty())
        return;
    Animation* animation = AnimationCache::getInstance()->getAnimation(name);
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (!animation || index < 0 || static_cast<size_t>(index) >= animation->getFrames().size())
        return;
    if (AnimationFrame* frame = animation->getFrames()[static_cast<size_t>(index)])
        setSpriteFrame(frame->getSpriteFrame());
}

// ---- batch mode ------------------------------------------------------------

void Sprite::setBatchNode(SpriteBatchNode* batchNode)
{
    // Stored without a retain, so the batch node has to outlive the link or clear it by passing
    // null here.
    m_batchNode = batchNode;
    if (batchNode) {
        m_renderMode = RenderMode::QUAD_BATCHNODE;
        m_transformToBatch = Mat4::IDENTITY;
        m_textureAtlas = batchNode->getTextureAtlas();
        return;
    }
    // -1 means that the sprite has no slot in an atlas; updateColor tests for it before writing
    // one.
    m_atlasIndex = -1;
    // Leaving a batch returns to a plain quad (a sprite in slice-9 mode
    // stays in slice-9).
    if (m_renderMode == RenderMode::QUAD_BATCHNODE)
        m_renderMode = RenderMode::QUAD;
    m_textureAtlas = nullptr;
    m_recursiveDirty = false;
    setDirty(false);
    // updateTransform left the corners in batch coordinates, so the quad is set back to the
    // sprite's own space.
    const float x1 = m_offsetPosition.x;
    const float y1 = m_offsetPosition.y;
    const float x2 = x1 + m_rect.size.width;
    const float y2 = y1 + m_rect.size.height;
    m_quad.bl.x = x1, m_quad.bl.y = y1, m_quad.bl.z = 0;
    m_quad.br.x = x2, m_quad.br.y = y1, m_quad.br.z = 0;
    m_quad.tl.x = x1, m_quad.tl.y = y2, m_quad.tl.z = 0;
    m_quad.tr.x = x2, m_quad.tr.y = y2, m_quad.tr.z = 0;
}

// The flag stays up until updateTransform clears it, so several changes in a row walk the children
// once. They are marked too because their batch transform is built on this one.
void Sprite::markBatchDirty()
{
    if (m_recursiveDirty)
        return;
    m_recursiveDirty = true;
    setDirty(true);
    if (!m_children.empty())
        setDirtyRecursively(true);
}

void Sprite::setDirtyRecursively(bool value)
{
    m_recursiveDirty = value;
    setDirty(value);
    for (Node* child : m_children)
        if (auto* sprite = dynamic_cast<Sprite*>(child))
            sprite->setDirtyRecursively(true);
}

// A mark that is already set ends the walk, which relies on the ancestors having been marked along
// with it.
void Sprite::setReorderChildDirtyRecursively()
{
    if (m_reorderChildDirty)
        return;
    m_reorderChildDirty = true;
    // Up through sprite ancestors only: the batch node, or any other kind of
    // node, ends the walk.
    Node* parent = m_parent;
    if (parent && parent != static_cast<Node*>(m_batchNode))
        if (auto* sprite = dynamic_cast<Sprite*>(parent))
            sprite->setReorderChildDirtyRecursively();
}

// This and the transform setters below change Node's state and then mark the sprite.
// updateTransform skips a sprite that is not dirty, so without the mark its quad in the atlas
// would keep the old place.
void Sprite::setScaleX(float scaleX)
{
    Node::setScaleX(scaleX);
    markBatchDirty();
}

void Sprite::setScaleY(float scaleY)
{
    Node::setScaleY(scaleY);
    markBatchDirty();
}

void Sprite::setScale(float scaleX, float scaleY)
{
    Node::setScale(scaleX, scaleY);
    markBatchDirty();
}

void Sprite::setScale(float scale)
{
    Node::setScale(scale);
    markBatchDirty();
}

void Sprite::setPosition(float x, float y)
{
    Node::setPosition(x, y);
    markBatchDirty();
}

void Sprite::setPosition(const Vec2& position)
{
    Node::setPosition(position);
    markBatchDirty();
}

void Sprite::setPositionZ(float z)
{
    Node::setPositionZ(z);
    markBatchDirty();
}

void Sprite::setSkewX(float skewX)
{
    Node::setSkewX(skewX);
    markBatchDirty();
}

void Sprite::setSkewY(float skewY)
{
    Node::setSkewY(skewY);
    markBatchDirty();
}

void Sprite::setAnchorPoint(const Vec2& anchor)
{
    Node::setAnchorPoint(anchor);
    markBatchDirty();
}

// Visibility needs the mark as well: a hidden sprite keeps its atlas slot, and updateTransform has
// to collapse or restore the quad in it.
void Sprite::setVisible(bool visible)
{
    Node::setVisible(visible);
    markBatchDirty();
}

void Sprite::setRotation(float degrees)
{
    Node::setRotation(degrees);
    markBatchDirty();
}

void Sprite::setRotationSkewX(float degrees)
{
    Node::setRotationSkewX(degrees);
    markBatchDirty();
}

void Sprite::setRotationSkewY(float degrees)
{
    Node::setRotationSkewY(degrees);
    markBatchDirty();
}

bool Sprite::addChild(Node* child, int localZOrder, int tag)
{
    if (!child)
        return false;
    Sprite* sprite = nullptr;
    if (m_batchNode) {
        // The batch draws only sprites: any other child would be cast to one.
        sprite = dynamic_cast<Sprite*>(child);
        // Checked before the batch takes the sprite in; a refusal by Node afterwards would leave a
        // quad in the atlas for a sprite that is not a child.
        if (!sprite || !canAdopt(child))
            return false;
    }
    if (sprite && m_batchNode) {
        m_batchNode->appendChild(sprite);
        // Before Node's addChild, which marks this sprite and would hide
        // that its ancestors need re-sorting too.
        if (!m_reorderChildDirty)
            setReorderChildDirtyRecursively();
    }
    return Node::addChild(child, localZOrder, tag);
}

bool Sprite::addChild(Node* child, int localZOrder, const std::string& name)
{
    if (!child)
        return false;
    Sprite* sprite = nullptr;
    if (m_batchNode) {
        // The same checks and order as in the overload with a tag.
        sprite = dynamic_cast<Sprite*>(child);
        if (!sprite || !canAdopt(child))
            return false;
    }
    if (sprite && m_batchNode) {
        m_batchNode->appendChild(sprite);
        // Before Node's addChild, which marks this sprite and would hide
        // that its ancestors need re-sorting too.
        if (!m_reorderChildDirty)
            setReorderChildDirtyRecursively();
    }
    return Node::addChild(child, localZOrder, name);
}

void Sprite::removeChild(Node* child, bool cleanup)
{
    if (!child)
        return;
    // Another node's child has to keep its slot, hence the parent check. The slot is given up
    // before Node drops the child.
    if (m_batchNode && child->getParent() == this)
        if (auto* sprite = dynamic_cast<Sprite*>(child))
            m_batchNode->removeSpriteFromAtlas(sprite);
    Node::removeChild(child, cleanup);
}

void Sprite::removeAllChildrenWithCleanup(bool cleanup)
{
    if (m_batchNode)
        for (Node* child : std::vector<Node*>(m_children))
            if (auto* sprite = dynamic_cast<Sprite*>(child))
                m_batchNode->removeSpriteFromAtlas(sprite);
    Node::removeAllChildrenWithCleanup(cleanup);
}

void Sprite::reorderChild(Node* child, int localZOrder)
{
    if (!child)
        return;
    // A batch draws its sprites in atlas order, so it has to be told to sort again; one notice is
    // enough until this sprite has been sorted.
    if (m_batchNode && !m_reorderChildDirty) {
        setReorderChildDirtyRecursively();
        m_batchNode->setChildrenNeedSort(true);
    }
    Node::reorderChild(child, localZOrder);
}

void Sprite::sortAllChildren()
{
    // A change deeper down in a batch marks its sprite ancestors too, so a clean flag here means
    // that nothing below needs sorting.
    if (!m_reorderChildDirty)
        return;
    Node::sortAllChildren();
    if (m_batchNode)
        for (Node* child : m_children)
            child->sortAllChildren();
}

void Sprite::updateTransform()
{
    if (isDirty()) {
        auto* parentSprite = dynamic_cast<Sprite*>(m_parent);
        // The transform is relative to the batch when the parent is the batch itself, is missing
        // or is not a sprite. Otherwise it builds on the parent's, which therefore has to be
        // updated first.
        const bool parentIsBatch = !m_parent || m_parent == static_cast<Node*>(m_batchNode) || !parentSprite;
        if (!m_visible || (!parentIsBatch && parentSprite->m_shouldBeHidden)) {
            // Four corners at one point cover no area, so the quad draws nothing while its slot
            // stays in use. Sprites below see m_shouldBeHidden and do the same.
            for (TexturedVertex* v : {&m_quad.tl, &m_quad.bl, &m_quad.tr, &m_quad.br})
                v->x = v->y = v->z = 0;
            m_shouldBeHidden = true;
        } else {
            m_shouldBeHidden = false;
            if (parentIsBatch)
                m_transformToBatch = getNodeToParentTransform();
            else
                m_transformToBatch = parentSprite->m_transformToBatch * getNodeToParentTransform();
            const float* m = m_transformToBatch.m;
            const float x1 = m_offsetPosition.x;
            const float y1 = m_offsetPosition.y;
            const float x2 = x1 + m_rect.size.width;
            const float y2 = y1 + m_rect.size.height;
            const float tx = m[12], ty = m[13];
            // m is column-major, with the translation in m[12] and m[13]. For a quarter turn cr =
            // 0, sr = 1, cr2 = 0 and sr2 = 1, which takes the point (10, 0) to (0, 10) before
            // translation.
            const float cr = m[0], sr = m[1], cr2 = m[5], sr2 = -m[4];
            auto place = [&](TexturedVertex& v, float px, float py) {
                v.x = px * cr - py * sr2 + tx;
                v.y = px * sr + py * cr2 + ty;
                v.z = m_positionZ;
            };
            place(m_quad.bl, x1, y1);
            place(m_quad.br, x2, y1);
            place(m_quad.tr, x2, y2);
            place(m_quad.tl, x1, y2);
            // setFlippedX merely marks a batched sprite, so its mirrored texture coordinates are
            // worked out here.
            setTextureCoords(m_rect);
        }
        if (m_textureAtlas)
            m_textureAtlas->updateQuad(&m_quad, m_atlasIndex);
        m_recursiveDirty = false;
        setDirty(false);
    }
    // Runs last, once m_transformToBatch and m_shouldBeHidden hold the new values that child
    // sprites read.
    Node::updateTransform();
}

// ---- colour and drawing ----------------------------------------------------

void Sprite::setOpacityModifyRGB(bool modify)
{
    if (m_opacityModifyRGB == modify)
        return;
    m_opacityModifyRGB = modify;
    updateColor();
}

void Sprite::updateColor()
{
    uint8_t r = m_displayedColor.r, g = m_displayedColor.g, b = m_displayedColor.b;
    const uint8_t a = m_displayedOpacity;
    // The result is cut, not rounded: a channel of 200 at opacity 128 gives 100.39 and is stored
    // as 100.
    if (m_opacityModifyRGB) {
        r = static_cast<uint8_t>(r * a / 255.0f);
        g = static_cast<uint8_t>(g * a / 255.0f);
        b = static_cast<uint8_t>(b * a / 255.0f);
    }
    auto paint = [&](TexturedVertex& v) {
        v.r = r;
        v.g = g;
        v.b = b;
        v.a = a;
    };
    for (int i = 0; i < m_polyInfo.vertexCount && m_polyInfo.vertices; ++i)
        paint(m_polyInfo.vertices[i]);
    // The quad is painted even when it is not what is drawn, because updatePoly copies its colours
    // into the slice-9 vertices.
    for (TexturedVertex* v : {&m_quad.tl, &m_quad.bl, &m_quad.tr, &m_quad.br})
        paint(*v);
    if (m_batchNode) {
        // A sprite with a slot writes its new colour to the atlas at once; one without a slot
        // waits for updateTransform.
        if (m_atlasIndex != -1 && m_textureAtlas)
            m_textureAtlas->updateQuad(&m_quad, m_atlasIndex);
        else
            setDirty(true);
    }
}

void Sprite::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    if (!m_texture || !renderer)
        return;
    TrianglesCommand::Triangles triangles;
    triangles.verts = m_polyInfo.vertices;
    triangles.indices = m_polyInfo.indices;
    triangles.vertCount = m_polyInfo.vertexCount;
    triangles.indexCount = m_polyInfo.indexCount;
    m_trianglesCommand.init(m_globalZOrder, static_cast<int>(m_texture->getName()), getGLProgramState(), m_blendFunc,
                            triangles, transform, flags);
    // The command is a member and its triangles point into m_polyInfo's arrays, so the sprite and
    // those arrays must stay alive and unchanged until the renderer has finished with it.
    renderer->addCommand(&m_trianglesCommand);
}

std::string Sprite::getDescription() const
{
    // Stays 0 when there is neither an atlas nor a texture.
    int name = 0;
    if (m_batchNode && m_textureAtlas)
        name = m_textureAtlas->getTextureName();
    else if (m_texture)
        name = static_cast<int>(m_texture->getName());
    char text[96];
    std::snprintf(text, sizeof text, "<Sprite | Tag = %d, TextureID = %d>", m_tag, name);
    return text;
}

} // namespace engine2d
