#include "engine/renderer/Pass.h"

#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/VertexAttribBinding.h"

namespace engine2d {

Pass* Pass::create(GLProgramState* state)
{
    auto* p = new Pass();
    p->state_ = state;
    if (state)
        state->retain();
    p->stateBlock_ = RenderState::StateBlock::create(); // holds its creation reference
    p->autorelease();
    return p;
}

Pass::~Pass()
{
    if (state_)
        state_->release();
    if (binding_)
        binding_->release();
    stateBlock_->release();
}

void Pass::setVertexAttribBinding(VertexAttribBinding* binding)
{
    if (binding)
        binding->retain();
    if (binding_)
        binding_->release();
    binding_ = binding;
}

GLProgramState* Pass::bind(const Mat4& modelView, GLProgramState* nodeState)
{
    if (binding_)
        binding_->bind();
    GLProgramState* state = state_ ? state_ : nodeState;
    // The binding has set the attributes from the streams; the state's own
    // attribute flags would switch them off again, so only its program and
    // uniforms are applied.
    if (state) {
        state->applyGLProgram(modelView);
        state->applyUniforms();
    }
    stateBlock_->bind();
    return state;
}

void Pass::unbind()
{
    if (binding_)
        binding_->unbind();
    RenderState::StateBlock::restore(0);
}

} // namespace engine2d
