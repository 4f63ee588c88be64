/*
 * Replays one primitive's program state, texture and blend factors, then draws it; a missing state
 * or primitive just skips its step.
 */
#include "engine/renderer/PrimitiveCommand.h"

#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Primitive.h"

namespace engine2d {

// The state and primitive are kept as plain pointers and not retained, so both must outlive the
// pass that executes the command.
void PrimitiveCommand::init(float globalOrder, int textureId, GLProgramState* state, BlendFunc blend,
                            Primitive* primitive, const Mat4& modelView, uint32_t flags)
{
    RenderCommand::init(globalOrder, modelView, flags);
    textureId_ = textureId;
    state_ = state;
    blend_ = blend;
    primitive_ = primitive;
    modelView_ = modelView;
}

void PrimitiveCommand::execute() const
{
    if (state_)
        state_->apply(modelView_);
    GLStateCache::bindTexture2D(textureId_);
    GLStateCache::setBlendFunc(static_cast<int>(blend_.src), static_cast<int>(blend_.dst));
    if (primitive_)
        primitive_->draw();
}

} // namespace engine2d
