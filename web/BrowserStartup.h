#pragma once
// The body of every run after the process entry: the browser library first
// (a sub-process ends here), then the application and its frame loop, then
// the shut-down in a fixed order. Main thread.
#include <functional>
#include <string>

#include "platform/browser/CefBase.h"

// The steps of a run that belong to the application shell above this layer:
// it implements this and passes it down.
class ApplicationRunner {
public:
    virtual ~ApplicationRunner() = default;
    // Constructs the application delegate. False when the run must end here
    // (another instance already runs): the run then ends with code 0.
    virtual bool CreateDelegate() = 0;
    // Runs the engine's frame loop: 0 after the window closed normally, 1
    // when the launch failed.
    virtual int RunFrameLoop() = 0;
    // Destroys the delegate (scene, login, keyboard reader...).
    virtual void DestroyDelegate() = 0;
};

int runApplication(const CefMainArgs& args, ApplicationRunner& runner);

// Closes the web view between clearing the scheme factories and shutting the
// library down; set by the web view when it exists.
void SetWebViewShutdown(std::function<void()> shutdown);

// The web cache folder: the user's cache home followed by
// "/Quorvella/player/cache", created when missing; empty when there is no
// cache home or it cannot be created. Computed afresh on every call.
std::string WebCacheFolder();

// Creates the local file scheme's factory and registers it for
// "ms-appx-web"; runs on the browser's IO thread.
void RegisterLocalFileScheme();
