#pragma once
// Textured triangles that the renderer batches: consecutive commands with the
// same material (texture, program state, blend factors) share one indexed draw.
#include "engine/renderer/RenderCommand.h"
#include "engine/renderer/VertexFormats.h"

#include <cstdint>

namespace engine2d {

class DeviceTexture;
class GLProgramState;

// A pair of OpenGL blend factor codes: {1, 771} premultiplied, {770, 771} otherwise.
struct BlendFunc {
    uint32_t src = 1;
    uint32_t dst = 0;
    bool operator==(const BlendFunc&) const = default;
};

class TrianglesCommand : public RenderCommand {
public:
    struct Triangles {
        const TexturedVertex* verts = nullptr;
        const uint16_t* indices = nullptr;
        int vertCount = 0;
        int indexCount = 0;
    };

    TrianglesCommand() { type_ = Type::TRIANGLES_COMMAND; }

    // An index count that is not a multiple of 3 is rounded down to one.
    void init(float globalOrder, int textureId, GLProgramState* state, BlendFunc blend, const Triangles& triangles,
              const Mat4& modelView, uint32_t flags);
    // The texture's name is the texture id (0 for none), and its alpha
    // texture's name is recorded.
    void init(float globalOrder, const DeviceTexture* texture, GLProgramState* state, BlendFunc blend,
              const Triangles& triangles, const Mat4& modelView, uint32_t flags);

    // XXH32 (seed 0) of {texture id, blend source, blend destination, low 32
    // bits of the program state's address}: a label only; batching compares
    // the full material (sameMaterial), which a truncated address cannot fake.
    uint32_t getMaterialID() const { return materialId_; }
    bool sameMaterial(const TrianglesCommand& other) const;

    int getTextureID() const { return textureId_; }
    GLProgramState* getGLProgramState() const { return programState_; }
    BlendFunc getBlendType() const { return blend_; }
    const Triangles& getTriangles() const { return triangles_; }
    int getVertexCount() const { return triangles_.vertCount; }
    int getIndexCount() const { return triangles_.indexCount; }
    const TexturedVertex* getVertices() const { return triangles_.verts; }
    const uint16_t* getIndices() const { return triangles_.indices; }
    const Mat4& getModelView() const { return modelView_; }
    int getAlphaTextureID() const { return alphaTextureId_; }
    void setAlphaTextureID(int id) { alphaTextureId_ = id; }

protected:
    void generateMaterialID();

    uint32_t materialId_ = 0;
    int textureId_ = 0;
    GLProgramState* programState_ = nullptr;
    BlendFunc blend_;
    Triangles triangles_;
    Mat4 modelView_;
    int alphaTextureId_ = 0;
};

} // namespace engine2d
