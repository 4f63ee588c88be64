#include "app/ClientRun.h"

#include <memory>

#include "app/AppDelegate.h"
#include "app/ShellServices.h"

int RunClientApplication()
{
    int code = 1;
    {
        auto app = std::make_unique<AppDelegate>();
        code = engine2d::Application::getInstance()->run();
    }
    GetShellServices().webViewShutdown();
    return code;
}
