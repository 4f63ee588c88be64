/*
 * Collects coloured 2D vertices and hands them to the renderer as deferred commands. The shape
 * calls append to growing arrays, and draw() only queues a command for each array that holds
 * something; the upload happens later, when the queued function runs. That function reads the
 * node's arrays at that moment, so the node must still exist and later changes to it show. The
 * geometry stays until clear(), so shapes need not be added again for each frame.
 */
#include "engine/2d/DrawNode.h"

#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/Renderer.h"
#include "engine/scene/Director.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace engine2d {

namespace {

// Colours arrive as floats; out-of-range or NaN channels are clamped before
// the byte cast, which would otherwise wrap (1.2 -> 50) or be undefined.
uint8_t channel(float c)
{
    // Written as a negated test because a comparison with NaN is false: NaN ends up here and gives
    // 0.
    if (!(c > 0.0f))
        return 0;
    if (c >= 1.0f)
        return 255;
    return static_cast<uint8_t>(c * 255.0f);
}

Vertex2D vertex(const Vec2& p, const Color4F& colour, const Vec2& uv)
{
    Vertex2D v;
    v.x = p.x;
    v.y = p.y;
    v.r = channel(colour.r);
    v.g = channel(colour.g);
    v.b = channel(colour.b);
    v.a = channel(colour.a);
    v.u = uv.x;
    v.v = uv.y;
    return v;
}

Vec2 perp(const Vec2& v)
{
    // A quarter turn, counter-clockwise with y up: (1, 0) becomes (0, 1). The length is unchanged.
    return Vec2(-v.y, v.x);
}

// Zero for a zero vector (a repeated point), not NaN.
Vec2 normalised(const Vec2& v)
{
    float len = std::sqrt(v.x * v.x + v.y * v.y);
    if (!(len > 0.0f))
        return Vec2(0, 0);
    return Vec2(v.x / len, v.y / len);
}

// The most vertices one upload takes (the renderer's vertex buffer), rounded
// down to whole primitives.
int drawChunk(bool lines)
{
    // A limit of 1000 would become 999 for triangles and stay 1000 for lines. A piece ending
    // inside a primitive would split it between two draws.
    int most = std::min(DXRenderer::kMaxVertices, static_cast<int>(DXRenderer::kVertexBufferBytes / sizeof(Vertex2D)));
    return lines ? most - most % 2 : most - most % 3;
}

} // namespace

// Makes room for n vertices beyond count. On false the buffer is unchanged and still usable, since
// a failed realloc leaves the old block alone. On success the data may have moved, so take
// pointers into it only afterwards.
bool DrawNode::Buffer::reserve(int n)
{
    // Subtracting on the right keeps count + n from overflowing before it is checked.
    if (n < 0 || count > kMaxBufferVertices - n)
        return false;
    if (count + n <= capacity)
        return true;
    // Doubles, or adds n if that is more: capacity 512 with n 6 grows to 1024, with n 600 to 1112.
    // The cap still leaves enough room, as count + n was checked against it above.
    int grown = std::min(kMaxBufferVertices, capacity + std::max(capacity, n));
    void* p = std::realloc(data, static_cast<size_t>(grown) * sizeof(Vertex2D));
    if (!p)
        return false;
    data = static_cast<Vertex2D*>(p);
    capacity = grown;
    return true;
}

DrawNode* DrawNode::create(float defaultLineWidth)
{
    return autoreleasedIfInitialised(new (std::nothrow) DrawNode(defaultLineWidth));
}

DrawNode::DrawNode(float lineWidth) : m_lineWidth(lineWidth), m_defaultLineWidth(lineWidth) {}

// The arrays come from realloc, so they are released with free, which accepts the null of a buffer
// that never grew.
DrawNode::~DrawNode()
{
    std::free(m_triangles.data);
    std::free(m_points.data);
    std::free(m_lines.data);
}

bool DrawNode::init()
{
    m_blendFunc = BlendFunc{1, 771};
    m_programState = GLProgramState::getOrCreateForProgramName("ShaderPositionLengthTextureColor");
    // Starting room; a failure here only means growth happens on first use.
    m_triangles.reserve(512);
    m_points.reserve(64);
    m_lines.reserve(256);
    m_triangles.dirty = m_points.dirty = m_lines.dirty = true;
    return true;
}

void DrawNode::drawLine(const Vec2& from, const Vec2& to, const Color4F& colour)
{
    // Room for both ends is reserved at once, so a failure drops the whole line and m_lines keeps
    // an even count.
    if (!m_lines.reserve(2))
        return;
    m_lines.data[m_lines.count++] = vertex(from, colour, Vec2(0, 0));
    m_lines.data[m_lines.count++] = vertex(to, colour, Vec2(0, 0));
    m_lines.dirty = true;
}

// The fill is a fan around points[0], so it suits convex outlines; a concave one can be filled
// outside its edges.
bool DrawNode::drawPolygon(const Vec2* points, int count, const Color4F& fillColour, float borderWidth,
                           const Color4F& borderColour)
{
    // Fewer than 3 points make no fan, and 0 would be a modulo by zero below.
    if (!points || count < 3 || count > kMaxBufferVertices / 9)
        return false;
    const bool outline = borderColour.a > 0.0f && borderWidth > 0.0f;
    // The fan has count - 2 triangles and the border two per edge: 4 points with a border give 2 +
    // 8 = 10 triangles, or 30 vertices. The limit on count above keeps these products in range.
    const int triangles = outline ? 3 * count - 2 : count - 2;
    if (!m_triangles.reserve(triangles * 3))
        return false;

    Vertex2D* out = m_triangles.data + m_triangles.count;
    int written = 0;
    for (int i = 0; i < count - 2; ++i) {
        out[written++] = vertex(points[0], fillColour, Vec2(0, 0));
        out[written++] = vertex(points[i + 1], fillColour, Vec2(0, 0));
        out[written++] = vertex(points[i + 2], fillColour, Vec2(0, 0));
    }

    if (outline) {
        struct Extrude {
            Vec2 offset;
            Vec2 normal;
        };
        std::vector<Extrude> extrude(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Adding count keeps the index from going negative: for i = 0 it gives the last point.
            Vec2 prev = points[(i - 1 + count) % count];
            Vec2 cur = points[i];
            Vec2 next = points[(i + 1) % count];
            // A repeated point gives a zero normal on that side; the corner
            // then takes the other side's offset.
            Vec2 na = normalised(perp(Vec2(cur.x - prev.x, cur.y - prev.y)));
            Vec2 nb = normalised(perp(Vec2(next.x - cur.x, next.y - cur.y)));
            if (na.x == 0 && na.y == 0)
                na = nb;
            if (nb.x == 0 && nb.y == 0)
                nb = na;
            // The mitre is (na + nb) / (1 + na·nb), which keeps both border edges borderWidth from
            // the outline. At a square corner with na (0, 1) and nb (-1, 0) the divisor is 1 and
            // the offset (-1, 1). Sharp corners reach much further, up to about 141 border widths
            // at the 1e-4 limit.
            Vec2 sum(na.x + nb.x, na.y + nb.y);
            float denom = na.x * nb.x + na.y * nb.y + 1.0f;
            // Edges that turn back on themselves (antiparallel) make the
            // denominator 0: the mitre would be infinite, so it is clamped to
            // the plain normal.
            Vec2 offset = denom > 1e-4f ? Vec2(sum.x / denom, sum.y / denom) : nb;
            extrude[static_cast<size_t>(i)] = {offset, nb};
        }
        // One quad per edge, from point i to the next, spanning borderWidth to each side of the
        // outline. Neighbouring quads share the corner offset and so meet without a gap.
        for (int i = 0; i < count; ++i) {
            int j = (i + 1) % count;
            Vec2 ne = extrude[static_cast<size_t>(i)].normal;
            Vec2 oi = extrude[static_cast<size_t>(i)].offset;
            Vec2 oj = extrude[static_cast<size_t>(j)].offset;
            Vec2 inner0(points[i].x - oi.x * borderWidth, points[i].y - oi.y * borderWidth);
            Vec2 inner1(points[j].x - oj.x * borderWidth, points[j].y - oj.y * borderWidth);
            Vec2 outer0(points[i].x + oi.x * borderWidth, points[i].y + oi.y * borderWidth);
            Vec2 outer1(points[j].x + oj.x * borderWidth, points[j].y + oj.y * borderWidth);
            // The border passes its edge normal in the texture coordinates, negated on the inner
            // side; the fill passes zero.
            Vec2 in(-ne.x, -ne.y);
            out[written++] = vertex(inner0, borderColour, in);
            out[written++] = vertex(inner1, borderColour, in);
            out[written++] = vertex(outer1, borderColour, ne);
            out[written++] = vertex(inner0, borderColour, in);
            out[written++] = vertex(outer0, borderColour, ne);
            out[written++] = vertex(outer1, borderColour, ne);
        }
    }
    m_triangles.count += written;
    m_triangles.dirty = true;
    return true;
}

// Keeps the allocated capacity, so refilling to the same size needs no new memory.
void DrawNode::clear()
{
    m_triangles.count = m_points.count = m_lines.count = 0;
    m_triangles.dirty = m_points.dirty = m_lines.dirty = true;
    m_lineWidth = m_defaultLineWidth;
}

void DrawNode::draw(Renderer* renderer, const Mat4& transform, uint32_t flags)
{
    if (!renderer)
        return;
    if (m_triangles.count) {
        m_customCommand.init(m_globalZOrder, transform, flags);
        // The transform is captured by copy, because the caller's reference may be gone when the
        // function runs.
        m_customCommand.func = [this, transform, flags] { onDraw(transform, flags); };
        renderer->addCommand(&m_customCommand);
    }
    if (m_points.count) {
        m_customCommandGLPoint.init(m_globalZOrder, transform, flags);
        m_customCommandGLPoint.func = [this, transform, flags] { onDrawGLPoint(transform, flags); };
        renderer->addCommand(&m_customCommandGLPoint);
    }
    if (m_lines.count) {
        m_customCommandGLLine.init(m_globalZOrder, transform, flags);
        m_customCommandGLLine.func = [this, transform, flags] { onDrawGLLine(transform, flags); };
        renderer->addCommand(&m_customCommandGLLine);
    }
}

void DrawNode::drawBuffer(const Buffer& buffer, const Mat4& transform, bool lines)
{
    DXRenderer* dx = DXRenderer::getInstance();
    Director* director = Director::getInstance();
    Mat4 projection = director ? director->getMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION) : Mat4();
    const float colour[4] = {1.0f, 1.0f, 1.0f, m_displayedOpacity / 255.0f};
    dx->setConstants(transform, projection, colour);
    // More vertices than one upload holds are drawn in whole-primitive pieces.
    const int chunk = drawChunk(lines);
    // With a chunk of 999, a buffer of 2400 triangle vertices goes out as 999, 999 and 402. The
    // constants set above serve all the pieces.
    for (int first = 0; first < buffer.count; first += chunk) {
        int n = std::min(chunk, buffer.count - first);
        dx->uploadVertices(buffer.data + first, n, static_cast<int>(sizeof(Vertex2D)));
        dx->useShader(2);
        if (lines)
            dx->drawLines(n);
        else
            dx->drawTriangles(n);
    }
}

void DrawNode::onDraw(const Mat4& transform, uint32_t /*flags*/)
{
    drawBuffer(m_triangles, transform, false);
}

void DrawNode::onDrawGLLine(const Mat4& transform, uint32_t /*flags*/)
{
    drawBuffer(m_lines, transform, true);
}

void DrawNode::onDrawGLPoint(const Mat4& /*transform*/, uint32_t /*flags*/) {}

} // namespace engine2d
