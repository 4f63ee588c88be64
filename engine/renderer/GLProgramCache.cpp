/*
 * Builds one set of empty program objects on first use and hands them out by key as borrowed
 * pointers; the cache owns the reference each was created with. Listener hooks, when installed,
 * tie a configuration event to a reset of the lit 3D programs. The hooks have to be set before the
 * first getInstance call, because the listener is registered just once, while the cache is being
 * built.
 */
#include "engine/renderer/GLProgramCache.h"

#include "engine/renderer/GLProgram.h"

namespace engine2d {

namespace {
GLProgramCache* g_cache = nullptr;
GLProgramCache::ListenerHooks g_hooks;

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
// Adding or dropping a key fails the build until the count here is changed too.
static_assert(sizeof kDefaultKeys / sizeof kDefaultKeys[0] == 34);

// These keys must also stand in kDefaultKeys: a key not found there is skipped silently when the
// programs are reset.
const char* const kLightingKeys[] = {
    "Shader3DPositionNormal", "Shader3DPositionNormalTexture", "Shader3DSkinPositionNormalTexture",
    "Shader3DPositionBumpedNormalTexture", "Shader3DSkinPositionBumpedNormalTexture",
};
} // namespace

GLProgramCache* GLProgramCache::getInstance()
{
    if (!g_cache) {
        auto* cache = new GLProgramCache;
        for (const char* key : kDefaultKeys)
            cache->programs_.emplace_back(key, new GLProgram);
        if (g_hooks.add) {
            // Reaches the cache through the singleton, so a listener that
            // outlives its cache finds none rather than a freed one.
            cache->configListener_ = g_hooks.add("config_file_loaded", -1, [] {
                if (g_cache)
                    g_cache->reloadLightingPrograms();
            });
            // g_cache is still null here, so a failed registration leaves nothing behind: the
            // release frees the half-made cache with its programs, and the next call tries again
            // from the start.
            if (!cache->configListener_) {
                cache->release();
                return nullptr;
            }
            cache->configListener_->retain();
        }
        g_cache = cache;
    }
    return g_cache;
}

void GLProgramCache::destroyInstance()
{
    if (g_cache) {
        GLProgramCache* cache = g_cache;
        // Cleared before the release, so a listener callback that runs during the teardown finds
        // no cache instead of a dying one.
        g_cache = nullptr;
        cache->release();
    }
}

void GLProgramCache::setListenerHooks(ListenerHooks hooks) { g_hooks = std::move(hooks); }

GLProgramCache::~GLProgramCache()
{
    // The listener is taken out of the dispatcher before this cache drops its own reference, so
    // the pointer given to the hook is still valid.
    if (configListener_) {
        if (g_hooks.remove)
            g_hooks.remove(configListener_);
        configListener_->release();
    }
    for (auto& entry : programs_)
        entry.second->release();
}

GLProgram* GLProgramCache::getGLProgram(const std::string& key) const
{
    // A linear, case-sensitive search. The caller gets no reference of its own and must retain a
    // program it wants to keep past the cache.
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
