#pragma once
// One pass of a 3D material: its vertex binding, program state and state
// block. Binding applies them (the node's program state when the pass has
// none); unbinding puts the default render state back. Records only.
#include "engine/base/Mat4.h"
#include "engine/base/Ref.h"
#include "engine/renderer/RenderState.h"

namespace engine2d {

class GLProgramState;
class VertexAttribBinding;

class Pass : public Ref {
public:
    // The program state may be none (the node's is used then).
    static Pass* create(GLProgramState* state);
    ~Pass() override;

    void setVertexAttribBinding(VertexAttribBinding* binding);
    VertexAttribBinding* getVertexAttribBinding() const { return binding_; }
    GLProgramState* getGLProgramState() const { return state_; }
    RenderState::StateBlock* getStateBlock() const { return stateBlock_; }

    // The state applied: this pass's, else nodeState; none when both are none.
    GLProgramState* bind(const Mat4& modelView, GLProgramState* nodeState = nullptr);
    void unbind();

private:
    Pass() = default;

    GLProgramState* state_ = nullptr;             // retained
    VertexAttribBinding* binding_ = nullptr;      // retained
    RenderState::StateBlock* stateBlock_ = nullptr; // retained
};

} // namespace engine2d
