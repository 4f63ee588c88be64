/*
 * Keeps one dictionary of fixed facts, filled in two steps: the constructor adds the build
 * entries, storeFixedGpuInfo the graphics ones. Until that second step, getValue answers
 * "gl.vendor" with the caller's default and getMaxTextureSize gives 0.
 */
#include "engine/renderer/Configuration.h"

#ifdef QV_HAVE_ENGINE_VALUE

namespace engine2d {

namespace {
Configuration* g_configuration = nullptr;
} // namespace

Configuration::Configuration()
{
    valueDict_["engine2d.version"] = Value("engine2d-3.15.1");
    valueDict_["engine2d.compiled_with_profiler"] = Value(false);
    valueDict_["engine2d.compiled_with_gl_state_cache"] = Value(true);
    valueDict_["engine2d.build_type"] = Value("RELEASE");
}

Configuration* Configuration::getInstance()
{
    if (!g_configuration)
        g_configuration = new Configuration;
    return g_configuration;
}

void Configuration::destroyInstance()
{
    if (g_configuration) {
        Configuration* c = g_configuration;
        // Cleared before the release, so a getInstance call made during destruction builds a new
        // object instead of returning the dying one.
        g_configuration = nullptr;
        c->release();
    }
}

void Configuration::storeFixedGpuInfo()
{
    valueDict_["gl.vendor"] = Value("Microsoft");
    valueDict_["gl.renderer"] = Value("DirectX");
    valueDict_["gl.version"] = Value("11");
    valueDict_["gl.max_texture_size"] = Value(16384);
    valueDict_["gl.max_texture_units"] = Value(16);
    valueDict_["gl.supports_NPOT"] = Value(true);
    // The getters read these fields and getValue reads the dictionary, so change both together.
    maxTextureSize_ = 16384;
    maxTextureUnits_ = 16;
    supportsNPOT_ = true;
}

Value Configuration::getValue(const std::string& key, const Value& defaultValue) const
{
    auto it = valueDict_.find(key);
    return it == valueDict_.end() ? defaultValue : it->second;
}

std::string Configuration::getInfo() const { return Value(valueDict_).getDescription(); }

} // namespace engine2d

#endif
