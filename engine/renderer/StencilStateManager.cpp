#include "engine/renderer/StencilStateManager.h"

#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"

namespace engine2d {

namespace {
int g_layer = -1;
StencilStateManager::GlState g_gl; // what the graphics-library calls would have set

constexpr int kNever = 512, kEqual = 514, kGreater = 516;
constexpr int kKeep = 7680, kReplace = 7681, kZero = 0;
} // namespace

int StencilStateManager::currentLayer() { return g_layer; }

const StencilStateManager::GlState& StencilStateManager::currentGlState() { return g_gl; }

void StencilStateManager::onBeforeVisit()
{
    ++g_layer;
    // A 32-bit mask has no bit for level 32 and beyond; such levels get none.
    maskLayer_ = g_layer >= 0 && g_layer < 32 ? 1u << g_layer : 0;
    maskLayerLower_ = maskLayer_ ? maskLayer_ - 1 : 0xFFFFFFFFu;
    saved_ = g_gl;

    g_gl.stencilTest = true;
    g_gl.writeMask = maskLayer_;
    g_gl.depthWrite = false;
    // Clear this level's bit everywhere (set it, when inverted).
    g_gl.function = kNever;
    g_gl.reference = static_cast<int>(maskLayer_);
    g_gl.valueMask = maskLayer_;
    g_gl.fail = inverted_ ? kReplace : kZero;
    g_gl.depthFail = g_gl.pass = kKeep;
    drawFullScreenQuadClearStencil();
    // The stencil drawn next writes this level's bit (clears it, when inverted).
    g_gl.fail = inverted_ ? kZero : kReplace;
    if (alphaThreshold_ < 1.0f) {
        g_gl.alphaTest = true;
        g_gl.alphaFunction = kGreater;
        g_gl.alphaReference = alphaThreshold_;
    }
}

void StencilStateManager::onAfterDrawStencil()
{
    if (alphaThreshold_ < 1.0f) {
        g_gl.alphaTest = saved_.alphaTest;
        g_gl.alphaFunction = saved_.alphaFunction;
        g_gl.alphaReference = saved_.alphaReference;
    }
    g_gl.depthWrite = saved_.depthWrite;
    // Draw only where this level's bit and every lower level's bit are set.
    const uint32_t levels = maskLayer_ | maskLayerLower_;
    g_gl.function = kEqual;
    g_gl.reference = static_cast<int>(levels);
    g_gl.valueMask = levels;
    g_gl.fail = g_gl.depthFail = g_gl.pass = kKeep;
}

void StencilStateManager::onAfterVisit()
{
    g_gl = saved_;
    --g_layer;
}

void StencilStateManager::drawFullScreenQuadClearStencil()
{
    if (GLProgram* program = GLProgramCache::getInstance()->getGLProgram("ShaderPosition_uColor")) {
        program->use();
        program->applyBuiltinUniforms();
        program->setUniformLocationWith4f(program->getUniformLocation("u_color"), 1, 1, 1, 1);
    }
    GLStateCache::enableVertexAttributes(1); // position only
    if (Renderer* renderer = Renderer::getCurrent()) {
        renderer->addDrawnBatches(1);
        renderer->addDrawnVertices(4);
    }
}

} // namespace engine2d
