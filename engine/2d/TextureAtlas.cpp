/*
 * Keeps quads and their triangle indices in two parallel C-allocated arrays and draws a range of
 * them with one texture in one indexed call. Creation and resizing set the capacity and fill the
 * index list. After that the editing methods touch only the quads, since the indices depend on
 * position alone. Quads 0 to m_totalQuads - 1 are in use, and the slots above them are spare. Each
 * draw uploads the vertices of all quads in use, and it neither reads nor clears m_dirty.
 */
#include "engine/2d/TextureAtlas.h"

#include "engine/image/Texture2D.h"
#include "engine/renderer/DXRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace engine2d {

static_assert(TextureAtlas::kMaxQuads * 4 <= DXRenderer::kMaxVertices, "one draw must reach every vertex");
static_assert(TextureAtlas::kMaxQuads * 6 <= DXRenderer::kMaxIndices, "one draw must hold every index");

// The atlas comes back autoreleased, so a caller that keeps it past the pool's next clear must
// retain it.
TextureAtlas* TextureAtlas::createWithTexture(Texture2D* texture, int capacity)
{
    auto* atlas = new (std::nothrow) TextureAtlas();
    if (atlas && atlas->initWithTexture(texture, capacity)) {
        atlas->autorelease();
        return atlas;
    }
    delete atlas;
    return nullptr;
}

TextureAtlas::~TextureAtlas()
{
    freeArrays();
    if (m_texture)
        m_texture->release();
}

// Leaves the counts alone, so callers that go on using the atlas reset them. The null pointers
// matter: the other methods take a null m_quads to mean there is no storage, and a second call
// frees nothing twice.
void TextureAtlas::freeArrays()
{
    std::free(m_quads);
    std::free(m_indices);
    m_quads = nullptr;
    m_indices = nullptr;
}

void TextureAtlas::fillIndices(int from)
{
    for (int i = from; i < m_capacity; ++i) {
        // The largest quad index is 16383, whose base is 65532 and last vertex 65535, just within
        // 16 bits.
        uint16_t base = static_cast<uint16_t>(i * 4);
        uint16_t* idx = m_indices + i * 6;
        // Quad 1 gets 4 5 6 and 7 6 5: top-left, bottom-left, top-right, then bottom-right,
        // top-right, bottom-left. Both triangles wind the same way.
        idx[0] = base;
        idx[1] = static_cast<uint16_t>(base + 1);
        idx[2] = static_cast<uint16_t>(base + 2);
        idx[3] = static_cast<uint16_t>(base + 3);
        idx[4] = static_cast<uint16_t>(base + 2);
        idx[5] = static_cast<uint16_t>(base + 1);
    }
}

bool TextureAtlas::initWithTexture(Texture2D* texture, int capacity)
{
    freeArrays();
    m_totalQuads = 0;
    m_capacity = 0;
    // Retained before the old texture is released, because both may be the same object and the
    // release could drop its last reference.
    if (texture)
        texture->retain();
    if (m_texture)
        m_texture->release();
    m_texture = texture;
    if (capacity < 0 || capacity > kMaxQuads) {
        if (m_texture)
            m_texture->release();
        m_texture = nullptr;
        return false;
    }
    // Capacity 0 succeeds without arrays. Drawing and editing then do nothing until resizeCapacity
    // provides storage.
    if (capacity > 0) {
        // Zeroed because updateQuad can bring slots into use that were never written. All four
        // corners of such a quad coincide, so it covers no area.
        m_quads = static_cast<TexturedQuad*>(std::calloc(static_cast<size_t>(capacity), sizeof(TexturedQuad)));
        m_indices = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(capacity) * 6, sizeof(uint16_t)));
        if (!m_quads || !m_indices) {
            freeArrays();
            if (m_texture)
                m_texture->release();
            m_texture = nullptr;
            return false;
        }
    }
    m_capacity = capacity;
    fillIndices(0);
    m_dirty = true;
    return true;
}

std::string TextureAtlas::getDescription() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<TextureAtlas | totalQuads = %d>", m_totalQuads);
    return text;
}

int TextureAtlas::getTextureName() const
{
    return m_texture ? static_cast<int>(m_texture->getName()) : 0;
}

void TextureAtlas::drawAllQuads()
{
    drawNumberOfQuads(m_totalQuads, 0);
}

void TextureAtlas::drawNumberOfQuads(int n, int start)
{
    if (n <= 0 || start < 0 || start >= m_totalQuads || !m_quads)
        return;
    // Written as a subtraction so that a huge n cannot overflow start + n. With 5 quads in use,
    // start 3 and n 10 leave 2.
    n = std::min(n, m_totalQuads - start);
    DXRenderer* dx = DXRenderer::getInstance();
    // The indices of the drawn range, which address the vertices of every
    // quad in use: the draw then starts at the first uploaded index.
    dx->uploadGeometry(m_quads, m_indices + start * 6, m_totalQuads * 4, n * 6,
                       static_cast<int>(sizeof(TexturedVertex)));
    dx->bindTexture(getTextureName());
    dx->useShader(1);
    dx->drawIndexed(n * 6, 0);
}

bool TextureAtlas::updateQuad(const TexturedQuad* quad, int index)
{
    if (!quad || !m_quads || index < 0 || index >= m_capacity)
        return false;
    // Writing past the end extends the range in use: with 2 quads, an update at index 5 makes the
    // total 6, and slots 2 to 4 are drawn with whatever they hold.
    m_totalQuads = std::max(m_totalQuads, index + 1);
    m_quads[index] = *quad;
    m_dirty = true;
    return true;
}

bool TextureAtlas::insertQuad(const TexturedQuad* quad, int index)
{
    if (!quad || !m_quads || index < 0 || index > m_totalQuads || m_totalQuads >= m_capacity)
        return false;
    // An index equal to the total appends and moves nothing. With 5 quads, inserting at 2 moves 3
    // up by one slot; the ranges overlap, hence memmove.
    int after = m_totalQuads - index;
    if (after > 0)
        std::memmove(static_cast<void*>(m_quads + index + 1), m_quads + index, static_cast<size_t>(after) * sizeof(TexturedQuad));
    m_quads[index] = *quad;
    ++m_totalQuads;
    m_dirty = true;
    return true;
}

bool TextureAtlas::removeQuadAt(int index)
{
    if (!m_quads || index < 0 || index >= m_totalQuads)
        return false;
    // Closes the gap and so keeps the drawing order: with 5 quads, removing index 1 moves 3 down.
    // The freed last slot keeps its old bytes but is no longer in use.
    int after = m_totalQuads - index - 1;
    if (after > 0)
        std::memmove(static_cast<void*>(m_quads + index), m_quads + index + 1, static_cast<size_t>(after) * sizeof(TexturedQuad));
    --m_totalQuads;
    m_dirty = true;
    return true;
}

bool TextureAtlas::resizeCapacity(int newCapacity)
{
    if (newCapacity < 0 || newCapacity > kMaxQuads)
        return false;
    if (newCapacity == m_capacity && (m_quads || newCapacity == 0))
        return true;
    // Without arrays nothing counts as initialised, so the zeroing below starts from slot 0.
    const int old = m_quads ? m_capacity : 0;
    m_totalQuads = std::min(m_totalQuads, newCapacity);
    // Handled apart because realloc with size 0 does not behave the same everywhere.
    if (newCapacity == 0) {
        freeArrays();
        m_capacity = 0;
        m_dirty = true;
        return true;
    }
    void* quads = std::realloc(static_cast<void*>(m_quads), static_cast<size_t>(newCapacity) * sizeof(TexturedQuad));
    // Stored at once, since a successful realloc has already given up the old block. After a
    // failure the member still owns the old one, so freeArrays is right in either case.
    if (quads)
        m_quads = static_cast<TexturedQuad*>(quads);
    void* indices = quads ? std::realloc(m_indices, static_cast<size_t>(newCapacity) * 6 * sizeof(uint16_t)) : nullptr;
    if (indices)
        m_indices = static_cast<uint16_t*>(indices);
    if (!quads || !indices) {
        freeArrays();
        m_totalQuads = m_capacity = 0;
        return false;
    }
    // realloc leaves the added part uninitialised; this restores the zeroed state that
    // initWithTexture gives.
    if (newCapacity > old) {
        std::memset(static_cast<void*>(m_quads + old), 0, static_cast<size_t>(newCapacity - old) * sizeof(TexturedQuad));
        std::memset(m_indices + old * 6, 0, static_cast<size_t>(newCapacity - old) * 6 * sizeof(uint16_t));
    }
    m_capacity = newCapacity;
    fillIndices(0);
    m_dirty = true;
    return true;
}

void TextureAtlas::setTexture(Texture2D* texture)
{
    // Same order as in initWithTexture, for the case where the current texture is set again. The
    // quads and their texture coordinates are not touched.
    if (texture)
        texture->retain();
    if (m_texture)
        m_texture->release();
    m_texture = texture;
}

} // namespace engine2d
