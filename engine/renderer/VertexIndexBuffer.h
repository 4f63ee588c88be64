#pragma once
// The 3D code's vertex and index buffers. Nothing here creates a GL buffer
// (no 3D content exists and GL calls have no device behind them); what the
// buffers keep is their shape, which the draws read.
#include "engine/base/Ref.h"

#include <cstdint>

namespace engine2d {

class VertexBuffer : public Ref {
public:
    // None for a size or count that is not positive, or a total past 2 GB.
    static VertexBuffer* create(int sizePerVertex, int vertexNumber);

    int getSizePerVertex() const { return sizePerVertex_; }
    int getVertexNumber() const { return vertexNumber_; }
    uint32_t getVBO() const { return vbo_; }

private:
    VertexBuffer() = default;

    int sizePerVertex_ = 0;
    int vertexNumber_ = 0;
    uint32_t vbo_ = 0; // never created
};

class IndexBuffer : public Ref {
public:
    enum class IndexType : uint8_t { INDEX_TYPE_SHORT_16, INDEX_TYPE_UINT_32 };

    // None for a count that is not positive.
    static IndexBuffer* create(IndexType type, int indexNumber);

    IndexType getType() const { return type_; }
    // 4 bytes for 32-bit indices, 2 otherwise.
    int getSizePerIndex() const { return type_ == IndexType::INDEX_TYPE_UINT_32 ? 4 : 2; }
    int getIndexNumber() const { return indexNumber_; }
    uint32_t getVBO() const { return vbo_; }

private:
    IndexBuffer() = default;

    IndexType type_ = IndexType::INDEX_TYPE_SHORT_16;
    int indexNumber_ = 0;
    uint32_t vbo_ = 0; // never created
};

} // namespace engine2d
