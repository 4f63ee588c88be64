/*
 * Checks the shared programs and states, the uniform value cache and the GL state record, mostly
 * by comparing pointers and recorded values. Programs are looked up by key in GLProgramCache, and
 * GLProgramState keeps one state for each program it is asked about. These caches are static, so
 * the fixture empties them after each of its tests. The last test instead starts the process's
 * renderer over a recording device and reads the device's log.
 */
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "platform/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace engine2d;

class GLProgramCacheTest : public ::testing::Test {
protected:
    // States go before the program cache whose programs they use, and the recorded GL state is
    // reset to unknown last.
    void TearDown() override
    {
        GLProgramState::destroyCache();
        GLProgramCache::destroyInstance();
        GLStateCache::invalidateStateCache();
    }
};

// A repeated lookup must return the same program, and the key is not copied into the program's
// name. An unknown key gives null from both caches, not an empty program or state.
TEST_F(GLProgramCacheTest, DefaultProgramsAreNamedByKeyOnly)
{
    GLProgram* p = GLProgramCache::getInstance()->getGLProgram("ShaderPositionTextureColor_noMVP");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GLProgramCache::getInstance()->getGLProgram("ShaderPositionTextureColor_noMVP"), p);
    EXPECT_TRUE(p->name.empty());
    EXPECT_EQ(p->getProgram(), 0u);
    for (const char* key : {"ShaderPositionTextureColor", "ShaderCameraClear", "#ShaderETC1ASPositionTextureGray_noMVP",
                            "Shader3DTerrain", "ShaderPosition_uColor"})
        EXPECT_NE(GLProgramCache::getInstance()->getGLProgram(key), nullptr) << key;
    EXPECT_EQ(GLProgramCache::getInstance()->getGLProgram("pass"), nullptr);
    EXPECT_EQ(GLProgramState::getOrCreateForProgramName("pass"), nullptr);

    char want[128];
    // The address is printed as at least eight upper-case hex digits. Where long is narrower than
    // a pointer, the cast keeps the low bits only.
    std::snprintf(want, sizeof want, "<GLProgram = %08lX | Program = 0, VertexShader = 0, FragmentShader = 0>",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    EXPECT_EQ(p->getDescription(), want);
}

// With an alpha texture, some keys are swapped for an ETC1 one; ShaderLabelNormal has no such
// partner and stays as it is. Asking for the resolved key directly must then give the very same
// state.
TEST_F(GLProgramCacheTest, StatesAreSharedPerProgramAndEtc1TexturesSwapKeys)
{
    struct Case { const char* key; bool alpha; const char* resolved; };
    const Case cases[] = {
        {"ShaderUIGrayScale", true, "#ShaderETC1ASPositionTextureGray_noMVP"},
        {"ShaderUIGrayScale", false, "ShaderUIGrayScale"},
        {"ShaderPositionTextureColor", true, "#ShaderETC1ASPositionTextureColor"},
        {"ShaderPositionTextureColor_noMVP", true, "#ShaderETC1ASPositionTextureColor_noMVP"},
        {"ShaderLabelNormal", true, "ShaderLabelNormal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        GLProgramState* s = GLProgramState::getOrCreateForProgramNameAndTexture(c.key, c.alpha);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getGLProgram(), GLProgramCache::getInstance()->getGLProgram(c.resolved));
        EXPECT_EQ(GLProgramState::getOrCreateForProgramName(c.resolved), s);
    }
}

// The setter's result tells whether the value was taken as new: false for location -1, which is
// what a failed lookup returns, and false for a repeat. One changed component out of four is
// enough to count as new.
TEST_F(GLProgramCacheTest, UniformSettersSkipNegativeLocationsAndUnchangedValues)
{
    GLProgram p;
    EXPECT_EQ(p.getUniformLocation("u_color"), -1);
    EXPECT_FALSE(p.setUniformLocationWith4f(-1, 1, 1, 1, 1));
    EXPECT_TRUE(p.setUniformLocationWith4f(2, 1, 1, 1, 1));
    EXPECT_FALSE(p.setUniformLocationWith4f(2, 1, 1, 1, 1));
    EXPECT_TRUE(p.setUniformLocationWith4f(2, 1, 0, 1, 1));
    p.reset();
    EXPECT_TRUE(p.setUniformLocationWith4f(2, 1, 0, 1, 1)) << "reset empties the value cache";
}

TEST_F(GLProgramCacheTest, StateCacheRecordsWithoutReachingTheDevice)
{
    GLStateCache::bindTexture2D(5);
    GLStateCache::bindTexture2D(5);
    GLStateCache::setBlendFunc(1, 771);
    GLStateCache::useProgram(0);
    GLStateCache::setProjectionMatrixDirty();
    EXPECT_EQ(GLStateCache::boundTexture(0), 5);
    EXPECT_EQ(GLStateCache::blendSource(), 1);
    EXPECT_EQ(GLStateCache::blendDestination(), 771);
    EXPECT_EQ(GLStateCache::currentProgram(), 0);
    // Units run from 0 to 15. A bind past them is dropped, and reading such a unit gives -1, the
    // same answer as for a unit whose binding is not known.
    GLStateCache::bindTexture2DN(16, 9); // no such unit
    EXPECT_EQ(GLStateCache::boundTexture(16), -1);
    GLStateCache::invalidateStateCache();
    EXPECT_EQ(GLStateCache::boundTexture(0), -1);
    EXPECT_EQ(GLStateCache::blendSource(), -1);
    // Unknown is -1, which keeps it apart from program 0, a value that can really be recorded.
    EXPECT_EQ(GLStateCache::currentProgram(), -1);
}

TEST(GLStateCacheDeleteTexture, ForgetsEveryUnitAndReleasesTheRendererEntry)
{
    // The process's renderer, over a recording device for the rest of this binary.
    DXRenderer* r = DXRenderer::getInstance();
    auto owned = std::make_unique<gfx::RecordingDevice>();
    // Taken before the move, since owned is empty afterwards. The renderer owns the device from
    // then on, so the pointer is used only until shutdown.
    gfx::RecordingDevice* device = owned.get();
    ASSERT_TRUE(r->init(64, 64, nullptr, std::move(owned)));
    int index = 0;
    // The seventh registration returns 7. The test needs 7 to delete and 6 to stay bound on a unit
    // of its own.
    for (int i = 0; i < 7; ++i) {
        int w = 2, h = 2;
        index = r->registerTexture(nullptr, 0, 2, &w, &h, false);
    }
    ASSERT_EQ(index, 7);
    GLStateCache::bindTexture2DN(0, 7);
    GLStateCache::bindTexture2DN(3, 7);
    GLStateCache::bindTexture2DN(1, 6);
    // Drops what the registrations logged, so that the log compared below holds the deletion
    // alone.
    device->ClearLog();
    GLStateCache::deleteTexture(7);
    EXPECT_EQ(GLStateCache::boundTexture(0), -1);
    EXPECT_EQ(GLStateCache::boundTexture(3), -1);
    EXPECT_EQ(GLStateCache::boundTexture(1), 6);
    EXPECT_EQ(device->Log(), (std::vector<std::string>{"ReleaseTexture 7"}));
    // The entry can still be looked up after the deletion, but its texture is 0.
    EXPECT_EQ(r->textureEntry(7)->texture, 0u);
    r->shutdown();
    GLStateCache::invalidateStateCache();
}

} // namespace
