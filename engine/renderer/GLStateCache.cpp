/*
 * Setters store the latest program, texture, blend and attribute choices in one shared record,
 * g_state, and the getters read it back, so a getter reports what was last requested, not device
 * state. Two calls reach further: deleteTexture goes on to the renderer, and invalidateStateCache
 * runs the installed hook.
 */
#include "engine/renderer/GLStateCache.h"

#include "engine/renderer/DXRenderer.h"

namespace engine2d {

namespace {
struct Records {
    int program = -1;
    int projection = -1;
    int units[GLStateCache::kMaxTextureUnits];
    int blendSource = -1, blendDestination = -1;
    uint32_t attributes = 0;
    int vertexArray = -1;
    // A loop is needed because an initializer of {-1} would set only the first unit and leave the
    // rest 0.
    Records()
    {
        for (int& u : units)
            u = -1;
    }
};
Records g_state;
void (*g_matrixStackReset)() = nullptr;
} // namespace

namespace GLStateCache {

void useProgram(uint32_t program)
{
    if (static_cast<int>(program) != g_state.program)
        g_state.program = static_cast<int>(program); // the GL call has no device behind it
}

void deleteProgram(uint32_t program)
{
    // Deleting a program that is not current leaves the record alone.
    if (static_cast<int>(program) == g_state.program)
        g_state.program = -1;
}

void bindTexture2D(int texture) { bindTexture2DN(0, texture); }

void bindTexture2DN(int unit, int texture)
{
    if (unit >= 0 && unit < kMaxTextureUnits)
        g_state.units[unit] = texture;
}

void deleteTexture(int texture)
{
    // No early exit, since one texture may be bound to several units.
    for (int& u : g_state.units)
        if (u == texture)
            u = -1;
    DXRenderer::getInstance()->releaseTexture(texture);
}

void setBlendFunc(int source, int destination)
{
    g_state.blendSource = source;
    g_state.blendDestination = destination;
}

void enableVertexAttributes(uint32_t flags)
{
    g_state.vertexArray = -1;
    g_state.attributes = flags;
}

void setProjectionMatrixDirty() { g_state.projection = -1; }

void invalidateStateCache()
{
    // The hook runs first, so any record it changes is still wiped below.
    if (g_matrixStackReset)
        g_matrixStackReset();
    g_state = Records();
}

void setMatrixStackResetHook(void (*reset)()) { g_matrixStackReset = reset; }

int currentProgram() { return g_state.program; }
// Unit 16 reads as -1, just like an empty unit.
int boundTexture(int unit) { return unit >= 0 && unit < kMaxTextureUnits ? g_state.units[unit] : -1; }
int blendSource() { return g_state.blendSource; }
int blendDestination() { return g_state.blendDestination; }
uint32_t vertexAttributeFlags() { return g_state.attributes; }
int projectionMarker() { return g_state.projection; }

} // namespace GLStateCache

namespace GL {
void bindVertexArray(uint32_t) {}
} // namespace GL

} // namespace engine2d
