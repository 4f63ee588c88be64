#pragma once
// Shared pieces of the window tests: an application whose launch the test
// scripts, a view over the scripted window system with a recording device,
// and a helper that runs a test body in a fresh process (the frame loop ends
// with the purge, which destroys the Director for the rest of a process).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "engine/base/Rect.h"
#include "engine/window/Application.h"
#include "engine/window/DXViewImpl.h"
#include "engine/window/FakeWindowSystem.h"
#include "platform/gfx/RecordingDevice.h"

namespace windowtest {

class TestApp : public engine2d::Application {
public:
    bool launchFinished() override { return onLaunch ? onLaunch() : false; }
    void enteredBackground() override { ++backgrounds; }
    void enteringForeground() override { ++foregrounds; }

    std::function<bool()> onLaunch;
    int backgrounds = 0;
    int foregrounds = 0;
};

// A view over a scripted window system; the renderer records into a device
// the test can read. Autoreleased, or null.
inline engine2d::DXViewImpl* makeFakeView(engine2d::FakeWindowSystem** system,
                                          const std::function<void(engine2d::FakeWindowSystem&)>& script = {},
                                          gfx::RecordingDevice** device = nullptr)
{
    engine2d::DXViewImpl::setDeviceFactory([device](gfx::GlWindowHooks) {
        auto d = std::make_unique<gfx::RecordingDevice>();
        if (device)
            *device = d.get();
        return d;
    });
    auto fake = std::make_unique<engine2d::FakeWindowSystem>();
    if (script)
        script(*fake);
    *system = fake.get();
    return engine2d::DXViewImpl::create("Quorvella Arcade", engine2d::Rect(0, 0, 480, 320), 1.0f, true,
                                        std::move(fake));
}

}  // namespace windowtest

// Runs the statements in a child process started afresh (the "threadsafe"
// death-test style re-runs the test up to this point), passing when they
// make no test failure there; the child's failures are printed to stderr,
// which the parent shows. Each use is one child.
#define QV_IN_FRESH_PROCESS(statements)                                                        \
    do {                                                                                       \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                        \
        EXPECT_EXIT(                                                                           \
            {                                                                                  \
                ::testing::TestPartResultArray qvFailures;                                    \
                {                                                                              \
                    ::testing::ScopedFakeTestPartResultReporter qvReporter(                    \
                        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,     \
                        &qvFailures);                                                          \
                    [&] { statements; }();                                                     \
                }                                                                              \
                int qvFailed = 0;                                                              \
                for (int qvI = 0; qvI < qvFailures.size(); ++qvI) {                            \
                    const auto& r = qvFailures.GetTestPartResult(qvI);                         \
                    if (r.failed()) {                                                          \
                        ++qvFailed;                                                            \
                        std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", \
                                     r.line_number(), r.message());                            \
                    }                                                                          \
                }                                                                              \
                std::fflush(stderr);                                                           \
                std::_Exit(qvFailed ? 1 : 0);                                                  \
            },                                                                                 \
            ::testing::ExitedWithCode(0), "");                                                 \
    } while (0)
