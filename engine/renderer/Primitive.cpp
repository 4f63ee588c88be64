#include "engine/renderer/Primitive.h"

#include "engine/renderer/VertexData.h"
#include "engine/renderer/VertexIndexBuffer.h"

namespace engine2d {

Primitive* Primitive::create(VertexData* vertexData, IndexBuffer* indices, int type)
{
    if (!vertexData)
        return nullptr;
    auto* p = new Primitive();
    p->vertexData_ = vertexData;
    vertexData->retain();
    p->indices_ = indices;
    if (indices)
        indices->retain();
    p->type_ = type;
    p->autorelease();
    return p;
}

Primitive::~Primitive()
{
    vertexData_->release();
    if (indices_)
        indices_->release();
}

int64_t Primitive::indexOffset() const
{
    return indices_ ? static_cast<int64_t>(start_) * indices_->getSizePerIndex() : 0;
}

void Primitive::draw()
{
    vertexData_->use();
    // glDrawElements(type_, count_, index type, indexOffset()) with indices,
    // else glDrawArrays(type_, start_, count_): neither has a device.
}

} // namespace engine2d
