#pragma once
// The GL state cache: process-wide records of the current program, the
// texture of each unit and the blend factors. Nothing here reaches a device
// except deleteTexture, which is how a texture frees its renderer entry.
// Main thread only.
#include <cstdint>

namespace engine2d {

namespace GLStateCache {

constexpr int kMaxTextureUnits = 16;

void useProgram(uint32_t program);
void deleteProgram(uint32_t program);
// Texture ids are the renderer's 1-based indices; unit 0 for bindTexture2D.
void bindTexture2D(int texture);
void bindTexture2DN(int unit, int texture);
// Forgets the texture in every unit, then releases its renderer entry.
void deleteTexture(int texture);
void setBlendFunc(int source, int destination);
void enableVertexAttributes(uint32_t flags);
void setProjectionMatrixDirty();
// Resets the director's matrix stacks (through the hook below), then every
// record back to none (-1) and the flags to 0.
void invalidateStateCache();
// The director, which sits above this layer, hands in its matrix-stack reset;
// null removes it.
void setMatrixStackResetHook(void (*reset)());

// What is recorded, for the code that reads it back and for tests.
int currentProgram();
int boundTexture(int unit);
int blendSource();
int blendDestination();
uint32_t vertexAttributeFlags();
int projectionMarker();

} // namespace GLStateCache

namespace GL {
// Vertex-array objects are reported unsupported, so nothing is recorded.
void bindVertexArray(uint32_t vertexArray);
} // namespace GL

} // namespace engine2d
