#pragma once
// Prints every accepted line to stdout: the demo has no event hub to post to.
#include <cstdio>
#include <vector>

#include "core/log/CGLogDestination.h"

class ConsoleLogDestination final : public CGLogDestination {
public:
    explicit ConsoleLogDestination(int minimumLevel) : CGLogDestination(minimumLevel, minimumLevel, 1) {}
    ~ConsoleLogDestination() override { CGLogRemoveDestination(this); }

    void WriteLines(std::vector<CGLogLineRecord>& batch) override
    {
        for (const CGLogLineRecord& line : batch)
            std::printf("%s\n", line.text.c_str());
        std::fflush(stdout);
        batch.clear();
    }
    void AddDebugDetails() override {}
};
