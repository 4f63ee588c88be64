/*
 * Checks that state blocks mark and apply only what differs from the defaults, and that clearing
 * the frame buffers issues a fixed set of calls. The shared default block stands for the state now
 * in force: binding another block changes it, and a later bind or restore puts it back. The frame
 * buffer test drives the singleton renderer over a recording device and reads the ordered call
 * log. The default block and the renderer outlive a single test, so the tests that use them
 * release or shut them down at the end.
 */
#include "engine/base/AutoreleasePool.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/FrameBuffer.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/RenderState.h"
#include "platform/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace engine2d;
using StateBlock = RenderState::StateBlock;

TEST(StateBlock, SettersMarkBitsOnlyWhileTheValueDiffersFromTheDefault)
{
    struct Case {
        const char* name;
        std::function<void(StateBlock*)> set, unset;
        uint32_t bit;
    };
    // Depth test and blend are on by default, so their rows set false to leave the default; the
    // other rows set true or a new function. For example, setDepthTest(false) gives bits 8 and
    // setDepthTest(true) gives 0 again.
    const Case cases[] = {
        {"depth write", [](StateBlock* b) { b->setDepthWrite(true); }, [](StateBlock* b) { b->setDepthWrite(false); }, 0x10},
        {"depth test", [](StateBlock* b) { b->setDepthTest(false); }, [](StateBlock* b) { b->setDepthTest(true); }, 8},
        {"blend", [](StateBlock* b) { b->setBlend(false); }, [](StateBlock* b) { b->setBlend(true); }, 1},
        {"cull face", [](StateBlock* b) { b->setCullFace(true); }, [](StateBlock* b) { b->setCullFace(false); }, 4},
        {"depth function", [](StateBlock* b) { b->setDepthFunction(515); }, [](StateBlock* b) { b->setDepthFunction(513); }, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateBlock* b = StateBlock::create();
        EXPECT_EQ(b->dirtyBits(), 0u);
        c.set(b);
        EXPECT_EQ(b->dirtyBits(), c.bit);
        c.unset(b);
        EXPECT_EQ(b->dirtyBits(), 0u);
        b->release();
    }
}

TEST(StateBlock, BindRecordsIntoTheDefaultAndRestoresWhatItLeavesAlone)
{
    StateBlock* noDepth = StateBlock::create();
    noDepth->setDepthTest(false);
    StateBlock* culled = StateBlock::create();
    culled->setCullFace(true);
    noDepth->bind();
    StateBlock* d = StateBlock::getDefault();
    EXPECT_FALSE(d->depthTestEnabled());
    culled->bind(); // puts the depth test back, then culls
    EXPECT_TRUE(d->depthTestEnabled());
    EXPECT_TRUE(d->cullFaceEnabled());
    // Adds only its own setting: the depth test goes off while the culling left by the previous
    // bind stays on.
    noDepth->bindNoRestore();
    EXPECT_TRUE(d->cullFaceEnabled());
    EXPECT_FALSE(d->depthTestEnabled());
    // A mask of 0 holds nothing back, so both settings return to their defaults.
    StateBlock::restore(0);
    EXPECT_TRUE(d->depthTestEnabled());
    EXPECT_FALSE(d->cullFaceEnabled());
    noDepth->release();
    culled->release();
    StateBlock::releaseDefault();
}

TEST(FrameBuffer, EveryDrawnFrameBeginsWithOneOpaqueBlackClear)
{
    DXRenderer* r = DXRenderer::getInstance();
    auto owned = std::make_unique<gfx::RecordingDevice>();
    gfx::RecordingDevice* device = owned.get();
    ASSERT_TRUE(r->init(64, 64, nullptr, std::move(owned)));
    device->ClearLog();

    EXPECT_EQ(experimental::FrameBuffer::getOrCreateDefaultFBO(nullptr), nullptr) << "no view";
    auto* view = reinterpret_cast<GLView*>(r); // any non-null view; it is not read
    experimental::FrameBuffer* fbo = experimental::FrameBuffer::getOrCreateDefaultFBO(view);
    ASSERT_NE(fbo, nullptr);
    fbo->retain(); // as the director does
    // Drops autoreleased references, so the retain above alone keeps the buffer for the next
    // lookup.
    AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
    EXPECT_EQ(experimental::FrameBuffer::getOrCreateDefaultFBO(view), fbo);
    EXPECT_TRUE(fbo->isDefaultFBO());

    for (int frame = 0; frame < 2; ++frame)
        experimental::FrameBuffer::clearAllFBOs();
    EXPECT_EQ(device->Count(gfx::Op::Clear), 2u);
    EXPECT_EQ(device->Log(), (std::vector<std::string>{"SetRenderState", "SetSampler 0", "Clear 0 0 0",
                                                       "SetRenderState", "SetSampler 0", "Clear 0 0 0"}));
    fbo->release();
    EXPECT_EQ(experimental::FrameBuffer::getOrCreateDefaultFBO(nullptr), nullptr) << "the default went with it";
    r->shutdown();
}

} // namespace
