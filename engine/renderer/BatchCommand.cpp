/*
 * Draws an atlas in two stages: init stores the program, blend factors and atlas, and execute
 * later applies them before the atlas draws its quads.
 */
#include "engine/renderer/BatchCommand.h"

#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLStateCache.h"

namespace engine2d {

void BatchCommand::init(float globalOrder, GLProgram* program, BlendFunc blend, Atlas* atlas, const Mat4& modelView,
                        uint32_t flags)
{
    RenderCommand::init(globalOrder, modelView, flags);
    // Read here, not in execute, so a name the atlas takes on later is not bound; no atlas gives
    // 0.
    textureId_ = atlas ? atlas->getTextureName() : 0;
    program_ = program;
    blend_ = blend;
    atlas_ = atlas;
    modelView_ = modelView;
}

void BatchCommand::execute()
{
    if (program_) {
        program_->use();
        program_->applyBuiltinUniforms();
    }
    GLStateCache::bindTexture2D(textureId_);
    GLStateCache::setBlendFunc(static_cast<int>(blend_.src), static_cast<int>(blend_.dst));
    if (atlas_)
        atlas_->drawAllQuads();
}

} // namespace engine2d
