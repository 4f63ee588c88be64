/*
 * Switches a geometry between owning its arrays and viewing someone else's, with ownsArrays
 * deciding whether freeOwned deletes. Assignment and both setters call freeOwned first, while the
 * flag still describes the old arrays. A view needs its quad or arrays to outlive it.
 */
#include "engine/2d/SpriteGeometry.h"

#include <algorithm>
#include <new>

namespace engine2d {

namespace {
// Shared by every quad view: the quad's two triangles.
uint16_t kQuadIndices[6] = {0, 1, 2, 3, 2, 1};
} // namespace

SpriteGeometry::~SpriteGeometry()
{
    freeOwned();
}

SpriteGeometry::SpriteGeometry(const SpriteGeometry& other)
{
    *this = other;
}

void SpriteGeometry::freeOwned()
{
    if (ownsArrays) {
        delete[] vertices;
        delete[] indices;
    }
    vertices = nullptr;
    indices = nullptr;
    vertexCount = indexCount = 0;
}

SpriteGeometry& SpriteGeometry::operator=(const SpriteGeometry& other)
{
    // Without this, freeOwned would delete the very arrays about to be copied.
    if (this == &other)
        return *this;
    freeOwned();
    fileName = other.fileName;
    rect = other.rect;
    // Set only after freeOwned: any earlier, a former view would delete arrays it does not own.
    ownsArrays = true;
    int nv = std::max(0, other.vertexCount);
    int ni = std::max(0, other.indexCount);
    auto* v = nv ? new (std::nothrow) TexturedVertex[nv] : nullptr;
    auto* i = ni ? new (std::nothrow) uint16_t[ni] : nullptr;
    // An allocation that fails leaves an empty geometry rather than a count
    // that promises arrays which are not there.
    if ((nv && !v) || (ni && !i)) {
        delete[] v;
        delete[] i;
        return *this;
    }
    if (nv && other.vertices)
        std::copy(other.vertices, other.vertices + nv, v);
    if (ni && other.indices)
        std::copy(other.indices, other.indices + ni, i);
    vertices = v;
    indices = i;
    vertexCount = nv;
    indexCount = ni;
    return *this;
}

void SpriteGeometry::setQuad(TexturedQuad* quad)
{
    freeOwned();
    // The quad is read as four consecutive vertices starting at tl, so TexturedQuad must keep them
    // adjacent and in index order. The shared indices form triangles 0-1-2 and 3-2-1, which meet
    // along the edge 1-2.
    vertices = &quad->tl;
    indices = kQuadIndices;
    vertexCount = 4;
    indexCount = 6;
    ownsArrays = false;
}

void SpriteGeometry::setTriangles(TexturedVertex* v, uint16_t* i, int nv, int ni)
{
    freeOwned();
    vertices = v;
    indices = i;
    vertexCount = nv;
    indexCount = ni;
    ownsArrays = false;
}

} // namespace engine2d
