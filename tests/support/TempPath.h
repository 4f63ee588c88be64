#pragma once
// A path in the test temp folder that no other process shares: the ASan and
// TSan trees (or two checkouts) may run the same test at once, and a fixed
// name let one run remove or rewrite the other's file.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

inline std::string ProcessTempPath(const std::string& name)
{
    return ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
}
