#pragma once
// The window benchmarks' private display: a run is skipped, with the reason,
// where Xvfb (or the headless shell a run on it needs) is missing or the
// display does not start.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/browser/chromium/CdpBrowser.h"
#include "tests/support/XvfbServer.h"

inline bool StartBenchDisplay(benchmark::State& state, bool needsShell, XvfbServer& xvfb, int width, int height)
{
    if (!XvfbServer::Installed()) {
        state.SkipWithError("needs Xvfb");
        return false;
    }
    if (needsShell && CdpBrowser::FindBinary().empty()) {
        state.SkipWithError("chromium-headless-shell is not installed");
        return false;
    }
    std::string why;
    if (!xvfb.Start(width, height, &why)) {
        state.SkipWithError(why.c_str());
        return false;
    }
    return true;
}
