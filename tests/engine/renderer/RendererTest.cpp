/*
 * Runs the renderer's command queues over a recording device and checks the calls that come out.
 * Tests fill commands, add them to the main queue or a group's queue, and call render, which
 * visits them by order value, joins neighbouring triangle commands of one material into indexed
 * draws, and leaves the queues empty. The rig supplies a ready renderer with an empty log;
 * expectations then read the log, the uploaded buffers or the order in which callbacks ran.
 * Commands are added by address, so they must live until render returns.
 */
#include "engine/renderer/Renderer.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GroupCommand.h"
#include "engine/renderer/QuadCommand.h"
#include "engine/renderer/TrianglesCommand.h"
#include "RendererTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace engine2d;
using gfx::Op;
using Lines = std::vector<std::string>;

// Two triangles, 0-1-2 and 3-2-1, sharing the edge between vertices 1 and 2.
const uint16_t kQuadIndices[6] = {0, 1, 2, 3, 2, 1};

// A sprite: one quad's worth of triangles with its own vertices.
struct Sprite {
    TexturedVertex verts[4];
    TrianglesCommand cmd;
    void init(float order, int texture, GLProgramState* state = nullptr, BlendFunc blend = {1, 771})
    {
        cmd.init(order, texture, state, blend, {verts, kQuadIndices, 4, 6}, Mat4(), 0);
    }
};

struct RendererRig {
    // Declared before renderer, which is built from its address and must be destroyed first.
    RecordedRenderer dx;
    Renderer renderer{&dx.renderer};
    RendererRig()
    {
        // Two small textures supply the ids 1 and 2 that the tests draw with.
        for (int i = 0; i < 2; ++i) {
            int w = 2, h = 2;
            dx.renderer.registerTexture(nullptr, 0, 2, &w, &h, false);
        }
        // Without this call render drops its commands undrawn. The log is cleared afterwards so
        // that setup calls don't reach the expectations.
        renderer.initGLView();
        dx.device->ClearLog();
    }
    // Keeps just index uploads, texture and program changes and indexed draws, so other calls such
    // as state changes don't disturb the expected lines.
    std::vector<std::string> Draws() const
    {
        std::vector<std::string> out;
        for (const gfx::Call& c : dx.device->calls)
            if (c.op == Op::DrawIndexed || c.op == Op::UploadIndices || c.op == Op::BindTexture || c.op == Op::UseProgram)
                out.push_back(gfx::Describe(c));
        return out;
    }
};

TEST(RendererBatching, SameMaterialSharesADrawAndANewTextureStartsTheNext)
{
    RendererRig rig;
    Sprite a, b, c;
    a.init(0, 1);
    b.init(0, 1);
    c.init(0, 2);
    rig.renderer.addCommand(&a.cmd);
    rig.renderer.addCommand(&b.cmd);
    rig.renderer.addCommand(&c.cmd);
    rig.renderer.render();
    // All three sprites share one upload of 3 x 6 = 18 indices. The first two become one draw of
    // 12 from index 0, and the third draws 6 from index 12.
    EXPECT_EQ(rig.Draws(), (Lines{"UploadIndices 18", "BindTexture 1", "DrawIndexed 12 0 24", "BindTexture 2",
                                  "DrawIndexed 6 12 24"}));
    EXPECT_EQ(rig.renderer.getDrawnBatches(), 2);
    EXPECT_EQ(rig.renderer.getDrawnVertices(), 18);
    // The second quad's indices are moved past the first quad's vertices.
    EXPECT_EQ(rig.dx.device->Indices()[6], 4);
}

// A command whose 32-bit material id can be made to collide with another's,
// as two program states whose addresses differ only above bit 31 would.
struct CollidingCommand : TrianglesCommand {
    void forceMaterialId(uint32_t id) { materialId_ = id; }
};

TEST(RendererBatching, BatchesOnTheFullMaterialNotItsHash)
{
    RendererRig rig;
    TexturedVertex v[8];
    CollidingCommand a, b;
    a.init(0, 1, nullptr, {1, 771}, {v, kQuadIndices, 4, 6}, Mat4(), 0);
    b.init(0, 2, nullptr, {1, 771}, {v + 4, kQuadIndices, 4, 6}, Mat4(), 0);
    // Set after both inits, so the ids match while the textures are still 1 and 2. Comparing ids
    // alone would join the pair into one draw of 12 indices, with the wrong texture for b.
    b.forceMaterialId(a.getMaterialID());
    rig.renderer.addCommand(&a);
    rig.renderer.addCommand(&b);
    rig.renderer.render();
    EXPECT_EQ(rig.Draws(), (Lines{"UploadIndices 12", "BindTexture 1", "DrawIndexed 6 0 24", "BindTexture 2",
                                  "DrawIndexed 6 6 24"}));
}

TEST(RendererBatching, SkipBatchingAndCustomCommandsSplitBatches)
{
    RendererRig rig;
    Sprite a, b, c, d;
    a.init(0, 1);
    b.init(0, 1);
    // All sprites use texture 1, but this one may not be joined with either neighbour, so a, b and
    // c take a draw each.
    b.cmd.setSkipBatching(true);
    c.init(0, 1);
    d.init(0, 1);
    CustomCommand custom;
    int calls = 0;
    custom.init(0);
    custom.func = [&] {
        ++calls;
        EXPECT_EQ(rig.dx.device->Count(Op::DrawIndexed), 3u) << "the sprites before it are drawn first";
    };
    for (RenderCommand* cmd : std::vector<RenderCommand*>{&a.cmd, &b.cmd, &c.cmd, &custom, &d.cmd})
        rig.renderer.addCommand(cmd);
    rig.renderer.render();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rig.dx.device->Count(Op::UploadIndices), 2u);
    // The custom command forces out the 18 indices gathered so far; d then starts a new upload,
    // which is why its draw begins at index 0 again.
    EXPECT_EQ(rig.Draws(), (Lines{"UploadIndices 18", "BindTexture 1", "DrawIndexed 6 0 24", "BindTexture 1",
                                  "DrawIndexed 6 6 24", "BindTexture 1", "DrawIndexed 6 12 24", "UploadIndices 6",
                                  "BindTexture 1", "DrawIndexed 6 0 24"}));
}

TEST(RendererQueues, OrderListsAndGroups)
{
    RendererRig rig;
    std::vector<std::string> order;
    CustomCommand two, zero, minus, zeroAgain, inGroup;
    two.init(2);
    zero.init(0);
    minus.init(-1);
    zeroAgain.init(0);
    // Order 5 counts only inside the group's own queue. In the main queue the group's order 1
    // decides, so this runs before the command of order 2.
    inGroup.init(5);
    two.func = [&] { order.push_back("2"); };
    zero.func = [&] { order.push_back("0"); };
    minus.func = [&] { order.push_back("-1"); };
    zeroAgain.func = [&] { order.push_back("0b"); };
    inGroup.func = [&] { order.push_back("group"); };
    GroupCommand group(rig.renderer.getGroupCommandManager());
    group.init(1);
    rig.renderer.addCommand(&two);
    rig.renderer.addCommand(&zero);
    rig.renderer.addCommand(&group);
    // Commands added without a queue id go to the group's queue until popGroup; minus and
    // zeroAgain therefore land in the main queue, where equal orders keep the order of adding.
    rig.renderer.pushGroup(group.getRenderQueueID());
    rig.renderer.addCommand(&inGroup);
    rig.renderer.popGroup();
    rig.renderer.addCommand(&minus);
    rig.renderer.addCommand(&zeroAgain);
    rig.renderer.render();
    EXPECT_EQ(order, (Lines{"-1", "0", "0b", "group", "2"}));

    // Queues are emptied by render.
    order.clear();
    rig.renderer.render();
    EXPECT_TRUE(order.empty());
}

TEST(RendererQueues, GroupIdsAreReusedAndAGroupCannotRecurse)
{
    RendererRig rig;
    GroupCommandManager* m = rig.renderer.getGroupCommandManager();
    int firstId = 0;
    {
        GroupCommand g(m);
        firstId = g.getRenderQueueID();
        EXPECT_GT(firstId, 0);
    }
    GroupCommand again(m);
    EXPECT_EQ(again.getRenderQueueID(), firstId);

    // A group command queued inside its own queue is visited once, not forever.
    int calls = 0;
    CustomCommand inside;
    inside.init(0);
    inside.func = [&] { ++calls; };
    // Must come before the id is read below, since init gives the id back and takes one again.
    again.init(0);
    rig.renderer.addCommand(&again);
    rig.renderer.addCommand(&again, again.getRenderQueueID());
    rig.renderer.addCommand(&inside, again.getRenderQueueID());
    rig.renderer.render();
    EXPECT_EQ(calls, 1);
}

TEST(RendererQueues, CommandsMayMakeQueuesWhileTheQueueIsVisited)
{
    RendererRig rig;
    // Holds the groups alive, so each keeps its id and the next one needs a new queue; destroyed
    // at once, they would hand the same id round.
    std::vector<std::unique_ptr<GroupCommand>> made;
    int later = 0;
    CustomCommand maker, after;
    maker.init(0);
    after.init(0);
    // Making queues moves the renderer's queue list under the visit.
    maker.func = [&] {
        for (int i = 0; i < 64; ++i)
            made.push_back(std::make_unique<GroupCommand>(rig.renderer.getGroupCommandManager()));
    };
    after.func = [&] { ++later; };
    CustomCommand positive;
    positive.init(1);
    positive.func = [&] { ++later; };
    rig.renderer.addCommand(&maker);
    rig.renderer.addCommand(&after);
    rig.renderer.addCommand(&positive);
    rig.renderer.render();
    // One comes from the command after maker in the same order-0 list, the other from the positive
    // list visited later; both must still be found after the move.
    EXPECT_EQ(later, 2);
}

TEST(RendererQueues, GroupCommandsMayOutliveTheRenderer)
{
    auto dx = std::make_unique<RecordedRenderer>();
    auto renderer = std::make_unique<Renderer>(&dx->renderer);
    GroupCommand group(renderer->getGroupCommandManager());
    EXPECT_GT(group.getRenderQueueID(), 0);
    renderer.reset();
    group.init(0); // hands its id back and takes it again from the manager it kept
    EXPECT_EQ(group.getRenderQueueID(), 1);
}

TEST(RendererTriangles, VerticesAreTransformedAndIndexCountsRoundDown)
{
    RendererRig rig;
    TexturedVertex v[4];
    v[1].x = 1;
    const uint16_t idx[7] = {0, 1, 2, 3, 2, 1, 0};
    Mat4 mv;
    mv.m[12] = 10;
    mv.m[13] = 20;
    TrianglesCommand cmd;
    cmd.init(0, 1, nullptr, BlendFunc{1, 771}, {v, idx, 4, 7}, mv, 0);
    EXPECT_EQ(cmd.getIndexCount(), 6);
    rig.renderer.addCommand(&cmd);
    rig.renderer.render();
    EXPECT_EQ(rig.dx.device->Count(Op::DrawIndexed), 1u);
    EXPECT_EQ(rig.dx.device->Log().back(), "DrawIndexed 6 0 24");
    const auto* out = reinterpret_cast<const TexturedVertex*>(rig.dx.device->Vertices().data());
    EXPECT_EQ(out[1].x, 11);
    EXPECT_EQ(out[1].y, 20);
    // Batches draw with the identity: the vertices already moved.
    EXPECT_FLOAT_EQ(rig.dx.device->Matrix()[12], -1.0f - 2 * DXRenderer::kTieNudge / 64);
}

TEST(RendererTriangles, AFullUploadDrawsFirstAndOversizedCommandsAreRefused)
{
    RendererRig rig;
    std::vector<TexturedVertex> verts(65537);
    std::vector<uint16_t> idx(98305, 0);
    TrianglesCommand big, small, tooMany, tooManyIndices;
    big.init(0, 1, nullptr, {}, {verts.data(), idx.data(), 65000, 6}, Mat4(), 0);
    // 65000 + 537 = 65537, one vertex more than 16-bit indices can address, so big is drawn before
    // small is uploaded.
    small.init(0, 1, nullptr, {}, {verts.data(), idx.data(), 537, 6}, Mat4(), 0);
    tooMany.init(0, 1, nullptr, {}, {verts.data(), idx.data(), 65537, 6}, Mat4(), 0);
    // 98307 is a multiple of three, so rounding leaves it whole, and with only 4 vertices it is
    // refused for its index count alone. idx holds fewer entries than that, so the refusal has to
    // come before they are read.
    tooManyIndices.init(0, 1, nullptr, {}, {verts.data(), idx.data(), 4, 98307}, Mat4(), 0);
    for (TrianglesCommand* c : {&big, &small, &tooMany, &tooManyIndices})
        rig.renderer.addCommand(c);
    rig.renderer.render();
    EXPECT_EQ(rig.dx.device->Count(Op::UploadIndices), 2u) << "65000 + 537 vertices exceed one upload";
    EXPECT_EQ(rig.dx.device->Count(Op::DrawIndexed), 2u);
    EXPECT_EQ(rig.renderer.getRefusedCommands(), 2);
    EXPECT_EQ(rig.dx.device->refused, 0u);
}

TEST(RendererTriangles, AProgramNamedPlanarDrawsWithTheYuvProgram)
{
    RendererRig rig;
    GLProgramState* state = GLProgramState::getOrCreateForProgramName("ShaderPositionTextureColor_noMVP");
    ASSERT_NE(state, nullptr);
    Sprite a, b;
    a.init(0, 1, state);
    b.init(0, 2, nullptr);
    // Renamed after a.init, so the name has to be looked up later than init for program 4 to be
    // used.
    state->getGLProgram()->name = "planar";
    rig.renderer.addCommand(&a.cmd);
    rig.renderer.addCommand(&b.cmd);
    rig.renderer.render();
    EXPECT_EQ(rig.Draws(), (Lines{"UploadIndices 12", "UseProgram 4", "BindTexture 1", "DrawIndexed 6 0 24",
                                  "UseProgram 0", "BindTexture 2", "DrawIndexed 6 6 24"}));
    state->getGLProgram()->name = "pass";
    rig.dx.device->ClearLog();
    a.init(0, 1, state);
    rig.renderer.addCommand(&a.cmd);
    rig.renderer.render();
    EXPECT_EQ(rig.dx.device->Count(Op::UseProgram), 0u) << "program 0 is still current";
    // The renamed program sits in a process-wide cache; dropping both caches keeps the name from
    // reaching later tests.
    GLProgramState::destroyCache();
    GLProgramCache::destroyInstance();
}

TEST(RendererTriangles, WithoutAViewNothingIsDrawnButQueuesEmpty)
{
    RecordedRenderer dx;
    Renderer renderer(&dx.renderer);
    Sprite a;
    a.init(0, 1);
    int calls = 0;
    CustomCommand custom;
    custom.func = [&] { ++calls; };
    renderer.addCommand(&a.cmd);
    renderer.addCommand(&custom);
    renderer.render();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(dx.device->Count(Op::UploadIndices), 0u);
    renderer.initGLView();
    renderer.render();
    EXPECT_EQ(calls, 0) << "the earlier commands were dropped";
}

// All quad-command cases in one test: the shared index array is process-wide.
TEST(RendererQuads, SharedIndicesGrowAndOutgrownArraysLiveUntilRenderEnds)
{
    // A count of -1 means no quad indices were made yet. The sizes checked below depend on growth
    // from that state.
    if (QuadCommand::sharedIndexCount() != -1)
        GTEST_SKIP() << "another test in this process made quad indices first";
    RendererRig rig;
    // One quad more than the limit: 10922 x 6 = 65532 indices fit in 65536, 10923 x 6 = 65538 do
    // not.
    std::vector<TexturedVertex> quads(size_t(10923) * 4);
    QuadCommand ten, fiveHundred, tooMany;
    ten.init(0, 1, nullptr, {1, 771}, quads.data(), 10, Mat4(), 0);
    EXPECT_EQ(QuadCommand::sharedIndexCount(), 2560);
    EXPECT_EQ(ten.getIndexSize(), 2560);
    // Growing replaces the array ten's indices point into; it must stay readable until render ends.
    fiveHundred.init(0, 1, nullptr, {1, 771}, quads.data(), 500, Mat4(), 0);
    // 500 quads need 3000 indices; the new array takes a quarter more, 3750.
    EXPECT_EQ(QuadCommand::sharedIndexCount(), 3750);
    EXPECT_EQ(fiveHundred.getIndexSize(), 3750);
    tooMany.init(0, 1, nullptr, {1, 771}, quads.data(), QuadCommand::kMaxQuads + 1, Mat4(), 0);
    EXPECT_EQ(tooMany.getIndexCount(), 0) << "10923 quads would read past the 65536 shared indices";
    rig.renderer.addCommand(&ten);
    rig.renderer.addCommand(&fiveHundred);
    rig.renderer.addCommand(&tooMany);
    rig.renderer.render();
    const std::vector<uint16_t>& idx = rig.dx.device->Indices();
    ASSERT_EQ(idx.size(), size_t(510 * 6));
    // The tenth quad starts at index 9 x 6 = 54 and at vertex 9 x 4 = 36.
    EXPECT_EQ((std::vector<uint16_t>(idx.begin() + 54, idx.begin() + 60)), (std::vector<uint16_t>{36, 37, 38, 39, 38, 37}));
    EXPECT_EQ(idx[60], 40) << "the second command's quads follow the first's vertices";
    EXPECT_EQ(rig.dx.device->Log().back(), "DrawIndexed 3060 0 24");
}

} // namespace
