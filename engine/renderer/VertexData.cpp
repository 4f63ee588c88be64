/*
 * Keeps one retained buffer per attribute index in an ordered map, and turns the set of indices
 * into the bit flags the state cache takes. Setting and removing streams keep the reference counts
 * balanced, and the destructor gives back what is left.
 */
#include "engine/renderer/VertexData.h"

#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/VertexIndexBuffer.h"

namespace engine2d {

VertexData* VertexData::create()
{
    auto* d = new VertexData();
    d->autorelease();
    return d;
}

VertexData::~VertexData()
{
    for (auto& [semantic, stream] : streams_)
        stream.buffer->release();
}

bool VertexData::setStream(VertexBuffer* buffer, const VertexStreamAttribute& attribute)
{
    if (!buffer || attribute.semantic < 0 || attribute.semantic >= 32)
        return false;
    // Retained before the old buffer is released, so setting the same buffer again cannot destroy
    // it in between.
    buffer->retain();
    auto it = streams_.find(attribute.semantic);
    if (it != streams_.end()) {
        it->second.buffer->release();
        it->second = {buffer, attribute};
    } else {
        streams_.emplace(attribute.semantic, Stream{buffer, attribute});
    }
    return true;
}

void VertexData::removeStream(int semantic)
{
    auto it = streams_.find(semantic);
    if (it == streams_.end())
        return;
    it->second.buffer->release();
    streams_.erase(it);
}

VertexBuffer* VertexData::getStreamBuffer(int semantic) const
{
    auto it = streams_.find(semantic);
    return it == streams_.end() ? nullptr : it->second.buffer;
}

const VertexStreamAttribute* VertexData::getStreamAttribute(int semantic) const
{
    auto it = streams_.find(semantic);
    // Points into the map entry: a later setStream for this semantic overwrites what it shows, and
    // removeStream leaves it dangling.
    return it == streams_.end() ? nullptr : &it->second.attribute;
}

void VertexData::use()
{
    uint32_t flags = 0;
    // Semantics 0 and 2 give 1 | 4 = 5.
    for (const auto& [semantic, stream] : streams_)
        flags |= 1u << semantic; // each stream's buffer bind and attribute pointer would go to GL here
    GLStateCache::enableVertexAttributes(flags);
}

} // namespace engine2d
