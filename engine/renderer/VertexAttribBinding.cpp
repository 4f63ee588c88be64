/*
 * Holds a reference on the streams and the program state from creation to destruction, and turns a
 * bind into either a vertex array bind or a use of the streams. With vao_ at 0, bind takes the
 * second path whatever the configuration reports.
 */
#include "engine/renderer/VertexAttribBinding.h"

#include "engine/renderer/Configuration.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/VertexData.h"

namespace engine2d {

VertexAttribBinding* VertexAttribBinding::create(VertexData* vertexData, GLProgramState* state)
{
    if (!vertexData)
        return nullptr;
    auto* b = new VertexAttribBinding();
    b->vertexData_ = vertexData;
    vertexData->retain();
    b->state_ = state;
    if (state)
        state->retain();
    b->autorelease();
    return b;
}

VertexAttribBinding::~VertexAttribBinding()
{
    vertexData_->release();
    if (state_)
        state_->release();
}

void VertexAttribBinding::bind()
{
    Configuration* config = Configuration::getInstance();
    if (config && config->supportsShareableVAO() && vao_)
        GL::bindVertexArray(vao_);
    else
        vertexData_->use();
}

void VertexAttribBinding::unbind()
{
    // The test must match the one in bind, so that what is undone is what was bound.
    Configuration* config = Configuration::getInstance();
    if (config && config->supportsShareableVAO() && vao_)
        GL::bindVertexArray(0);
    // Otherwise GL would unbind the array buffer: nothing is recorded for it.
}

} // namespace engine2d
