#pragma once
#include <memory>
#include <string>

// A run of the client: the browser start-up (the run function of the web
// layer) over the real browser named (CreateBrowserBackend), with the
// application part given as
// a runner: construct the application object (a second instance ends
// inside it), run the engine's frame loop, destroy it. Returns the exit code:
// 0 after the window closed, 1 when the launch failed or no display answers.
int RunClientApplication(int argc, char** argv, const std::string& browser);

// The front end's browser by the name "--browser=" gave (ClientOptions):
// "chromium" is Chromium's headless shell, anything else WebKitGTK.
class BrowserBackend;
std::shared_ptr<BrowserBackend> CreateBrowserBackend(const std::string& name);
// What the init message and the client's log call that browser
// (PlatformCache::GetWebviewType): "chromium-cdp" or "webkitgtk".
std::string BrowserWebviewType(const std::string& name);

// The shell's web view entries go to the off-screen browser, and the
// browser's commands and load reports come back to the scene (the client's
// run does this; benchmarks that drive the scene over the real browser too).
void InstallClientWebView();
