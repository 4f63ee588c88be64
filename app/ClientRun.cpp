#include "app/ClientRun.h"

#include <memory>

#include "app/AppDelegate.h"
#include "app/ShellServices.h"
#include "platform/browser/CdpBrowser.h"
#include "platform/browser/CefProcess.h"
#include "web/BrowserStartup.h"

namespace {

class ClientRunner : public ApplicationRunner {
public:
    bool CreateDelegate() override
    {
        // A second instance hands its parameters over and ends in here.
        m_app = std::make_unique<AppDelegate>();
        // The browser has no thread of its own for its callbacks: the frame
        // loop pumps it; the delegate chains its own work onto this.
        m_app->browserMessageLoopWork = [] { CefDoMessageLoopWork(); };
        return true;
    }
    int RunFrameLoop() override { return engine2d::Application::getInstance()->run(); }
    void DestroyDelegate() override { m_app.reset(); }

private:
    std::unique_ptr<AppDelegate> m_app;
};

}  // namespace

int RunClientApplication(int argc, char** argv)
{
    CefSetBackend(std::make_shared<CdpBrowser>());
    SetWebViewShutdown([] { GetShellServices().webViewShutdown(); });
    ClientRunner runner;
    CefMainArgs args;
    args.argc = argc;
    args.argv = argv;
    const int code = runApplication(args, runner);
    SetWebViewShutdown(nullptr);
    CefSetBackend(nullptr);
    return code;
}
