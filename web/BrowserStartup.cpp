/*
 * Brings up the browser library, hands the main thread to the application's frame loop and takes
 * everything down again afterwards. Sub-processes enter through runApplication too and leave it
 * early with their own exit code. The web view's closing step is stored under a mutex and picked
 * up after the loop has ended.
 */
#include "web/BrowserStartup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "platform/browser/CefProcess.h"
#include "web/FileSchemeHandler.h"
#include "web/QuorvellaCefApp.h"

namespace {

std::mutex g_webViewShutdownMutex;
std::function<void()> g_webViewShutdown;

// Creates each missing folder along the path, parents first. Starting at 1 skips the leading
// slash: "/a/b" makes "/a" at 2 and "/a/b" at 4. An empty path ends up false through stat.
bool MakeFolders(const std::string& path)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also reported for a plain file, so the end result is checked to be a folder.
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void SetWebViewShutdown(std::function<void()> shutdown)
{
    std::lock_guard<std::mutex> guard(g_webViewShutdownMutex);
    g_webViewShutdown = std::move(shutdown);
}

std::string WebCacheFolder()
{
    std::string base;
    const char* cacheHome = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    // The base directory specification ignores a relative cache home.
    if (cacheHome && cacheHome[0] == '/')
        base = cacheHome;
    else if (home && home[0] == '/')
        base = std::string(home) + "/.cache";
    else
        return std::string();
    const std::string folder = base + "/Quorvella/player/cache";
    return MakeFolders(folder) ? folder : std::string();
}

void RegisterLocalFileScheme()
{
    CefRegisterSchemeHandlerFactory(UTF8ToWide(kLocalScheme), u"tests",
                                    std::make_shared<FileSchemeHandlerFactory>());
}

int runApplication(const CefMainArgs& args, ApplicationRunner& runner)
{
    auto application = std::make_shared<QuorvellaCefApp>();
    // CEF returns -1 in the main browser process and the exit code, zero or more, in a
    // sub-process.
    const int subProcessResult = CefExecuteProcess(args, application, nullptr);
    if (subProcessResult >= 0)
        return subProcessResult;

    CefSettings settings;
    settings.no_sandbox = 0;   // the browser shows pages from the network: keep its sandbox
    settings.multi_threaded_message_loop = 0;
    settings.windowless_rendering_enabled = 1;
    settings.command_line_args_disabled = 1;
    settings.log_severity = LOGSEVERITY_DISABLE;
    settings.background_color = 0;
    const std::string cache = WebCacheFolder();
    if (cache.empty())
        CGLog(CGLOG_WARNING, "Could not create webview cache. Not the end of the world as we don't need it, but odd");
    else
        settings.cache_path = UTF8ToWide(cache);

    CefInitialize(args, settings, application, nullptr);

    if (CefCurrentlyOn(TID_IO))
        RegisterLocalFileScheme();
    else
        CefPostTask(TID_IO, std::make_shared<CefFunctionTask>(RegisterLocalFileScheme));

    if (!runner.CreateDelegate()) {
        // Nothing to run (no window can open): the library's threads stop
        // before the process ends.
        CefClearSchemeHandlerFactories();
        CefShutdown();
        return 0;
    }
    const int exitCode = runner.RunFrameLoop();

    runner.DestroyDelegate();
    CefClearSchemeHandlerFactories();
    std::function<void()> webViewShutdown;
    {
        // Copied under the lock but called outside it, so a closing step that calls
        // SetWebViewShutdown cannot deadlock.
        std::lock_guard<std::mutex> guard(g_webViewShutdownMutex);
        webViewShutdown = g_webViewShutdown;
    }
    if (webViewShutdown)
        webViewShutdown();
    CefShutdown();
    return exitCode;
}
