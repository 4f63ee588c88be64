// Scratch tests for the CTest layout's self-test (scripts/check-test-layout):
// with QV_SCRATCH_FAULTS=1 one test fails and one never ends, and the layout
// must still name both. Without it they all pass at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool FaultsWanted()
{
    const char* text = std::getenv("QV_SCRATCH_FAULTS");
    return text != nullptr && std::string(text) == "1";
}

TEST(Scratch, Passes)
{
    EXPECT_EQ(1 + 1, 2);
}

TEST(Scratch, Fails)
{
    EXPECT_FALSE(FaultsWanted()) << "this scratch test fails on purpose";
}

TEST(Scratch, Hangs)
{
    while (FaultsWanted())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace
