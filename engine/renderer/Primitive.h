#pragma once
// A 3D primitive: vertex data, optional indices and the range to draw.
// Drawing binds the vertex data and would draw elements (with indices) or
// arrays through GL, which has no device here; the count is what the
// renderer's draw counters take.
#include "engine/base/Ref.h"

#include <cstdint>

namespace engine2d {

class IndexBuffer;
class VertexData;

class Primitive : public Ref {
public:
    // GL primitive codes.
    static constexpr int kPoints = 0, kLines = 1, kTriangles = 4;

    // None without vertex data; indices may be none (arrays are drawn then).
    static Primitive* create(VertexData* vertexData, IndexBuffer* indices, int type);
    ~Primitive() override;

    void setStart(int start) { start_ = start; }
    void setCount(int count) { count_ = count; }
    int getStart() const { return start_; }
    int getCount() const { return count_; }
    int getType() const { return type_; }
    VertexData* getVertexData() const { return vertexData_; }
    IndexBuffer* getIndexData() const { return indices_; }

    // The byte offset of the first index drawn (0 without indices).
    int64_t indexOffset() const;
    void draw();

private:
    Primitive() = default;

    VertexData* vertexData_ = nullptr; // retained
    IndexBuffer* indices_ = nullptr;   // retained
    int type_ = kTriangles;
    int start_ = 0;
    int count_ = 0;
};

} // namespace engine2d
