#pragma once
// Ties vertex streams to a program state for the 3D draws: binding uses a
// vertex array when the configuration reports them (it reports none), else
// the streams' buffers and attribute pointers. No GL call has a device.
#include "engine/base/Ref.h"

#include <cstdint>

namespace engine2d {

class GLProgramState;
class VertexData;

class VertexAttribBinding : public Ref {
public:
    // None without vertex data; the program state may be none.
    static VertexAttribBinding* create(VertexData* vertexData, GLProgramState* state);
    ~VertexAttribBinding() override;

    void bind();
    void unbind();

    VertexData* getVertexData() const { return vertexData_; }
    GLProgramState* getGLProgramState() const { return state_; }

private:
    VertexAttribBinding() = default;

    VertexData* vertexData_ = nullptr; // retained
    GLProgramState* state_ = nullptr;  // retained
    uint32_t vao_ = 0;                 // never created
};

} // namespace engine2d
