// The Director's matrix stacks, draw countdown and scene switch.
#include <gtest/gtest.h>

#include "engine/scene/Scene.h"
#include "tests/engine/scene/SceneTestSupport.h"

using engine2d::Director;
using engine2d::MATRIX_STACK_TYPE;
using engine2d::Mat4;

namespace {

TEST(DirectorTest, MatrixStacksRefuseToLoseTheirLastMatrix)
{
    Director* d = scenetest::director();
    for (MATRIX_STACK_TYPE type : {MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW, MATRIX_STACK_TYPE::MATRIX_STACK_PROJECTION,
                                   MATRIX_STACK_TYPE::MATRIX_STACK_TEXTURE}) {
        SCOPED_TRACE(static_cast<int>(type));
        // Everything below counts from a depth of one. A matrix left over from another test would
        // let the first pop succeed.
        ASSERT_EQ(d->getMatrixStackDepth(type), 1u);
        EXPECT_FALSE(d->popMatrix(type));
        EXPECT_EQ(d->getMatrixStackDepth(type), 1u);
        Mat4 m;
        // The translation by (1, 2, 3) puts 2 into element 13, the y translation. After the pop
        // the matrix beneath must show 0 there again.
        Mat4::createTranslation(1, 2, 3, &m);
        EXPECT_TRUE(d->pushMatrix(type));
        EXPECT_TRUE(d->loadMatrix(type, m));
        EXPECT_FLOAT_EQ(d->getMatrix(type).m[13], 2);
        EXPECT_TRUE(d->popMatrix(type));
        EXPECT_FLOAT_EQ(d->getMatrix(type).m[13], 0);
    }
    // Another kind reads the model-view stack; push, pop and load refuse it.
    auto bogus = static_cast<MATRIX_STACK_TYPE>(7);
    EXPECT_FALSE(d->pushMatrix(bogus));
    EXPECT_FALSE(d->loadMatrix(bogus, Mat4::IDENTITY));
    // The addresses are compared, so the fallback has to be the model-view matrix itself and not
    // an equal copy.
    EXPECT_EQ(&d->getMatrix(bogus), &d->getMatrix(MATRIX_STACK_TYPE::MATRIX_STACK_MODELVIEW));
}

TEST(DirectorTest, ProjectionStacksThatDoNotExistAreRefused)
{
    Director* d = scenetest::director();
    // With a single stack only index 0 exists, so index 1 is the first one out of range.
    ASSERT_EQ(d->getProjectionMatrixStackSize(), 1u);
    EXPECT_FALSE(d->pushProjectionMatrix(1));
    EXPECT_FALSE(d->popProjectionMatrix(1));
    EXPECT_FALSE(d->loadProjectionMatrix(Mat4::ZERO, 1));
    // Reading a stack that does not exist gives the shared identity matrix, again checked by
    // address.
    EXPECT_EQ(&d->getProjectionMatrix(1), &Mat4::IDENTITY);
    EXPECT_FALSE(d->popProjectionMatrix(0));  // its last matrix
}

TEST(DirectorTest, DrawCountdownDecidesFrameByFrame)
{
    Director* d = scenetest::director();
    struct Case {
        const char* name;
        int countdown;
        std::vector<int> drawn;  // drawThisFrame after each frame
        int countdownAfter;
    };
    // drawThisFrame holds the countdown as it stood before the frame lowered it. From 3, the
    // frames therefore see 3, 2 and 1, and then 0 from there on. A countdown of -1 is never
    // lowered.
    const Case kCases[] = {
        {"zero draws nothing", 0, {0, 0, 0}, 0},
        {"three draws the next three frames", 3, {3, 2, 1, 0, 0}, 0},
        {"minus one draws always", -1, {-1, -1, -1}, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        d->setDrawCountdown(c.countdown);
        std::vector<int> drawn;
        // Runs as many frames as the row lists values.
        for (size_t i = 0; i < c.drawn.size(); ++i) {
            d->drawScene();
            drawn.push_back(d->getDrawThisFrame());
        }
        EXPECT_EQ(drawn, c.drawn);
        EXPECT_EQ(d->getDrawCountdown(), c.countdownAfter);
    }
    // The last row leaves the countdown at -1, which would keep later tests drawing.
    scenetest::setDrawn(false);
}

}  // namespace
