/*
 * Fixes a command's order and depth. Depth is measured once, in init, so the visiting camera must
 * be set before a 3D command is initialised; without a camera it is 0.
 */
#include "engine/renderer/RenderCommand.h"

namespace engine2d {

namespace {
const VisitingCamera* g_visitingCamera = nullptr;
} // namespace

void RenderCommand::setVisitingCamera(const VisitingCamera* camera) { g_visitingCamera = camera; }

void RenderCommand::init(float globalOrder, const Mat4& modelView, uint32_t flags)
{
    globalOrder_ = globalOrder;
    if (flags & FLAGS_RENDER_AS_3D) {
        depth_ = g_visitingCamera ? g_visitingCamera->getDepthInView(modelView) : 0;
        is3D_ = true;
    } else {
        depth_ = 0;
        is3D_ = false;
    }
}

} // namespace engine2d
