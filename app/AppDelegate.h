#pragma once
// The client's application object: makes the client a one-per-user
// application (a second start hands its parameters to the running one and
// ends), opens the window in the configured view mode, runs the main scene,
// and shuts the scene and the process-wide services down in a fixed order.
// Constructed by the run function, which then runs the engine's frame loop.
// Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "engine/window/Application.h"

class QuorvellaScene;
class SingleInstance;
namespace engine2d {
class WindowSystem;
}

// View modes of the "viewMode" setting.
enum class ViewMode : int { Default = 0, Maximised = 1, WindowedFullscreen = 2, TrueFullscreen = 3 };
// Exact, case-sensitive; anything else is Default.
ViewMode ParseViewMode(const std::string& text);
// Framed: resizable and decorated. Every mode is maximised.
bool IsFramedViewMode(ViewMode mode);

// Why the window could not be made, for the user: the step of the view's
// creation that failed (engine2d::DXViewImpl::Failure as int: 1 the window
// library, which opens the display; 2 the window and its GL context; 3 the
// renderer), the window library's error text and DISPLAY's value (null when
// unset).
std::string ViewFailureReason(int step, const std::string& detail, const char* display);

// Releases the scene for good (the platform login first); no scene is made afterwards.
void ShutdownScene();

class AppDelegate : public engine2d::Application {
public:
    struct Options {
        // The single-instance folder (empty: the default).
        std::string instanceFolder;
        // Ends a second instance (exit by default): 0 when the running one
        // took the start, 1 when it did not (secondStart is told why).
        std::function<void(int code)> exitProcess;
        // Told what became of a second start, in one line for the user (the
        // client prints it on stderr).
        std::function<void(const std::string& outcome)> secondStart;
        // The window library (GLFW by default).
        std::function<std::unique_ptr<engine2d::WindowSystem>()> windowSystem;
        // Told why the launch failed, in one line for the user (the client
        // prints it on stderr); the log has the line whatever this does.
        std::function<void(const std::string& reason)> launchFailed;
    };

    AppDelegate();
    explicit AppDelegate(Options options);
    ~AppDelegate() override;

    bool launchFinished() override;
    void enteredBackground() override;
    void enteringForeground() override;
    void setGLContextAttributes() override;

    void NavigationComplete(const std::u16string& url);
    void NavigationFailed(const std::u16string& url, int code, const std::u16string& message);

    QuorvellaScene* scene() const { return m_scene; }
    // Takes the waiting hand-overs of second instances (the pump hook calls it).
    int PollSecondInstances();

    static constexpr const char* kWindowTitle = "Quorvella Arcade";
    static constexpr float kFrameInterval = 1.0f / 60;

private:
    Options m_options;
    QuorvellaScene* m_scene = nullptr;
    std::unique_ptr<SingleInstance> m_instance;
    bool m_keyboardInitialised = false;
};
