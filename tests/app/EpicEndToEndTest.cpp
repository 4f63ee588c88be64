// The Epic mode end to end: the page's commands go through the scripted
// browser, the dispatcher and Epic over the EOS stand-in, and the answers
// come back to the page as messageFromNative scripts.
#include <gtest/gtest.h>

#include <memory>

#include "FakeEos.h"
#include "app/ClientRun.h"
#include "app/SceneConfig.h"
#include "platform/browser/CefProcess.h"
#include "platform/browser/fake/FakeBrowser.h"
#include "support/CapturingLogDestination.h"
#include "tests/app/ClientWebViewScene.h"
#include "web/Epic.h"
#include "web/PlatformLogin.h"
#include "web/QuorvellaCefApp.h"
#include "web/StoreManager.h"
#include "web/UIWebViewImplCEF.h"

namespace {

class EpicEndToEndTest : public ClientWebViewSceneTest {
protected:
    void SetUp() override
    {
        ClientWebViewSceneTest::SetUp();
        browser = std::make_shared<FakeBrowser>();
        InstallWebView(browser);
        InstallConfigAndStoreServices();
        InstallEpicServices();
        Epic::ResetForTest();
        PlatformLogin::ResetForTest();
    }
    void TearDown() override
    {
        ClientWebViewSceneTest::TearDown();   // the scene's end shuts Epic down
        UninstallEpicServices();
        Epic::ResetForTest();
        PlatformLogin::ResetForTest();
        if (eos) {
            EXPECT_EQ(eos->OutstandingCopies(), 0u);
        }
        eos.reset();
    }
    void Pump()
    {
        for (int i = 0; i < 4; ++i)
            CefDoMessageLoopWork();
    }
    // The page calls the client.
    void PageSends(const std::u16string& command)
    {
        browser->ScriptCall(u"ms-appx-web:///splash.html", true, u"cefMessageToNative",
                            {CefV8Value::CreateString(command)});
        Pump();
    }
    // The scene's before-frame hook ticks Epic.
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
            QuorvellaScene::GetInstance()->onBeforeFrame();
    }
    // The messages the page received, as JSON texts.
    std::vector<std::string> PageMessages()
    {
        static const std::string kHead = "messageFromNative('", kTail = "');";
        std::vector<std::string> out;
        for (const CefString& script : browser->ExecutedScripts()) {
            const std::string text = WideToUTF8(script);
            if (text.rfind(kHead, 0) == 0 && text.size() >= kHead.size() + kTail.size())
                out.push_back(text.substr(kHead.size(), text.size() - kHead.size() - kTail.size()));
        }
        return out;
    }
    std::vector<std::string> MessagesOfType(const std::string& type)
    {
        std::vector<std::string> out;
        for (const std::string& m : PageMessages())
            if (m.find("\"type\":\"" + type + "\"") != std::string::npos ||
                m.find("\"type\": \"" + type + "\"") != std::string::npos)
                out.push_back(m);
        return out;
    }

    std::shared_ptr<FakeBrowser> browser;
    std::unique_ptr<FakeEos> eos = std::make_unique<FakeEos>();
};

}  // namespace

TEST_F(EpicEndToEndTest, SignInCatalogueAndPurchase)
{
    eos->selectedAccount.text = "ACCTe2eSel1";
    eos->localUser.text = "ACCTe2eLoc2";
    eos->idToken = "JWTe2eTok3";
    eos->accessToken = "ACCe2eTok4";
    eos->refreshToken = "REFe2eTok5";
    eos->entitlementCount = 2;
    FakeEos::Offer coins;
    coins.id = "offerA";
    coins.title = "Coins";
    coins.currentPrice = 499;
    coins.originalPrice = 999;
    FakeEos::Offer pass = coins;
    pass.id = "offerB";
    pass.title = "Pass";
    pass.currentPrice = pass.originalPrice = 1000;
    pass.available = false;
    eos->offers = {coins, pass};
    eos->checkoutResult = {EOS_EResult::EOS_Success, 2};
    eos->transactionId = "TXe2e";
    PlatformCache::GetInstance().SetStartupParams("-EpicPortal -AUTH_PASSWORD=CODEe2e6 -x");
    const std::vector<std::string> secrets = {"ACCTe2eSel1", "ACCTe2eLoc2", "JWTe2eTok3", "ACCe2eTok4",
                                              "REFe2eTok5",  "CODEe2e6",    "PAGEe2e7"};
    CapturingLogDestination log;
    MakeScene();
    Pump();
    Frames(1);   // the first frame signs in
    ASSERT_EQ(Epic::GetInstance()->GetState(), Epic::kSignedIn);
    EXPECT_EQ(eos->LoginTypes(), std::vector<int>{1});

    PageSends(u"quorvella://requestPlatformLogin_y22ndlq");
    auto logins = MessagesOfType("platformLogin");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0], "{ \"type\":\"platformLogin\", \"service\":\"epic\", \"status\":\"success\", \"details\": "
                         "{\"accessToken\" : \"ACCe2eTok4\",\"detailJwt\" : \"JWTe2eTok3\",\"entitlements\" : "
                         "\"someUnprocessed\",\"refreshToken\" : \"REFe2eTok5\",\"userId\" : \"ACCTe2eSel1\" } }");

    PageSends(u"quorvella://catalogueRequest_w7phrns");
    const auto catalogues = MessagesOfType("storeCatalogue");
    ASSERT_EQ(catalogues.size(), 1u);
    EXPECT_EQ(catalogues[0],
              "{\"type\": \"storeCatalogue\", \"catalogue\":[{\"title\": \"Coins\", \"sku\": \"offerA\", \"price\": 4.99 "
              ", \"originalPrice\": 9.99 , \"currencyString\": \"USD\", \"term\": \"consumable\", \"unavailable\": "
              "false},{\"title\": \"Pass\", \"sku\": \"offerB\", \"price\": 10 , \"originalPrice\": 10 , "
              "\"currencyString\": \"USD\", \"term\": \"consumable\", \"unavailable\": true}]}");

    PageSends(u"quorvella://makePurchase_mnja8si?id=req7&payment=offerA");
    PageSends(u"quorvella://makePurchase_mnja8si?id=req8&payment=offerB");
    auto payments = MessagesOfType("paymentResult");
    ASSERT_EQ(payments.size(), 1u);
    EXPECT_EQ(payments[0], "{\"type\": \"paymentResult\" ,\"requestid\": \"req8\" ,\"result\": \"process_error\","
                           "\"skuid\": \"offerB\" }");
    Frames(3);
    payments = MessagesOfType("paymentResult");
    ASSERT_EQ(payments.size(), 2u);
    EXPECT_EQ(payments[1], "{\"type\": \"paymentResult\" ,\"requestid\": \"req7\" ,\"result\": \"subscribed\","
                           "\"supplementary\": { \"transactionId\":\"TXe2e\" },\"skuid\": \"offerA\" }");

    // A refresh token from the page starts its own login; the answer follows.
    PageSends(u"quorvella://requestPlatformLogin_y22ndlq?refreshToken=PAGEe2e7");
    logins = MessagesOfType("platformLogin");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_NE(logins[1].find("\"status\":\"success\""), std::string::npos);
    EXPECT_EQ(eos->LoginTypes(), (std::vector<int>{1, 5}));

    // No line at any level, the dispatcher's and the message lines included,
    // holds a secret.
    EXPECT_TRUE(log.Contains("Callback: 'quorvella://requestPlatformLogin_y22ndlq?refreshToken=***'"));
    for (const std::string& line : log.Lines())
        for (const std::string& secret : secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(EpicEndToEndTest, WithoutTheSdkThePageGetsCleanFailures)
{
    eos.reset();
    PlatformCache::GetInstance().SetStartupParams("-EpicPortal");
    MakeScene();
    Pump();
    Frames(2);
    ASSERT_EQ(Epic::GetInstance()->GetState(), Epic::kUnavailable);
    PageSends(u"quorvella://requestPlatformLogin_y22ndlq");
    PageSends(u"quorvella://catalogueRequest_w7phrns");
    PageSends(u"quorvella://makePurchase_mnja8si?id=req1&payment=offerA");
    EXPECT_EQ(MessagesOfType("platformLogin"),
              std::vector<std::string>{"{ \"type\":\"platformLogin\", \"service\":\"epic\", \"status\":\"failure\", "
                                       "\"details\": {\"reason\" : \"failure\" } }"});
    EXPECT_EQ(MessagesOfType("storeCatalogue"),
              std::vector<std::string>{"{\"type\": \"storeCatalogue\", \"error\":\"Not authenticated on Epic store\"}"});
    EXPECT_EQ(MessagesOfType("paymentResult"),
              std::vector<std::string>{"{\"type\": \"paymentResult\" ,\"requestid\": \"req1\" ,\"result\": "
                                       "\"process_error\",\"skuid\": \"offerA\" }"});
}
