// The 3D helpers: buffers, vertex streams, attribute binding, material pass,
// primitives and their command. Their GL paths have no device, so what is
// checked is the bookkeeping: sizes, retained objects, recorded state, the
// renderer's draw counters and where a primitive splits the triangle batches.
#include "engine/base/AutoreleasePool.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Pass.h"
#include "engine/renderer/Primitive.h"
#include "engine/renderer/PrimitiveCommand.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/VertexAttribBinding.h"
#include "engine/renderer/VertexData.h"
#include "engine/renderer/VertexIndexBuffer.h"
#include "RendererTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace engine2d;

// Objects made by create() are autoreleased: each test holds what it keeps
// and empties the pool at its end.
class PrimitiveTest : public ::testing::Test {
protected:
    // The pool goes first, so that objects from create() let go of what they hold before the
    // states and the default state block are destroyed.
    void TearDown() override
    {
        AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
        GLProgramState::destroyCache();
        RenderState::StateBlock::releaseDefault();
        GLStateCache::invalidateStateCache();
    }
};

// The index offset is in bytes, the start times the size of one index: a start of 5 gives 10 with
// 16-bit indices and 20 with 32-bit ones. Creating a buffer with a zero or negative size or count
// must give null.
TEST_F(PrimitiveTest, BuffersKeepTheirShapeAndRefuseEmptyOnes)
{
    struct Case { const char* name; IndexBuffer::IndexType type; int start; int size; int64_t offset; };
    const Case cases[] = {
        {"16-bit", IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, 5, 2, 10},
        {"32-bit", IndexBuffer::IndexType::INDEX_TYPE_UINT_32, 5, 4, 20},
        {"from the start", IndexBuffer::IndexType::INDEX_TYPE_UINT_32, 0, 4, 0},
    };
    VertexData* data = VertexData::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexBuffer* ib = IndexBuffer::create(c.type, 30);
        ASSERT_NE(ib, nullptr);
        EXPECT_EQ(ib->getSizePerIndex(), c.size);
        Primitive* p = Primitive::create(data, ib, Primitive::kTriangles);
        ASSERT_NE(p, nullptr);
        p->setStart(c.start);
        EXPECT_EQ(p->indexOffset(), c.offset);
    }
    Primitive* arrays = Primitive::create(data, nullptr, Primitive::kLines);
    arrays->setStart(5);
    EXPECT_EQ(arrays->indexOffset(), 0) << "arrays have no index offset";

    EXPECT_EQ(IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, 0), nullptr);
    EXPECT_EQ(VertexBuffer::create(0, 4), nullptr);
    EXPECT_EQ(VertexBuffer::create(12, -1), nullptr);
    // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits and look like a tiny buffer.
    EXPECT_EQ(VertexBuffer::create(1 << 16, 1 << 16), nullptr) << "4 GB does not fit the size maths";
    EXPECT_EQ(Primitive::create(nullptr, nullptr, Primitive::kTriangles), nullptr);
    VertexBuffer* vb = VertexBuffer::create(24, 100);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb->getSizePerVertex(), 24);
    EXPECT_EQ(vb->getVertexNumber(), 100);
}

// A stream is keyed by its attribute index, the second value in the braces, and that index is also
// its bit in the recorded flags. The vertex data holds a reference to each buffer for as long as
// its stream is set.
TEST_F(PrimitiveTest, VertexStreamsRecordTheirAttributeFlagsAndHoldTheirBuffers)
{
    VertexData* data = VertexData::create();
    VertexBuffer* positions = VertexBuffer::create(12, 4);
    VertexBuffer* uvs = VertexBuffer::create(8, 4);
    VertexBuffer* replacement = VertexBuffer::create(12, 8);
    ASSERT_TRUE(data->setStream(positions, {0, 0, 5126, 3, false}));
    ASSERT_TRUE(data->setStream(uvs, {0, 2, 5126, 2, false}));
    EXPECT_FALSE(data->setStream(nullptr, {0, 1, 5126, 2, false}));
    // Index 32 would need a 33rd bit. The refused call must not add a reference to uvs, whose
    // count has to fall to 1 later.
    EXPECT_FALSE(data->setStream(uvs, {0, 32, 5126, 2, false})) << "past the 32 flag bits";
    EXPECT_EQ(positions->getReferenceCount(), 2);
    data->use();
    // Indices 0 and 2 set bits 0 and 2.
    EXPECT_EQ(GLStateCache::vertexAttributeFlags(), 0b101u);

    // Index 0 is already in use, so this replaces that stream and the count stays at 2.
    ASSERT_TRUE(data->setStream(replacement, {0, 0, 5126, 3, false}));
    EXPECT_EQ(positions->getReferenceCount(), 1) << "the replaced buffer is let go";
    EXPECT_EQ(data->getStreamBuffer(0), replacement);
    EXPECT_EQ(data->getStreamCount(), 2);
    // The argument is the attribute index, not a position in a list: there are two streams, and 2
    // names the second one.
    data->removeStream(2);
    EXPECT_EQ(uvs->getReferenceCount(), 1);
    data->use();
    EXPECT_EQ(GLStateCache::vertexAttributeFlags(), 0b1u);
}

// Both programs declare the same uniform, so whichever holds a cached u_colour after bind shows
// whose state was applied. A pass uses its own state if it has one and otherwise the one passed to
// bind.
TEST_F(PrimitiveTest, PassBindsItsStreamsStateAndBlockAndUnbindRestoresTheDefault)
{
    auto* program = new GLProgram();
    program->declareUniform("u_colour", GLType::kVec4);
    auto* other = new GLProgram();
    other->declareUniform("u_colour", GLType::kVec4);
    GLProgramState* own = GLProgramState::getOrCreateWithGLProgram(program);
    GLProgramState* nodes = GLProgramState::getOrCreateWithGLProgram(other);
    own->setUniformVec4("u_colour", 1, 0, 0, 1);
    nodes->setUniformVec4("u_colour", 0, 1, 0, 1);

    VertexData* data = VertexData::create();
    ASSERT_TRUE(data->setStream(VertexBuffer::create(12, 3), {0, 1, 5126, 3, false}));
    struct Case { const char* name; GLProgramState* passState; GLProgram* applied; };
    const Case cases[] = {
        {"its own state", own, program},
        {"the node's when it has none", nullptr, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the cached values left by the previous row, without which the check on the
        // program not applied would fail. The states keep their values and supply them again at
        // the next bind.
        program->reset();
        other->reset();
        GLStateCache::invalidateStateCache();
        Pass* pass = Pass::create(c.passState);
        pass->setVertexAttribBinding(VertexAttribBinding::create(data, c.passState));
        // Differs from the default block, so the change can be seen after bind and seen to be
        // undone after unbind.
        pass->getStateBlock()->setDepthWrite(true);

        EXPECT_EQ(pass->bind(Mat4(), nodes)->getGLProgram(), c.applied);
        EXPECT_FALSE(c.applied->cachedUniform(c.applied->getUniformLocation("u_colour")).empty());
        GLProgram* notApplied = c.applied == program ? other : program;
        EXPECT_TRUE(notApplied->cachedUniform(notApplied->getUniformLocation("u_colour")).empty());
        EXPECT_EQ(GLStateCache::vertexAttributeFlags(), 0b10u) << "the binding used the streams";
        EXPECT_TRUE(RenderState::StateBlock::getDefault()->depthWriteEnabled());
        pass->unbind();
        EXPECT_FALSE(RenderState::StateBlock::getDefault()->depthWriteEnabled());
    }
    // With neither a state of its own nor one passed in, bind returns null.
    EXPECT_EQ(Pass::create(nullptr)->bind(Mat4()), nullptr) << "no state to apply";
    program->release();
    other->release();
}

// The two triangle commands share texture, blend and state, so nothing but the primitive between
// them keeps them from being drawn as one batch. The primitive reaches GLStateCache and the draw
// counters, but adds no draw to the device log.
TEST_F(PrimitiveTest, PrimitiveCommandSplitsBatchesRecordsItsStateAndCounts)
{
    RecordedRenderer dx;
    int w = 2, h = 2;
    // Gives the triangle commands a registered texture for their id 1. The primitive's id 9 is
    // never registered and is only looked for in the recorded state.
    dx.renderer.registerTexture(nullptr, 0, 2, &w, &h, false);
    Renderer renderer(&dx.renderer);
    renderer.initGLView();
    // Discards the calls made while setting up, so the counts below cover the render alone.
    dx.device->ClearLog();

    const uint16_t quadIndices[6] = {0, 1, 2, 3, 2, 1};
    TexturedVertex verts[4] = {};
    TrianglesCommand before, after;
    before.init(0, 1, nullptr, {1, 771}, {verts, quadIndices, 4, 6}, Mat4(), 0);
    after.init(0, 1, nullptr, {1, 771}, {verts, quadIndices, 4, 6}, Mat4(), 0);

    VertexData* data = VertexData::create();
    ASSERT_TRUE(data->setStream(VertexBuffer::create(12, 30), {0, 0, 5126, 3, false}));
    Primitive* primitive = Primitive::create(data, IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, 30),
                                             Primitive::kTriangles);
    primitive->setCount(30);
    PrimitiveCommand cmd;
    cmd.init(0, 9, nullptr, {770, 771}, primitive, Mat4(), 0);

    renderer.clearDrawStats();
    renderer.addCommand(&before);
    renderer.addCommand(&cmd);
    renderer.addCommand(&after);
    renderer.render();
    EXPECT_EQ(dx.device->Count(gfx::Op::UploadIndices), 2u) << "the triangles before it are drawn first";
    EXPECT_EQ(dx.device->Count(gfx::Op::DrawIndexed), 2u) << "the primitive draws nothing on the device";
    EXPECT_EQ(GLStateCache::boundTexture(0), 9);
    EXPECT_EQ(GLStateCache::blendSource(), 770);
    EXPECT_EQ(GLStateCache::blendDestination(), 771);
    EXPECT_EQ(GLStateCache::vertexAttributeFlags(), 1u);
    // Two triangle batches and the primitive.
    EXPECT_EQ(renderer.getDrawnBatches(), 3);
    // Indices are what is counted: each triangle command adds 6 although it has 4 vertices, and
    // the primitive adds the 30 given to setCount, 42 in total.
    EXPECT_EQ(renderer.getDrawnVertices(), 6 + 30 + 6);
}

} // namespace
