// The test front end in the client's default browser (WebKitGTK, on a private
// X display), through the client's own web view: "send all" sends every
// command of the table exactly once, each one the dispatcher's table
// recognises, and the page answers "init" through logMessage. Skipped where
// Xvfb is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandDispatcher.h"
#include "core/text/Hashes.h"
#include "core/text/StringUtils.h"
#include "core/text/json11.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/webkit/WebKitBrowser.h"
#include "support/ProcessWaits.h"
#include "support/WaitUntil.h"
#include "support/WebKitTestDisplay.h"
#include "support/XvfbServer.h"
#include "web/FileSchemeHandler.h"
#include "web/QuorvellaCefApp.h"
#include "web/UIWebViewImplCEF.h"

namespace {

std::vector<std::string> TableTexts()
{
    std::ifstream file(std::string(QV_TESTFRONT_DIR) + "/commands.json");
    std::stringstream text;
    text << file.rdbuf();
    std::string error;
    const json11::Json json = json11::Json::parse(text.str(), error);
    std::vector<std::string> texts;
    for (const json11::Json& row : json["commands"].array_items())
        if (row["name"].string_value() != "logMessage")
            texts.push_back(row["text"].string_value());
    return texts;
}

TEST(TestFrontEnd, SendAllSendsEveryCommandOnceAndInitTurnsItGreen)
{
    std::string why;
    XvfbServer* display = WebKitTestDisplay(&why);
    if (!display)
        GTEST_SKIP() << "WebKitGTK needs an X display: " << why;
    auto backend = std::make_shared<WebKitBrowser>();
    backend->SetDisplayName(display->display());
    CefSetBackend(backend);
    CefInitialize(CefMainArgs{}, CefSettings{}, std::make_shared<QuorvellaCefApp>(), nullptr);
    // The page is served as the client serves it: from the folder above testfront/.
    CefRegisterSchemeHandlerFactory(u"ms-appx-web", u"tests",
                                    std::make_shared<FileSchemeHandlerFactory>(std::string(QV_TESTFRONT_DIR) + "/.."));
    std::map<std::string, int> received;
    std::vector<std::string> echoes;
    WebViewHost host;
    host.handleProtocolCommand = [&](const std::string& command) {
        if (command.rfind("quorvella://logMessage", 0) == 0) {
            echoes.push_back(command);
            return;
        }
        ++received[command];
        // What the client's init answer looks like to the page.
        if (CommandNameForHash(HashDJB2Command(command.c_str())) == std::string("initFrontEnd"))
            messageToWebView(u"{\"type\": \"init\",\"os\": \"linux\"}");
    };
    SetWebViewHost(std::move(host));
    SetWebViewFrontEndRoot(ParseRootAddress("ms-appx-web:///testfront/index.html"));

    const std::vector<std::string> table = TableTexts();
    ASSERT_GT(table.size(), 60u);
    loadURL(u"ms-appx-web:///testfront/index.html?sendall=1&all=1");
    show();
    auto initEchoed = [&] {
        for (const std::string& e : echoes)
            if (e.find("testfront%20received%20init") != std::string::npos)
                return true;
        return false;
    };
    const bool done = WaitUntil(
        [&] {
            CefDoMessageLoopWork();
            return received.size() >= table.size() && initEchoed();
        },
        kBrowserLaunchMs);
    // Each text of the table arrived exactly once, and nothing else did.
    for (const std::string& text : table)
        EXPECT_EQ(received[text], 1) << text;
    for (const auto& [text, count] : received)
        EXPECT_NE(CommandNameForHash(HashDJB2Command(text.c_str())), nullptr) << "unrecognised: " << text;
    EXPECT_EQ(received.size(), table.size());
    EXPECT_TRUE(done && initEchoed())
        << "the page did not send every command and echo init" << Within(kBrowserLaunchMs);

    UIWebViewImplCEF::Shutdown();
    SetWebViewHost({});
    CefShutdown();
    CefSetBackend(nullptr);
}

}  // namespace
