/*
 * Checks the Configuration singleton in two stages: the build facts it holds from creation, then
 * the fixed GPU values added by storeFixedGpuInfo(). The steps share one instance, so their order
 * matters, and the code is compiled only when QV_HAVE_ENGINE_VALUE is defined.
 */
#include "engine/renderer/Configuration.h"

#ifdef QV_HAVE_ENGINE_VALUE

#include <gtest/gtest.h>

namespace {

using engine2d::Configuration;
using engine2d::Value;

TEST(Configuration, BuildFactsFirstThenFixedCapabilities)
{
    Configuration* c = Configuration::getInstance();
    EXPECT_EQ(Configuration::getInstance(), c);
    EXPECT_EQ(c->getValue("engine2d.version").asString(), "engine2d-3.15.1");
    EXPECT_EQ(c->getValue("engine2d.build_type").asString(), "RELEASE");
    // Before the GPU values are stored, their keys are null and the numeric getter returns 0.
    EXPECT_TRUE(c->getValue("gl.vendor").isNull());
    EXPECT_EQ(c->getValue("missing", Value(7)).asString(), "7");
    EXPECT_EQ(c->getMaxTextureSize(), 0);

    c->storeFixedGpuInfo();
    // The second call shows that repeating it does no harm.
    c->storeFixedGpuInfo();
    struct Entry { const char* key; const char* text; };
    const Entry entries[] = {{"gl.vendor", "Microsoft"}, {"gl.renderer", "DirectX"}, {"gl.version", "11"},
                             {"gl.max_texture_size", "16384"}, {"gl.max_texture_units", "16"}};
    for (const Entry& e : entries)
        EXPECT_EQ(c->getValue(e.key).asString(), e.text) << e.key;
    EXPECT_EQ(c->getValue("gl.supports_NPOT").getType(), Value::Type::BOOLEAN);
    EXPECT_EQ(c->getMaxTextureSize(), 16384);
    EXPECT_EQ(c->getMaxTextureUnits(), 16);
    EXPECT_TRUE(c->supportsNonPowerOfTwo());
    EXPECT_FALSE(c->supportsVertexArrayObjects());
    EXPECT_FALSE(c->supportsPVRTC());
    EXPECT_FALSE(c->supportsS3TC());
    EXPECT_FALSE(c->supportsATITC());
    EXPECT_FALSE(c->supportsBGRA8888());
    EXPECT_NE(c->getInfo().find("Microsoft"), std::string::npos);

    Configuration::destroyInstance();
    // The pointer c is stale after destroyInstance(), so the instance must be fetched again.
    Configuration* fresh = Configuration::getInstance();
    EXPECT_TRUE(fresh->getValue("gl.vendor").isNull()) << "a new object holds only the build facts";
    EXPECT_EQ(fresh->getValue("engine2d.compiled_with_gl_state_cache").getType(), Value::Type::BOOLEAN);
    Configuration::destroyInstance();
}

} // namespace

#endif
