// Puts the configuration, store, request-statistics, translation and
// platform-login commands into the dispatcher, and the matching services into
// the shell, at start-up.
#include "app/CommandDispatcher.h"
#include "app/QuorvellaScene.h"
#include "app/SceneConfig.h"
#include "app/SessionRequestStats.h"
#include "app/ShellServices.h"
#include "app/StoreCommands.h"
#include "app/Translations.h"
#include "core/log/CGLog.h"
#include "core/text/PageValue.h"
#include "core/text/StringUtils.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "web/Epic.h"
#include "web/PlatformLogin.h"
#include "web/StoreManager.h"

namespace {

using ConfigMethod = void (SceneConfig::*)(const std::u16string&);

// Runs a configuration method of the scene that exists (the dispatcher has
// checked that it does).
CommandHandler ForConfig(ConfigMethod method)
{
    // The lambda copies only the member pointer and looks the scene up again on each run. A
    // handler installed once at start-up therefore never holds a scene pointer that has gone
    // stale, and with no scene the command does nothing.
    return [method](const std::u16string& command) {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            (scene->Config().*method)(command);
    };
}

// Does for a free function what ForConfig does for a member: the handler gets the living scene's
// statistics by reference, so its changes stay in the scene.
CommandHandler ForStats(void (*handler)(SessionRequestStats&, const std::u16string&))
{
    return [handler](const std::u16string& command) {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            handler(scene->m_sessionRequestStats, command);
    };
}

void CopyToClipboard(const PageValue& text)
{
    // Both the director and its view may be absent; the text is then dropped without a log line.
    // Use() gives the text itself, where ForLog() would give the form for the log.
    engine2d::Director* director = engine2d::Director::getInstance();
    if (engine2d::GLView* view = director ? director->getOpenGLView() : nullptr)
        view->setClipboardString(text.Use().c_str());
}

}  // namespace

// Binds each command name to its handler, then fills the shell's service slots. The names are
// matched as text, so one changed here must change in whatever sends the command too.
void InstallConfigAndStoreServices()
{
    SetCommandHandler("loggingConfig", ForConfig(&SceneConfig::ConfigureLogging));
    SetCommandHandler("eventHubMetrics", ForConfig(&SceneConfig::ConfigureEventHubMetrics));
    SetCommandHandler("setStoredValue", ForConfig(&SceneConfig::SetStoredValue));
    SetCommandHandler("clearStoredValue", ForConfig(&SceneConfig::ClearStoredValue));
    SetCommandHandler("setViewMode", ForConfig(&SceneConfig::SetViewMode));
    SetCommandHandler("configureInterface", ForConfig(&SceneConfig::ConfigureInterface));
    SetCommandHandler("addGamepadMapping", ForConfig(&SceneConfig::AddGamepadMapping));
    SetCommandHandler("addTVRemoteNames", ForConfig(&SceneConfig::AddTVRemoteNames));
    SetCommandHandler("changeInputMap", ForConfig(&SceneConfig::ChangeInputMap));
    SetCommandHandler("openURL", ForConfig(&SceneConfig::OpenURL));
    SetCommandHandler("socialShare", ForConfig(&SceneConfig::SocialShare));
    SetCommandHandler("measureBandwidth", ForConfig(&SceneConfig::MeasureBandwidth));
    // Unlike the configuration methods, which parse the whole command themselves, CopyToClipboard
    // takes one value, so the parameter is picked out here.
    SetCommandHandler("copyToClipboard", [](const std::u16string& command) {
        CopyToClipboard(PageValue::Parameter(command, u"text"));
    });
    SetCommandHandler("sessionRequestMade", ForStats(SessionRequestMade));
    SetCommandHandler("sessionRequestCancelled", ForStats(SessionRequestCancelled));
    SetCommandHandler("sessionRequestFailed", ForStats(SessionRequestFailed));
    // These handlers take the command text directly, so no scene is looked up on the way to them.
    SetCommandHandler("catalogueRequest", CatalogueRequest);
    SetCommandHandler("customerInfoRequest", RequestCustomerInfo);
    SetCommandHandler("makePurchase", MakePurchase);
    SetCommandHandler("requestPlatformLogin", PlatformLoginRequest);
    SetCommandHandler("requestPlatformToken", PlatformTokenRequest);
    SetCommandHandler("setLanguage", [](const std::u16string& command) {
        I18N::GetInstance().SetLanguage(PageValue::Parameter(command, u"language"));
    });
    SetCommandHandler("translationDictionaries", ReceiveTranslationDictionaries);

    ShellServices& s = GetShellServices();
    s.storeName = GetStoreName;
    s.language = [] { return I18N::GetInstance().GetLanguage(); };
    s.languageCode = [] { return I18N::GetInstance().GetLanguageCode(); };
    // The first argument to Translate is a flag: true for the space "challenge_script" exactly,
    // false for any other name, an empty one included.
    s.translate = [](const std::string& key, const std::string& space) {
        return I18N::GetInstance().Translate(space == "challenge_script", key);
    };
    // The caller passes the scene in, so this slot and the next need no lookup or null check.
    s.metricsPass = [](QuorvellaScene& scene) { scene.Config().MetricsPass(); };
    s.metricsWait = [](QuorvellaScene& scene) { return scene.Config().MetricsWaitMs(); };
    s.platformLoginSetMessageSender = [](std::function<void(const std::u16string&)> sender) {
        PlatformLogin::SetMessageSender(std::move(sender));
    };
    s.platformLoginShutdown = [] { PlatformLogin::Shutdown(); };
}

// Fills two places that belong together: the table of Epic functions, and the shell's tick and
// shutdown slots. UninstallEpicServices clears the same two.
void InstallEpicServices()
{
    SetEpicServices({&Epic::IsEpic, &Epic::GetStoreManager, &Epic::GetPlatformLogin});
    ShellServices& s = GetShellServices();
    s.epicTick = [] { Epic::Tick(); };
    s.epicShutdown = [] { Epic::Shutdown(); };
}

void UninstallEpicServices()
{
    SetEpicServices({});
    ShellServices& s = GetShellServices();
    // The slots get functions that do nothing rather than being left empty, so the shell can go on
    // calling them without a test.
    s.epicTick = [] {};
    s.epicShutdown = [] {};
}
