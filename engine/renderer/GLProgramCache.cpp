#include "engine/renderer/GLProgramCache.h"

#include "engine/renderer/GLProgram.h"

namespace engine2d {

namespace {
GLProgramCache* g_cache = nullptr;

const char* const kDefaultKeys[] = {
    "ShaderPositionTextureColor", "ShaderPositionTextureColor_noMVP", "ShaderPositionTextureColorAlphaTest",
    "ShaderPositionTextureColorAlphaTest_NoMV", "ShaderPositionColor", "ShaderPositionColorTexAsPointsize",
    "ShaderPositionColor_noMVP", "ShaderPositionTexture", "ShaderPositionTexture_uColor",
    "ShaderPositionTextureA8Color", "ShaderPosition_uColor", "ShaderPositionLengthTextureColor",
    "ShaderLabelDFNormal", "ShaderLabelDFGlow", "ShaderUIGrayScale", "ShaderLabelNormal", "ShaderLabelOutline",
    "Shader3DPosition", "Shader3DPositionTexture", "Shader3DSkinPositionTexture", "Shader3DPositionNormal",
    "Shader3DPositionNormalTexture", "Shader3DSkinPositionNormalTexture", "Shader3DPositionBumpedNormalTexture",
    "Shader3DSkinPositionBumpedNormalTexture", "Shader3DParticleColor", "Shader3DParticleTexture",
    "Shader3DSkybox", "Shader3DTerrain", "ShaderCameraClear", "#ShaderETC1ASPositionTextureColor",
    "#ShaderETC1ASPositionTextureColor_noMVP", "#ShaderETC1ASPositionTextureGray",
    "#ShaderETC1ASPositionTextureGray_noMVP",
};
static_assert(sizeof kDefaultKeys / sizeof kDefaultKeys[0] == 34);

const char* const kLightingKeys[] = {
    "Shader3DPositionNormal", "Shader3DPositionNormalTexture", "Shader3DSkinPositionNormalTexture",
    "Shader3DPositionBumpedNormalTexture", "Shader3DSkinPositionBumpedNormalTexture",
};
} // namespace

GLProgramCache* GLProgramCache::getInstance()
{
    if (!g_cache) {
        g_cache = new GLProgramCache;
        for (const char* key : kDefaultKeys)
            g_cache->programs_.emplace_back(key, new GLProgram);
    }
    return g_cache;
}

void GLProgramCache::destroyInstance()
{
    if (g_cache) {
        GLProgramCache* cache = g_cache;
        g_cache = nullptr;
        cache->release();
    }
}

GLProgramCache::~GLProgramCache()
{
    for (auto& entry : programs_)
        entry.second->release();
}

GLProgram* GLProgramCache::getGLProgram(const std::string& key) const
{
    for (const auto& entry : programs_)
        if (entry.first == key)
            return entry.second;
    return nullptr;
}

void GLProgramCache::reloadLightingPrograms()
{
    for (const char* key : kLightingKeys)
        if (GLProgram* p = getGLProgram(key))
            p->reset();
}

} // namespace engine2d
