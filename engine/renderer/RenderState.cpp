/*
 * Tracks render state as differences from fixed defaults, with a dirty bit for each setting that
 * has a setter. A block collects values through its setters; binding it copies only the marked
 * ones into the process-wide default block, which stands for the state now in force. Restoring
 * reads that block's own bits to find what to put back. Blend factors are the one setting also
 * passed on to GLStateCache.
 */
#include "engine/renderer/RenderState.h"

#include "engine/renderer/GLStateCache.h"

namespace engine2d {

using StateBlock = RenderState::StateBlock;

namespace {
StateBlock* g_default = nullptr;
} // namespace

StateBlock* StateBlock::create() { return new StateBlock; }

StateBlock* StateBlock::getDefault()
{
    if (!g_default)
        g_default = new StateBlock;
    return g_default;
}

void StateBlock::releaseDefault()
{
    if (g_default) {
        StateBlock* d = g_default;
        // Cleared before the release, so a later getDefault() makes a fresh block instead of
        // returning the old pointer.
        g_default = nullptr;
        d->release();
    }
}

// Each setter marks its bit while the value differs from the default.
void StateBlock::setBlend(bool enabled)
{
    blendEnabled_ = enabled;
    // Blending and the depth test are on by default, so for these two it is switching off that
    // marks the bit.
    setBit(RS_BLEND, !enabled);
}

void StateBlock::setBlendFunc(int source, int destination)
{
    blendSource_ = source;
    blendDestination_ = destination;
    setBit(RS_BLEND_FUNC, !(source == 1 && destination == 0));
}

void StateBlock::setCullFace(bool enabled)
{
    cullFaceEnabled_ = enabled;
    setBit(RS_CULL_FACE, enabled);
}

void StateBlock::setDepthTest(bool enabled)
{
    depthTestEnabled_ = enabled;
    setBit(RS_DEPTH_TEST, !enabled);
}

void StateBlock::setDepthWrite(bool enabled)
{
    depthWriteEnabled_ = enabled;
    setBit(RS_DEPTH_WRITE, enabled);
}

void StateBlock::setDepthFunction(int function)
{
    depthFunction_ = function;
    setBit(RS_DEPTH_FUNC, function != kLess);
}

void StateBlock::bind()
{
    // With blend and cull (1 | 4) changed in the default block and only cull marked here,
    // restore(4) resets blend and leaves cull for the copy that follows.
    restore(dirtyBits_);
    bindNoRestore();
}

void StateBlock::bindNoRestore()
{
    StateBlock* d = getDefault();
    // The default block is itself the target, so there is nothing to copy.
    if (d == this)
        return;
    // What a GL engine would apply; here it is only recorded in the default block.
    if (dirtyBits_ & RS_BLEND) {
        d->blendEnabled_ = blendEnabled_;
        d->dirtyBits_ |= RS_BLEND;
    }
    if (dirtyBits_ & RS_BLEND_FUNC) {
        GLStateCache::setBlendFunc(blendSource_, blendDestination_);
        d->blendSource_ = blendSource_;
        d->blendDestination_ = blendDestination_;
        d->dirtyBits_ |= RS_BLEND_FUNC;
    }
    if (dirtyBits_ & RS_CULL_FACE) {
        d->cullFaceEnabled_ = cullFaceEnabled_;
        d->dirtyBits_ |= RS_CULL_FACE;
    }
    if (dirtyBits_ & RS_DEPTH_TEST) {
        d->depthTestEnabled_ = depthTestEnabled_;
        d->dirtyBits_ |= RS_DEPTH_TEST;
    }
    if (dirtyBits_ & RS_DEPTH_WRITE) {
        d->depthWriteEnabled_ = depthWriteEnabled_;
        d->dirtyBits_ |= RS_DEPTH_WRITE;
    }
    if (dirtyBits_ & RS_DEPTH_FUNC) {
        d->depthFunction_ = depthFunction_;
        d->dirtyBits_ |= RS_DEPTH_FUNC;
    }
}

// Does nothing while no default block exists, and does not create one. A keepBits of 0 puts back
// everything marked.
void StateBlock::restore(uint32_t keepBits)
{
    StateBlock* d = g_default;
    if (!d)
        return;
    const uint32_t back = d->dirtyBits_ & ~keepBits;
    if (back & RS_BLEND)
        d->blendEnabled_ = true;
    if (back & RS_BLEND_FUNC) {
        GLStateCache::setBlendFunc(1, 0);
        d->blendSource_ = 1;
        d->blendDestination_ = 0;
    }
    if (back & RS_CULL_FACE)
        d->cullFaceEnabled_ = false;
    if (back & RS_DEPTH_TEST)
        d->depthTestEnabled_ = true;
    if (back & RS_DEPTH_WRITE)
        d->depthWriteEnabled_ = false;
    if (back & RS_DEPTH_FUNC)
        d->depthFunction_ = kLess;
    d->dirtyBits_ &= ~back;
}

} // namespace engine2d
