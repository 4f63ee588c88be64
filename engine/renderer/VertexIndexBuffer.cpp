/*
 * Makes autoreleased buffer descriptions after checking their sizes; no memory is set aside for
 * the elements.
 */
#include "engine/renderer/VertexIndexBuffer.h"

#include <cstdint>

namespace engine2d {

VertexBuffer* VertexBuffer::create(int sizePerVertex, int vertexNumber)
{
    // The product is taken in 64 bits, because 65536 times 65536 does not fit in 32 and could slip
    // past the limit.
    if (sizePerVertex <= 0 || vertexNumber <= 0 ||
        static_cast<int64_t>(sizePerVertex) * vertexNumber > INT32_MAX)
        return nullptr;
    auto* b = new VertexBuffer();
    b->sizePerVertex_ = sizePerVertex;
    b->vertexNumber_ = vertexNumber;
    b->autorelease();
    return b;
}

IndexBuffer* IndexBuffer::create(IndexType type, int indexNumber)
{
    if (indexNumber <= 0)
        return nullptr;
    auto* b = new IndexBuffer();
    b->type_ = type;
    b->indexNumber_ = indexNumber;
    b->autorelease();
    return b;
}

} // namespace engine2d
