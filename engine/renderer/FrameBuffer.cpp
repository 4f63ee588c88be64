#include "engine/renderer/FrameBuffer.h"

#include "engine/renderer/DXRenderer.h"

#include <algorithm>
#include <vector>

namespace engine2d {
namespace experimental {

namespace {
std::vector<FrameBuffer*> g_frameBuffers; // every live frame buffer, in creation order
FrameBuffer* g_defaultFBO = nullptr;
} // namespace

FrameBuffer::FrameBuffer() { g_frameBuffers.push_back(this); }

FrameBuffer::~FrameBuffer()
{
    g_frameBuffers.erase(std::remove(g_frameBuffers.begin(), g_frameBuffers.end(), this), g_frameBuffers.end());
    if (g_defaultFBO == this)
        g_defaultFBO = nullptr;
}

FrameBuffer* FrameBuffer::getOrCreateDefaultFBO(GLView* view)
{
    if (g_defaultFBO)
        return g_defaultFBO;
    if (!view)
        return nullptr;
    auto* fbo = new FrameBuffer;
    fbo->autorelease(); // the director retains it
    fbo->isDefault_ = true;
    g_defaultFBO = fbo;
    return fbo;
}

void FrameBuffer::clearAllFBOs()
{
    // Copied: a clear runs queued operations, which may make or drop frame buffers.
    const std::vector<FrameBuffer*> all = g_frameBuffers;
    for (FrameBuffer* fbo : all)
        if (std::find(g_frameBuffers.begin(), g_frameBuffers.end(), fbo) != g_frameBuffers.end())
            fbo->clearFBO();
}

void FrameBuffer::clearFBO()
{
    const float colour[4] = {clearColor_.r, clearColor_.g, clearColor_.b, clearColor_.a};
    DXRenderer::getInstance()->beginFrame(clearDepth_ != 0, colour);
}

} // namespace experimental
} // namespace engine2d
