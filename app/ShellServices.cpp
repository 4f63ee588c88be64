/*
 * Supplies a process-wide table of replaceable functions, filled with defaults so that the entries
 * can be called before a real service is installed. The first GetShellServices call builds the
 * table. ResetShellServices assigns fresh defaults into that same object, so references already
 * held stay valid while the functions installed in it are dropped.
 */
#include "app/ShellServices.h"

#include "core/log/CGLog.h"
#include "core/net/NetworkAPI.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"

namespace {

ShellServices MakeDefaults()
{
    ShellServices s;
    s.ensureWebView = [] {};
    s.show = [] { CGLog(CGLOG_INFO, "Web view: show (no web view in this build)"); };
    s.hide = [] { CGLog(CGLOG_INFO, "Web view: hide (no web view in this build)"); };
    s.loadURL = [](const std::u16string& url) {
        CGLog(CGLOG_INFO, "Web view: load %s (no web view in this build)", URLForLog(WideToUTF8(url)).c_str());
    };
    s.restartWebView = [](const std::u16string& url) {
        CGLog(CGLOG_INFO, "Web view: restart at %s (no web view in this build)", URLForLog(WideToUTF8(url)).c_str());
    };
    s.messageToWebView = [](const std::u16string&) {};
    s.requestFocus = [] {};
    s.ClearCacheOnExit = [](bool) {};
    s.webViewShutdown = [] {};
    // Unlike its neighbours this default does real work: the received bytes become the start-up
    // parameters in PlatformCache.
    s.copyData = [](const std::string& bytes) {
        CGLog(CGLOG_IMPORTANT, "Received WM_COPYDATA message. Length %d", static_cast<int>(bytes.size()));
        PlatformCache::GetInstance().SetStartupParams(bytes);
    };
    s.epicTick = [] {};
    s.epicShutdown = [] {};
    s.platformLoginShutdown = [] {};
    s.platformLoginSetMessageSender = [](std::function<void(const std::u16string&)>) {};
    s.language = [] { return 0; };
    s.languageCode = [] { return std::string("en"); };
    // Answers with the key itself, so a caller gets the key as its text.
    s.translate = [](const std::string& key, const std::string&) { return key; };
    s.storeName = [] { return std::u16string(u"Website"); };
    s.metricsPass = [](QuorvellaScene&) {};
    // Without the configuration nothing is posted: the loop only wakes each period.
    s.metricsWait = [](QuorvellaScene&) { return 10000u; };
    return s;
}

}  // namespace

ShellServices& GetShellServices()
{
    // Built on first use, which C++ makes safe between threads; replacing entries later takes no
    // lock.
    static ShellServices services = MakeDefaults();
    return services;
}

void ResetShellServices() { GetShellServices() = MakeDefaults(); }
