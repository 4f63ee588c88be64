#pragma once
// Four textured vertices drawn as the triangles 0 1 2 and 3 2 1.
#include "engine/renderer/VertexFormats.h"

namespace engine2d {

struct TexturedQuad {
    TexturedVertex tl; // top-left
    TexturedVertex bl; // bottom-left
    TexturedVertex tr; // top-right
    TexturedVertex br; // bottom-right
};
static_assert(sizeof(TexturedQuad) == 96, "atlases store quads back to back");

} // namespace engine2d
