#pragma once
// A primitive drawn in the command's place through its program state,
// texture and blend factors. Its path is GL's, which has no device: it
// records state and grows the renderer's draw counters.
#include "engine/renderer/RenderCommand.h"
#include "engine/renderer/TrianglesCommand.h"

#include <cstdint>

namespace engine2d {

class GLProgramState;
class Primitive;

class PrimitiveCommand : public RenderCommand {
public:
    PrimitiveCommand() { type_ = Type::PRIMITIVE_COMMAND; }

    void init(float globalOrder, int textureId, GLProgramState* state, BlendFunc blend, Primitive* primitive,
              const Mat4& modelView, uint32_t flags);

    // Applies the program state, binds the texture, sets the blend factors
    // and draws the primitive.
    void execute() const;

    int getTextureID() const { return textureId_; }
    GLProgramState* getGLProgramState() const { return state_; }
    BlendFunc getBlendType() const { return blend_; }
    Primitive* getPrimitive() const { return primitive_; }
    const Mat4& getModelView() const { return modelView_; }

private:
    int textureId_ = 0;
    GLProgramState* state_ = nullptr;
    BlendFunc blend_;
    Primitive* primitive_ = nullptr;
    Mat4 modelView_;
};

} // namespace engine2d
