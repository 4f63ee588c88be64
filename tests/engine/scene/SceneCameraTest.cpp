// Scenes rendered by the Director through their cameras, camera matrices and
// the hit test, and the zero-size guards.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/renderer/CustomCommand.h"
#include "engine/scene/Camera.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/Scene.h"
#include "tests/engine/scene/SceneTestSupport.h"

using namespace engine2d;
using scenetest::Log;
using scenetest::RecordingNode;

namespace {

// The Director with a 480 x 320 window in the given projection.
void setWindow(float w, float h, Director::Projection projection)
{
    // The size goes in first because the projection is built from it; with a 0 x 0 window there is
    // nothing to project.
    scenetest::director()->setWinSize(Size(w, h));
    scenetest::director()->setProjection(projection);
}

// The Director is shared by the whole binary, so SetUp puts back the 480 x 320 window in 3D before
// each test. Tests may therefore leave another size or projection behind, even 0 x 0.
class SceneCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scenetest::recordingDevice();
        scenetest::director()->getEventDispatcher()->setEnabled(true);
        setWindow(480, 320, Director::Projection::_3D);
    }
    void TearDown() override { leaveScene(); }

public:
    // Another scene takes over, so the test's scene and its nodes go (before
    // the test's log does).
    static void leaveScene()
    {
        // Listeners go first because setDrawn below runs a frame, and a test's listener may refer
        // to locals that are already gone when TearDown gets here.
        scenetest::director()->getEventDispatcher()->removeAllListeners();
        scenetest::director()->pushScene(Scene::create());
        // This is also the frame in which the pushed scene is switched in.
        scenetest::setDrawn(false);
        scenetest::clearPool();
    }
};

TEST_F(SceneCameraTest, ANewSceneHasItsDefaultCamera)
{
    Scene* scene = Scene::create();
    ASSERT_EQ(scene->getChildrenCount(), 1u);
    Node* camera = scene->getChildByName("defaultCamera");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(static_cast<Camera*>(camera)->getRenderOrder(), 32512);
    scene->addChild(Node::create());
    scene->addChild(Node::create());
    // The default camera is itself a child, yet it survives: of three children only the two plain
    // nodes go.
    scene->removeAllChildren();
    ASSERT_EQ(scene->getChildrenCount(), 1u);
    EXPECT_EQ(scene->getChildren()[0], camera);
    EXPECT_EQ(scene->getDescription(), "<Scene | tag = -1>");
}

TEST_F(SceneCameraTest, CamerasRenderByDepthThenRegistration)
{
    Scene* scene = Scene::create();
    // No Director runs this scene, so the test enters it by hand and pairs that with onExit at the
    // end.
    scene->onEnter();
    Camera* deep = Camera::create();
    deep->setDepth(1);
    deep->setName("deep");
    Camera* flat = Camera::create();
    flat->setName("flat");
    Camera* flat2 = Camera::create();
    flat2->setName("flat2");
    scene->addChild(deep);
    scene->addChild(flat);
    scene->addChild(flat2);
    std::string order;
    for (Camera* c : scene->getCameras())
        order += c->getName() + " ";
    // "deep" is added before the flat ones but its depth of 1 sorts it last; "flat" and "flat2"
    // tie and keep the order they were added in.
    EXPECT_EQ(order, "defaultCamera flat flat2 deep ");
    deep->removeFromParent();
    EXPECT_EQ(scene->getCameras().size(), 3u);
    scene->onExit();
}

TEST_F(SceneCameraTest, FramesVisitOnceAndDrawOnlyWhenDrawn)
{
    Director* director = scenetest::director();
    Scene* scene = Scene::create();
    Log log;
    RecordingNode* node = RecordingNode::make("n", &log);
    auto command = std::make_shared<CustomCommand>();
    int executed = 0;
    // A non-null marker that is never dereferenced. The null expected in the first case can then
    // only come from a draw that really ran and stored it.
    const Camera* cameraSeen = reinterpret_cast<const Camera*>(1);
    command->func = [&executed] { ++executed; };
    // The command is captured by value, so the node's callback shares its ownership: the renderer
    // is handed only a raw pointer and runs it after the visit. The other locals are captured by
    // reference.
    node->onDraw = [&, command](Renderer* renderer, const Mat4& transform, uint32_t flags) {
        log.push_back("draw");
        cameraSeen = Camera::getVisitingCamera();
        command->init(0, transform, flags);
        renderer->addCommand(command.get());
    };
    scene->addChild(node);
    // make() handed over one reference; after addChild the scene holds its own, so the test gives
    // its up.
    node->release();
    director->runWithScene(scene);

    struct Case {
        const char* name;
        bool drawn;
        int visits;
        int executed;
        bool camera;
    };
    const Case kCases[] = {
        {"not drawn: one visit, no camera; the renderer still runs its queue", false, 1, 1, false},
        {"drawn: one visit through the default camera, rendered once", true, 1, 1, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        scenetest::setDrawn(c.drawn);  // also the frame that switches the scene in
        // setDrawn has just run a frame that visits the node too, so both counters restart here.
        // As logDraws is off, the log then holds one "draw" for each visit.
        log.clear();
        executed = 0;
        director->drawScene();
        EXPECT_EQ(static_cast<int>(log.size()), c.visits);
        EXPECT_EQ(executed, c.executed);
        EXPECT_EQ(cameraSeen != nullptr, c.camera);
        // The visiting camera is set only during a visit and must be null again once the frame is
        // over.
        EXPECT_EQ(Camera::getVisitingCamera(), nullptr);
    }
    EXPECT_EQ(director->getMatrixStackDepth(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW), 1u);
    EXPECT_EQ(director->getMatrixStackDepth(MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION), 1u);
    // Called while the log and counters still exist, since the node's callbacks write to them;
    // TearDown would come too late.
    leaveScene();
}

TEST_F(SceneCameraTest, ANodeRemovedAfterTheVisitLivesUntilItsCommandsRan)
{
    Director* director = scenetest::director();
    Scene* scene = Scene::create();
    Log log;
    RecordingNode* node = RecordingNode::make("n", &log);
    auto command = std::make_shared<CustomCommand>();
    node->onDraw = [node, command](Renderer* renderer, const Mat4& transform, uint32_t flags) {
        command->init(0, transform, flags);
        // The command reads its node when it runs, as a sprite reads its quad.
        command->func = [node] { (void)node->getName().size(); };
        renderer->addCommand(command.get());
    };
    scene->addChild(node);
    node->release();
    bool armed = false;
    // The listener runs between the visit and the render, when the node's command is queued but
    // not yet run. The armed flag keeps the earlier set-up frames from removing the node.
    director->getEventDispatcher()->addCustomListener(Director::EVENT_AFTER_VISIT, [&armed, &log, node](EventCustom*) {
        if (armed && node->getParent()) {
            log.push_back("remove");
            node->removeFromParent();
        }
    });
    director->runWithScene(scene);
    scenetest::setDrawn(true);
    log.clear();
    armed = true;
    // A full mainLoop is needed rather than drawScene, because the destructor entry depends on the
    // pool being cleared after the render.
    director->mainLoop();  // visit, the listener removes it, render runs its command, pool clears
    EXPECT_EQ(log, (Log{"remove", "n.exitStart", "n.exit", "n.cleanup", "n.dtor"}));
    // The node is destroyed by now and armed is still true, so the listener must not fire again;
    // leaveScene removes it before running its frame.
    leaveScene();
}

TEST_F(SceneCameraTest, RefusesMoreEyesThanProjectionStacks)
{
    Scene* scene = Scene::create();
    scene->onEnter();
    Log log;
    RecordingNode* node = RecordingNode::make("n", &log);
    node->logDraws = true;
    scene->addChild(node);
    node->release();
    scenetest::setDrawn(true);
    log.clear();
    Mat4 eyes[2];
    scene->render(scenetest::director()->getRenderer(), eyes, nullptr, 2);
    // With two eyes but one projection stack the render is refused before any node is visited.
    EXPECT_EQ(log, Log{});
    scenetest::director()->initProjectionMatrixStack(2);
    scene->render(scenetest::director()->getRenderer(), eyes, nullptr, 2);
    // Two eyes still give a single draw call on the node, not one for each eye.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(scenetest::director()->getMatrixStackDepth(MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION), 1u);
    scenetest::director()->getRenderer()->render();  // drops the queued draws
    scene->onExit();
    // Removing the node now lets its last entries reach the log, which ends with this body.
    scene->removeAllChildren();
}

TEST_F(SceneCameraTest, DefaultCameraFollowsTheWindow)
{
    Camera* camera = Camera::create();
    Vec3 p = camera->getPosition3D();
    EXPECT_FLOAT_EQ(p.x, 240);
    EXPECT_FLOAT_EQ(p.y, 160);
    // The distance follows the window height: 320 / 1.1566 is about 276.67.
    EXPECT_NEAR(p.z, 320 / 1.1566f, 1e-3);
    // Looking at (240, 160, 0): the window centre unprojects onto the axis.
    Vec3 nearPoint, farPoint;
    ASSERT_TRUE(camera->unprojectGL(Size(480, 320), Vec3(240, 160, -1), &nearPoint));
    ASSERT_TRUE(camera->unprojectGL(Size(480, 320), Vec3(240, 160, 1), &farPoint));
    EXPECT_NEAR(nearPoint.x, 240, 1e-2);
    EXPECT_NEAR(nearPoint.y, 160, 1e-2);
    EXPECT_NEAR(farPoint.x, 240, 1e-2);
    EXPECT_NEAR(farPoint.y, 160, 1e-2);

    // The projection listener of a scene re-initialises its camera.
    Scene* scene = Scene::create();
    // The scene has to exist before the change, as its listener is what passes the new projection
    // on to the camera.
    setWindow(200, 100, Director::Projection::_2D);
    EXPECT_FLOAT_EQ(scene->getDefaultCamera()->getPosition3D().x, 0);
    // The first matrix entry is 2 / width, here 0.01, so 200 units span the clip range from -1 to
    // 1.
    EXPECT_FLOAT_EQ(scene->getDefaultCamera()->getProjectionMatrix().m[0], 2.0f / 200);
}

TEST_F(SceneCameraTest, ZeroWindowSizeKeepsTheLastGoodMatrices)
{
    Camera* camera = Camera::create();
    Mat4 projection = camera->getProjectionMatrix();
    Vec3 position = camera->getPosition3D();
    for (Director::Projection kind : {Director::Projection::_2D, Director::Projection::_3D}) {
        SCOPED_TRACE(static_cast<int>(kind));
        scenetest::director()->setWinSize(Size(0, 0));
        scenetest::director()->setProjection(kind);  // refused: nothing to project
        EXPECT_FALSE(camera->initDefault());
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(camera->getProjectionMatrix().m[i], projection.m[i]);
        // The 7s are markers: a refused unproject must leave the output untouched.
        Vec3 out(7, 7, 7);
        EXPECT_FALSE(camera->unprojectGL(Size(0, 0), Vec3(1, 1, 0), &out));
        EXPECT_FLOAT_EQ(out.x, 7);
        EXPECT_FALSE(Node::isScreenPointInRect(Vec2(1, 1), camera, Mat4::IDENTITY, Rect(0, 0, 10, 10), nullptr));
    }
    // Looking at its own position has no direction.
    Quaternion before = camera->getRotationQuat();
    EXPECT_FALSE(camera->lookAt(position, Vec3(0, 1, 0)));
    // The target is 10 straight above the eye, so the view direction is parallel to up and no
    // sideways axis can be derived.
    EXPECT_FALSE(camera->lookAt(Vec3(position.x, position.y + 10, position.z), Vec3(0, 1, 0)));  // up along the view
    EXPECT_FLOAT_EQ(camera->getRotationQuat().w, before.w);
    EXPECT_FALSE(std::isnan(camera->getViewProjectionMatrix().m[0]));
}

TEST_F(SceneCameraTest, HitTestThroughTheCamera)
{
    setWindow(480, 320, Director::Projection::_2D);
    Camera* camera = Camera::create();
    Node* button = Node::create();
    button->setPosition(100, 50);
    struct Case {
        const char* name;
        Vec2 screen;
        Rect rect;
        bool hit;
    };
    // The button's offset of (100, 50) is taken off each point: (150, 60) becomes (50, 10),
    // inside; (200, 90) becomes (100, 40), the far corner, which counts as a hit; (99, 60) becomes
    // (-1, 10), outside. The last two land on (0, 0), the rectangle's own origin, and miss only
    // because its size is not positive.
    const Case kCases[] = {
        {"inside", Vec2(150, 60), Rect(0, 0, 100, 40), true},
        {"on the edge", Vec2(200, 90), Rect(0, 0, 100, 40), true},
        {"outside", Vec2(99, 60), Rect(0, 0, 100, 40), false},
        {"zero width", Vec2(100, 50), Rect(0, 0, 0, 40), false},
        {"negative height", Vec2(100, 50), Rect(0, 0, 10, -4), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Vec3 p;
        EXPECT_EQ(Node::isScreenPointInRect(c.screen, camera, button->getWorldToNodeTransform(), c.rect, &p), c.hit);
    }
    EXPECT_FALSE(Node::isScreenPointInRect(Vec2(150, 60), nullptr, Mat4::IDENTITY, Rect(0, 0, 10, 10), nullptr));
}

}  // namespace
