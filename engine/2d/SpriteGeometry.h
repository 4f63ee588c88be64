#pragma once
// The triangles a sprite draws and a frame may carry: either arrays this value
// owns, or a view onto someone else's (a sprite's quad or slice-9 grid).
#include "engine/2d/TexturedQuad.h"
#include "engine/base/Rect.h"

#include <cstdint>
#include <string>

namespace engine2d {

class SpriteGeometry {
public:
    SpriteGeometry() = default;
    ~SpriteGeometry();
    // Always an owning copy, whatever the source points at.
    SpriteGeometry(const SpriteGeometry& other);
    SpriteGeometry& operator=(const SpriteGeometry& other);

    // Points at the quad's four vertices with the indices 0 1 2 3 2 1; not owned.
    void setQuad(TexturedQuad* quad);
    // Points at the given arrays; not owned.
    void setTriangles(TexturedVertex* vertices, uint16_t* indices, int vertexCount, int indexCount);

    TexturedVertex* vertices = nullptr;
    uint16_t* indices = nullptr;
    int vertexCount = 0;
    int indexCount = 0;
    bool ownsArrays = true;
    Rect rect;
    std::string fileName;

private:
    void freeOwned();
};

} // namespace engine2d
