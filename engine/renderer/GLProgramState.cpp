#include "engine/renderer/GLProgramState.h"

#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"

#include <vector>

namespace engine2d {

namespace {
// States by program, retained; a handful at most, so a list.
std::vector<GLProgramState*> g_states;
} // namespace

GLProgramState::GLProgramState(GLProgram* program) : program_(program) { program_->retain(); }

GLProgramState::~GLProgramState() { program_->release(); }

GLProgramState* GLProgramState::getOrCreateWithGLProgram(GLProgram* program)
{
    if (!program)
        return nullptr;
    for (GLProgramState* s : g_states)
        if (s->program_ == program)
            return s;
    auto* state = new GLProgramState(program);
    g_states.push_back(state); // the cache keeps the creation reference
    return state;
}

GLProgramState* GLProgramState::getOrCreateForProgramName(const std::string& key)
{
    return getOrCreateWithGLProgram(GLProgramCache::getInstance()->getGLProgram(key));
}

std::string GLProgramState::keyForTexture(const std::string& key, bool textureHasAlphaTexture)
{
    if (!textureHasAlphaTexture)
        return key;
    if (key == "ShaderPositionTextureColor")
        return "#ShaderETC1ASPositionTextureColor";
    if (key == "ShaderPositionTextureColor_noMVP")
        return "#ShaderETC1ASPositionTextureColor_noMVP";
    if (key == "ShaderUIGrayScale")
        return "#ShaderETC1ASPositionTextureGray_noMVP";
    return key;
}

GLProgramState* GLProgramState::getOrCreateForProgramNameAndTexture(const std::string& key, bool textureHasAlphaTexture)
{
    return getOrCreateForProgramName(keyForTexture(key, textureHasAlphaTexture));
}

void GLProgramState::destroyCache()
{
    std::vector<GLProgramState*> states;
    states.swap(g_states);
    for (GLProgramState* s : states)
        s->release();
}

void GLProgramState::apply(const Mat4& modelView)
{
    applyGLProgram(modelView);
    applyAttributes();
    applyUniforms();
}

void GLProgramState::applyGLProgram(const Mat4&)
{
    locationsDirty_ = false;
    program_->use();
    program_->applyBuiltinUniforms();
}

void GLProgramState::applyAttributes() { GLStateCache::enableVertexAttributes(vertexAttribFlags_); }

} // namespace engine2d
