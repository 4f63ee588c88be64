#pragma once
// A node's view of a program: one shared state per program, from a
// process-wide cache. Its address is part of a triangles command's material,
// and its program's name picks the renderer's YUV program. Applying it
// records state only.
#include "engine/base/Mat4.h"
#include "engine/base/Ref.h"

#include <cstdint>
#include <string>

namespace engine2d {

class GLProgram;

class GLProgramState : public Ref {
public:
    // The existing state of the program, or a new one kept by the cache; none for none.
    static GLProgramState* getOrCreateWithGLProgram(GLProgram* program);
    // By the program cache's key; none when no program has that key.
    static GLProgramState* getOrCreateForProgramName(const std::string& key);
    // With a texture that carries a split alpha texture (ETC1), three keys
    // name their ETC1 variants instead.
    static GLProgramState* getOrCreateForProgramNameAndTexture(const std::string& key, bool textureHasAlphaTexture);
    static std::string keyForTexture(const std::string& key, bool textureHasAlphaTexture);
    // Releases every cached state (the director's reset).
    static void destroyCache();

    ~GLProgramState() override;

    GLProgram* getGLProgram() const { return program_; }
    // Makes the program current and records its attributes; no device call.
    void apply(const Mat4& modelView);
    void applyGLProgram(const Mat4& modelView);
    void applyAttributes();
    void applyUniforms() {}
    void setNodeBinding(void* node) { node_ = node; }
    uint32_t getVertexAttribsFlags() const { return vertexAttribFlags_; }

private:
    explicit GLProgramState(GLProgram* program);

    bool locationsDirty_ = true;
    uint32_t vertexAttribFlags_ = 0;
    GLProgram* program_ = nullptr; // retained
    void* node_ = nullptr;
};

} // namespace engine2d
