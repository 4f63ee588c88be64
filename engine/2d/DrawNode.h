#pragma once
// Untextured filled triangles and line segments in the node's space, redrawn
// every frame with one upload and one draw call per kind (program 2). Labels
// draw their underlines with it; the layout widget its stencil shape.
// Main thread only.
#include "engine/base/Color.h"
#include "engine/base/Vec2.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/TrianglesCommand.h"
#include "engine/renderer/VertexFormats.h"
#include "engine/scene/Node.h"

namespace engine2d {

class GLProgramState;

class DrawNode : public Node {
public:
    // Vertex buffers stop growing here: one primitive kind never holds more
    // than this (2^24 vertices, 320 MB), so a runaway caller cannot take all memory.
    static constexpr int kMaxBufferVertices = 1 << 24;

    static DrawNode* create(float defaultLineWidth = 2.0f);
    ~DrawNode() override;

    bool init() override;
    void drawLine(const Vec2& from, const Vec2& to, const Color4F& colour);
    // Refused (false, nothing added): fewer than 3 points, or no room.
    bool drawPolygon(const Vec2* points, int count, const Color4F& fillColour, float borderWidth,
                     const Color4F& borderColour);
    void clear();
    void setLineWidth(float width) { m_lineWidth = width; }
    float getLineWidth() const { return m_lineWidth; }
    const BlendFunc& getBlendFunc() const { return m_blendFunc; }
    void setBlendFunc(const BlendFunc& blend) { m_blendFunc = blend; }
    GLProgramState* getGLProgramState() const { return m_programState; }

    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
    virtual void onDraw(const Mat4& transform, uint32_t flags);
    virtual void onDrawGLLine(const Mat4& transform, uint32_t flags);
    virtual void onDrawGLPoint(const Mat4& transform, uint32_t flags);

    int getTriangleVertexCount() const { return m_triangles.count; }
    int getTriangleCapacity() const { return m_triangles.capacity; }
    int getLineVertexCount() const { return m_lines.count; }
    int getLineCapacity() const { return m_lines.capacity; }
    int getPointVertexCount() const { return m_points.count; }
    const Vertex2D* getTriangleVertices() const { return m_triangles.data; }
    const Vertex2D* getLineVertices() const { return m_lines.data; }

protected:
    explicit DrawNode(float lineWidth);

    struct Buffer {
        int capacity = 0;
        int count = 0;
        Vertex2D* data = nullptr; // C allocator block
        bool dirty = true;
        // Room for n more vertices; false (nothing changed) when it cannot be had.
        bool reserve(int n);
    };
    void drawBuffer(const Buffer& buffer, const Mat4& transform, bool lines);

    Buffer m_triangles;
    Buffer m_points;
    Buffer m_lines;
    BlendFunc m_blendFunc{1, 771};
    CustomCommand m_customCommand;
    CustomCommand m_customCommandGLPoint;
    CustomCommand m_customCommandGLLine;
    float m_lineWidth;
    float m_defaultLineWidth;
    GLProgramState* m_programState = nullptr; // shared, held by the program-state cache
};

} // namespace engine2d
