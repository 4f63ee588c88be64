// The stored view mode decides the window the launch opens: every mode is
// maximised; only the framed ones are decorated and resizable. Each case
// launches in a fresh process over a scripted window library, with its own
// settings and instance folders.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.h"
#include "core/text/LocalSettings.h"
#include "engine/platform/LocalSettingsEngineBackend.h"
#include "engine/window/FakeWindowSystem.h"
#include "engine/window/WindowTestSupport.h"

TEST(ViewModeWindow, StoredModeSetsTheWindowHints)
{
    struct Case {
        const char* text;
        bool framed;
    };
    const Case cases[] = {
        {"Maximised", true}, {"WindowedFullscreen", false}, {"TrueFullscreen", false}, {"", true}, {"maximised", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char pattern[] = "/tmp/qv_viewmode_XXXXXX";
        const std::string folder = mkdtemp(pattern);
        QV_IN_FRESH_PROCESS({
            setenv("XDG_DATA_HOME", folder.c_str(), 1);
            setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
            setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
            {
                engine2d::LocalSettingsEngineBackend backend;
                std::unique_ptr<LocalSettings> settings = CreateLocalSettingsFallback(&backend);
                settings->SetString("viewMode", c.text, 0);
            }
            engine2d::FakeWindowSystem* system = nullptr;
            engine2d::DXViewImpl::setDeviceFactory(
                [](gfx::GlWindowHooks) { return std::make_unique<gfx::RecordingDevice>(); });
            AppDelegate::Options options;
            options.instanceFolder = folder + "/instance";
            options.windowSystem = [&system] {
                auto fake = std::make_unique<engine2d::FakeWindowSystem>();
                system = fake.get();
                return fake;
            };
            AppDelegate app(std::move(options));
            // The launch opens the window first; what follows it (the scene)
            // does not change the hints.
            app.launchFinished();
            ASSERT_NE(system, nullptr);
            EXPECT_TRUE(system->lastHints.maximized);
            EXPECT_EQ(system->lastHints.decorated, c.framed);
            EXPECT_EQ(system->lastHints.resizable, c.framed);
            EXPECT_FALSE(system->fullscreen);
        });
        std::filesystem::remove_all(folder);
    }
}

// What the user is told when the window cannot be made: the display by
// name, the step that failed, the window library's words.
TEST(ViewModeWindow, FailureReasonNamesTheDisplayAndTheStep)
{
    struct Case {
        int step;
        const char* detail;
        const char* display;  // nullptr: unset
        const char* reason;
    };
    const Case cases[] = {
        {1, "X11: Failed to open display garbage", "garbage",
         "cannot open display 'garbage': X11: Failed to open display garbage"},
        {1, "", nullptr, "cannot open a display (DISPLAY is not set)"},
        {1, "", "bad\nline", "cannot open display 'bad?line'"},
        {2, "GLX: Failed to create context", ":0",
         "cannot create the window or its OpenGL 3.3 context: GLX: Failed to create context"},
        {3, "", ":0", "cannot start the renderer on the window's OpenGL context"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(ViewFailureReason(c.step, c.detail, c.display), c.reason);
    }
}

// A window library that cannot start ends the launch, and the hook hears the
// reason once (the client prints it on stderr).
TEST(ViewModeWindow, FailedWindowTellsTheLaunchFailedHook)
{
    char pattern[] = "/tmp/qv_viewmode_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::vector<std::pair<int, std::string>> errors = {{65544, "X11: Failed to open display garbage"}};
    QV_IN_FRESH_PROCESS({
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        setenv("DISPLAY", "garbage", 1);
        std::vector<std::string> told;
        AppDelegate::Options options;
        options.instanceFolder = folder + "/instance";
        options.windowSystem = [&] {
            auto fake = std::make_unique<engine2d::FakeWindowSystem>();
            fake->initSucceeds = false;
            fake->creationErrors = errors;
            return fake;
        };
        options.launchFailed = [&told](const std::string& reason) { told.push_back(reason); };
        AppDelegate app(std::move(options));
        EXPECT_FALSE(app.launchFinished());
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], "cannot open display 'garbage': X11: Failed to open display garbage");
    });
    std::filesystem::remove_all(folder);
}
