#include "core/log/CGLogFile.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/log/CGLog.h"
#include "support/TempPath.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// A flood of lines cannot fill the disk: past its bound the file moves
// aside once and a new one starts, so the log takes at most twice the bound.
TEST(CGLogFile, APageFloodKeepsTheFileWithinItsBound)
{
    struct Case {
        int lines;
        bool rotated;
    };
    constexpr uint64_t kBound = 16 * 1024;
    const Case kCases[] = {{10, false}, {2000, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lines);
        const std::string path = ProcessTempPath("bounded.log");
        std::remove(path.c_str());
        std::remove((path + ".1").c_str());
        {
            std::unique_ptr<CGLogFile> file = CGLogFile::Open(path, CGLOG_IMPORTANT, kBound);
            ASSERT_TRUE(file);
            const std::string filler(100, 'x');
            for (int i = 0; i < c.lines; ++i)
                CGLog(CGLOG_ERROR, "flood %d %s", i, filler.c_str());
        }
        const std::string current = ReadAll(path);
        const std::string aside = ReadAll(path + ".1");
        EXPECT_LE(current.size(), kBound + 512);
        EXPECT_LE(aside.size(), kBound + 512);
        EXPECT_EQ(!aside.empty(), c.rotated);
        if (c.rotated) {
            EXPECT_EQ(current.rfind("Log file reached 16384 bytes: the lines before are in " + path + ".1\n", 0), 0u);
            EXPECT_NE(current.find("flood " + std::to_string(c.lines - 1) + " "), std::string::npos);
        }
        std::remove(path.c_str());
        std::remove((path + ".1").c_str());
    }
}
