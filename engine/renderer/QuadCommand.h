#pragma once
// Triangles made of quads (4 vertices each, drawn 0 1 2, 3 2 1) whose indices
// come from one process-wide array that grows on demand.
#include "engine/renderer/TrianglesCommand.h"

namespace engine2d {

class QuadCommand : public TrianglesCommand {
public:
    // 16-bit indices address at most 65536 entries: 10922 whole quads.
    static constexpr int kMaxQuads = 65536 / 6;

    // More quads than the shared indices can address gives an empty command.
    void init(float globalOrder, int textureId, GLProgramState* state, BlendFunc blend, const TexturedVertex* quads,
              int quadCount, const Mat4& modelView, uint32_t flags);
    // The texture's name is the texture id (0 for none), and its alpha
    // texture's name is recorded.
    void init(float globalOrder, const DeviceTexture* texture, GLProgramState* state, BlendFunc blend,
              const TexturedVertex* quads, int quadCount, const Mat4& modelView, uint32_t flags);

    int getIndexSize() const { return indexSize_; }

    // Arrays replaced by growth stay alive until this is called (at the end
    // of the renderer's pass), since queued commands still point into them.
    static void releaseRetiredIndexArrays();
    // Size of the shared array, -1 before the first quad command.
    static int sharedIndexCount();

private:
    void reIndex(int indicesNeeded);

    int indexSize_ = -1;
};

} // namespace engine2d
