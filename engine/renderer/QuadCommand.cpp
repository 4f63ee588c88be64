/*
 * Turns runs of four vertices into indexed triangles by pointing the base command at one index
 * array shared by the whole process. Each init first makes sure that the array is long enough,
 * then takes its current address. Growth replaces the array, so the old one is parked until the
 * renderer ends its pass and releases it.
 */
#include "engine/renderer/QuadCommand.h"

#include "engine/renderer/DeviceTexture.h"

#include <algorithm>
#include <vector>

namespace engine2d {

namespace {
struct SharedQuadIndices {
    std::vector<uint16_t> current;
    int size = -1;
    std::vector<std::vector<uint16_t>> retired;
};
SharedQuadIndices g_quadIndices;
} // namespace

int QuadCommand::sharedIndexCount() { return g_quadIndices.size; }

void QuadCommand::releaseRetiredIndexArrays() { g_quadIndices.retired.clear(); }

// The indices depend only on a quad's position in its run, so one array serves every command.
// indexSize_ becomes the full array size when this call grew it, else just the count asked for.
void QuadCommand::reIndex(int indicesNeeded)
{
    SharedQuadIndices& s = g_quadIndices;
    // Start with room for 341 quads so that small sprites never regrow it.
    if (indicesNeeded < 2048 && s.size == -1)
        indicesNeeded = 2048;
    if (s.size < indicesNeeded) {
        if (!s.current.empty())
            s.retired.push_back(std::move(s.current)); // its buffer stays where it is
        // A quarter is added to make growth rarer: a first call for 6 indices is raised to 2048
        // and allocates 2560 entries.
        const int size = std::min(static_cast<int>(indicesNeeded * 1.25), 65536);
        s.current.assign(static_cast<size_t>(size), 0);
        // Quad 2 has base 8 and gets 8 9 10, 11 10 9; entries past the last whole quad stay 0.
        for (int q = 0; q < size / 6; ++q) {
            uint16_t* i = &s.current[static_cast<size_t>(q) * 6];
            const uint16_t base = static_cast<uint16_t>(q * 4);
            i[0] = base;
            i[1] = static_cast<uint16_t>(base + 1);
            i[2] = static_cast<uint16_t>(base + 2);
            i[3] = static_cast<uint16_t>(base + 3);
            i[4] = static_cast<uint16_t>(base + 2);
            i[5] = static_cast<uint16_t>(base + 1);
        }
        s.size = size;
        indexSize_ = size;
    } else {
        indexSize_ = indicesNeeded;
    }
}

void QuadCommand::init(float globalOrder, int textureId, GLProgramState* state, BlendFunc blend,
                       const TexturedVertex* quads, int quadCount, const Mat4& modelView, uint32_t flags)
{
    Triangles t;
    if (quadCount > 0 && quadCount <= kMaxQuads && quads) {
        reIndex(quadCount * 6);
        t.verts = quads;
        t.vertCount = quadCount * 4;
        t.indices = g_quadIndices.current.data();
        t.indexCount = quadCount * 6;
    }
    TrianglesCommand::init(globalOrder, textureId, state, blend, t, modelView, flags);
}

void QuadCommand::init(float globalOrder, const DeviceTexture* texture, GLProgramState* state, BlendFunc blend,
                       const TexturedVertex* quads, int quadCount, const Mat4& modelView, uint32_t flags)
{
    init(globalOrder, texture ? static_cast<int>(texture->getName()) : 0, state, blend, quads, quadCount, modelView,
         flags);
    alphaTextureId_ = texture ? static_cast<int>(texture->getAlphaTextureName()) : 0;
}

} // namespace engine2d
