/*
 * Checks the JSON messages that answer platform login and token requests, and the lifetime of the
 * login object behind them. PlatformLogin keeps its instance and its message sender in static
 * state, so the fixture resets both around each test and collects what is sent as UTF-8. Without
 * Epic services the answers name an unsupported service; with them, the login object they supply
 * takes over. The last test leaves the fixture out to see what happens with no sender.
 */
#include "web/PlatformLogin.h"

#include <gtest/gtest.h>

#include "core/text/StringUtils.h"
#include "core/text/json11.h"
#include "support/CapturingLogDestination.h"
#include "web/StoreManager.h"

namespace {

class PlatformLoginTest : public testing::Test {
protected:
    void SetUp() override
    {
        PlatformLogin::ResetForTest();
        // The lambda captures this, so it must not outlive the fixture; the reset in TearDown
        // removes it.
        PlatformLogin::SetMessageSender([this](const std::u16string& m) { sent.push_back(WideToUTF8(m)); });
    }
    void TearDown() override
    {
        PlatformLogin::ResetForTest();
        SetEpicServices({});
    }
    std::vector<std::string> sent;
};

class FakeEpicLogin : public PlatformLogin {
public:
    FakeEpicLogin() : PlatformLogin(u"epic") {}
    // The only instance is a global, which must never be passed to delete.
    bool DeleteOnShutdown() override { return false; }
    void Login(const std::u16string&) override {}
};
FakeEpicLogin g_epicLogin;

}  // namespace

// The texts are compared whole, spacing included. Both requests share one login object: the line
// logged when none is available appears once, not twice.
TEST_F(PlatformLoginTest, NoPlatformLoginTexts)
{
    CapturingLogDestination log;
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    PlatformTokenRequest(u"quorvella://requestPlatformToken");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "{ \"type\":\"platformLogin\", \"service\":\"unsupported\", \"status\":\"failure\", "
                       "\"details\": {\"reason\" : \"unsupported\" } }");
    EXPECT_EQ(sent[1], "{ \"type\":\"platformToken\", \"service\":\"unsupported\", \"status\":\"failure\", "
                       "\"details\": {\"reason\" : \"unsupported\" } }");
    int created = 0;
    for (const std::string& line : log.Lines())
        created += line.find("No platform login") != std::string::npos;
    EXPECT_EQ(created, 1);
}

TEST_F(PlatformLoginTest, ComposedMessages)
{
    EXPECT_EQ(WideToUTF8(PlatformLogin::ComposeMessage(u"platformLogin", u"epic", u"success", {})),
              "{ \"type\":\"platformLogin\", \"service\":\"epic\", \"status\":\"success\" }");
    const PlatformLogin::Details details = {{u"token", u"a\"b\\c"}, {u"a", u""}, {u"Z", u"z"}};
    const std::string text = WideToUTF8(PlatformLogin::ComposeMessage(u"platformLogin", u"epic", u"ok", details));
    EXPECT_EQ(text, "{ \"type\":\"platformLogin\", \"service\":\"epic\", \"status\":\"ok\", \"details\": {\"Z\" : "
                    "\"z\",\"a\" : \"\",\"token\" : \"a\\u0022b\\u005cc\" } }");
    std::string error;
    const json11::Json parsed = json11::Json::parse(text, error);
    ASSERT_TRUE(error.empty());
    EXPECT_EQ(parsed["details"]["token"].string_value(), "a\"b\\c");
    const std::pair<int, const char16_t*> kReasons[] = {{0, u"failure"}, {1, u"usercancel"}, {2, u"nouser"}, {5, u"unknown"}};
    for (const auto& [code, text16] : kReasons)
        EXPECT_EQ(PlatformLogin::FailureReasonText(code), text16);
}

TEST_F(PlatformLoginTest, EpicTokenRequestNamesEpicAndShutdownIsFinal)
{
    // The second callback is left null, so a token request has to work without it.
    SetEpicServices({[] { return true; }, nullptr, [] { return static_cast<PlatformLogin*>(&g_epicLogin); }});
    PlatformTokenRequest(u"quorvella://requestPlatformToken");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"service\":\"epic\""), std::string::npos);
    PlatformLogin::Shutdown();
    // A second shutdown must do nothing. Later requests must not bring an instance back either, so
    // the count of sent messages stays at 1.
    PlatformLogin::Shutdown();
    EXPECT_EQ(PlatformLogin::GetInstance(), nullptr);
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    EXPECT_EQ(sent.size(), 1u);
}

TEST(PlatformLoginSenderTest, DefaultSenderOnlyLogs)
{
    // Drops any sender left from before, since this test has no fixture to do it; the reset at the
    // end clears the instance made here.
    PlatformLogin::ResetForTest();
    CapturingLogDestination log;
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    EXPECT_TRUE(log.Contains("Platform Login: Cannot send message as no send function set"));
    PlatformLogin::ResetForTest();
}
