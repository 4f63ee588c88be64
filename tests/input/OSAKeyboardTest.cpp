// The process-wide keyboard record: key bits, the key callback's runs, codes
// outside the table, the start-up and release guards, and replacing the
// callback while another thread presses keys.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "input/OSAKeyboard.h"
#include "support/CapturingLogDestination.h"
#include "support/WaitUntil.h"

namespace {

class OSAKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OSAKeyboard::Initialise();
        OSAKeyboard::SetKeyCallback([](void* context) { ++*static_cast<int*>(context); }, &calls);
    }
    void TearDown() override { OSAKeyboard::Release(); }

    int calls = 0;
};

TEST_F(OSAKeyboardTest, PressTwiceReleaseOnceLeavesTheKeyUp)
{
    OSAKeyboard::KeyPress(42);
    EXPECT_TRUE(OSAKeyboard::IsKeyDown(42));
    OSAKeyboard::KeyPress(42);
    OSAKeyboard::KeyRelease(42);
    EXPECT_FALSE(OSAKeyboard::IsKeyDown(42));
    EXPECT_EQ(calls, 3);
}

TEST_F(OSAKeyboardTest, ReleaseAllKeysCallsBackOnlyWhenAKeyWasDown)
{
    OSAKeyboard::ReleaseAllKeys();
    EXPECT_EQ(calls, 0);
    OSAKeyboard::KeyPress(0);
    OSAKeyboard::KeyPress(127);
    calls = 0;
    OSAKeyboard::ReleaseAllKeys();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(OSAKeyboard::IsKeyDown(0));
    EXPECT_FALSE(OSAKeyboard::IsKeyDown(127));
}

TEST_F(OSAKeyboardTest, KeyCodesOutsideTheTableAreIgnored)
{
    for (int code : {-1, -128, 128, 1000, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(code);
        OSAKeyboard::KeyPress(code);
        OSAKeyboard::KeyRelease(code);
        EXPECT_FALSE(OSAKeyboard::IsKeyDown(code));
    }
    EXPECT_EQ(calls, 0);
    OSAKeyboard::ReleaseAllKeys();  // nothing went down
    EXPECT_EQ(calls, 0);
}

TEST_F(OSAKeyboardTest, ClearedCallbackIsNotCalled)
{
    OSAKeyboard::SetKeyCallback({}, nullptr);
    OSAKeyboard::KeyPress(1);
    OSAKeyboard::ReleaseAllKeys();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(OSAKeyboard::IsKeyDown(1));
}

TEST_F(OSAKeyboardTest, SecondInitialiseKeepsTheFirstInstance)
{
    OSAKeyboard::KeyPress(5);
    CapturingLogDestination log;
    OSAKeyboard::Initialise();
    EXPECT_TRUE(log.Contains("Attempt to initialise OSAKeyboard when it's already up and running"));
    EXPECT_TRUE(OSAKeyboard::IsKeyDown(5));
    OSAKeyboard::KeyPress(6);
    EXPECT_EQ(calls, 2);
}

TEST(OSAKeyboardLifetimeTest, CallsWithoutAKeyboardDoNothing)
{
    CapturingLogDestination log;
    OSAKeyboard::Release();
    EXPECT_TRUE(log.Contains("Attempt to release OSAKeyboard when it's not set up"));
    int calls = 0;
    OSAKeyboard::SetKeyCallback([&](void*) { ++calls; }, nullptr);
    OSAKeyboard::SetBackCallback([] {});
    OSAKeyboard::KeyPress(3);
    OSAKeyboard::KeyRelease(3);
    OSAKeyboard::ReleaseAllKeys();
    EXPECT_FALSE(OSAKeyboard::IsKeyDown(3));
    EXPECT_EQ(calls, 0);
}

TEST_F(OSAKeyboardTest, ClearingTheCallbackWaitsOutACallOnAnotherThread)
{
    // The input thread clears its callback and then ends, destroying the
    // context: no press on the main thread may still be inside the old one.
    struct Target {
        std::atomic<int> wakes{0};
        std::atomic<bool> alive{true};
    };
    std::atomic<bool> stop{false};
    std::atomic<int> lateCalls{0};
    std::thread presser([&] {
        for (int i = 0; !stop.load(); ++i) {
            OSAKeyboard::KeyPress(i % 128);
            OSAKeyboard::KeyRelease(i % 128);
            if (i % 64 == 0)
                OSAKeyboard::ReleaseAllKeys();
        }
    });
    for (int round = 0; round < 200; ++round) {
        auto target = std::make_unique<Target>();
        OSAKeyboard::SetKeyCallback(
            [&lateCalls](void* context) {
                auto* t = static_cast<Target*>(context);
                if (!t->alive.load())
                    ++lateCalls;
                t->wakes.fetch_add(1);
            },
            target.get());
        OSAKeyboard::SetBackCallback([] {});
        if (round % 50 == 0) {  // now and then make sure the presser is calling this one
            EXPECT_TRUE(WaitUntil([&] { return target->wakes.load() > 0; }));
        }
        OSAKeyboard::SetKeyCallback({}, nullptr);
        OSAKeyboard::SetBackCallback({});
        target->alive.store(false);
        target.reset();  // a late call would touch freed memory (ASan) or count above
    }
    stop.store(true);
    presser.join();
    EXPECT_EQ(lateCalls.load(), 0);
}

}  // namespace
