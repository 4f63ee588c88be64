/*
 * Fills a command with triangles and their material, and tells whether two commands can share a
 * draw. A command that is initialised again with the same texture, blend factors and program state
 * keeps its material id instead of hashing anew.
 */
#include "engine/renderer/TrianglesCommand.h"

#include "engine/renderer/DeviceTexture.h"

#include <xxhash.h>

namespace engine2d {

void TrianglesCommand::init(float globalOrder, int textureId, GLProgramState* state, BlendFunc blend,
                            const Triangles& triangles, const Mat4& modelView, uint32_t flags)
{
    RenderCommand::init(globalOrder, modelView, flags);
    // Only the pointers and counts are copied, so the vertex and index arrays must outlive the
    // command's use.
    triangles_ = triangles;
    // A count of 8 becomes 6, so no partial triangle can shift the indices of commands merged
    // after it.
    if (triangles_.indexCount % 3 != 0)
        triangles_.indexCount -= triangles_.indexCount % 3;
    modelView_ = modelView;
    if (textureId_ != textureId || blend_.src != blend.src || blend_.dst != blend.dst || programState_ != state) {
        textureId_ = textureId;
        blend_ = blend;
        programState_ = state;
        generateMaterialID();
    }
}

void TrianglesCommand::init(float globalOrder, const DeviceTexture* texture, GLProgramState* state, BlendFunc blend,
                            const Triangles& triangles, const Mat4& modelView, uint32_t flags)
{
    init(globalOrder, texture ? static_cast<int>(texture->getName()) : 0, state, blend, triangles, modelView, flags);
    alphaTextureId_ = texture ? static_cast<int>(texture->getAlphaTextureName()) : 0;
}

void TrianglesCommand::generateMaterialID()
{
    const uint32_t key[4] = {static_cast<uint32_t>(textureId_), blend_.src, blend_.dst,
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(programState_))};
    materialId_ = XXH32(key, sizeof key, 0);
}

bool TrianglesCommand::sameMaterial(const TrianglesCommand& other) const
{
    return textureId_ == other.textureId_ && blend_ == other.blend_ && programState_ == other.programState_;
}

} // namespace engine2d
