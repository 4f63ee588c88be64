// Epic sign-in and store over the scriptable EOS stand-in: the auth chain,
// the exchange code, the page's requests in every state, the login-status
// pushes, replaced attempts, the "platformLogin" texts, secrets in log lines,
// offers, prices and checkouts.
#include "web/Epic.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "FakeEos.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "core/text/json11.h"
#include "core/os/osa_time.h"
#include "support/CapturingLogDestination.h"

namespace {

using Type = EOS_ELoginCredentialType;
using R = EOS_EResult;

// Time stands still until a test moves it, so a timeout can be checked to the millisecond without
// waiting.
class TestClock final : public OSATimeProvider {
public:
    uint64_t GetTimeMs() override { return now; }
    uint64_t now = 1000;
};

// Store callbacks are plain function pointers: they report here.
struct StoreAnswers {
    // OnCatalogue adds to both lists in one go, so catalogues[i] and catalogueErrors[i] belong to
    // the same answer.
    std::vector<StoreCatalogue> catalogues;
    std::vector<std::string> catalogueErrors;
    struct Purchase {
        std::string reference;
        int32_t status;
        std::string detail, sku;
    };
    std::vector<Purchase> purchases;
    std::vector<std::string> customerErrors;
};
// Shared by all tests in this process, so the fixture empties it before and after a test.
// Restart() leaves it alone; tables that count answers per case empty it themselves.
StoreAnswers g_answers;

void OnCatalogue(const StoreCatalogue& catalogue, const std::u16string& error)
{
    g_answers.catalogues.push_back(catalogue);
    g_answers.catalogueErrors.push_back(WideToUTF8(error));
}
void OnPurchase(const std::u16string& reference, int32_t status, const std::u16string& detail,
                const std::u16string& sku)
{
    g_answers.purchases.push_back({WideToUTF8(reference), status, WideToUTF8(detail), WideToUTF8(sku)});
}
void OnCustomer(const std::u16string&, const std::u16string& error)
{
    g_answers.customerErrors.push_back(WideToUTF8(error));
}

class EpicTest : public testing::Test {
protected:
    void SetUp() override
    {
        savedStartup = PlatformCache::GetInstance().GetStartupParams();
        Epic::ResetForTest();
        PlatformLogin::ResetForTest();
        PlatformLogin::SetMessageSender([this](const std::u16string& m) { sent.push_back(WideToUTF8(m)); });
        Epic::SetClock(&clock);
        SetEpicServices({&Epic::IsEpic, &Epic::GetStoreManager, &Epic::GetPlatformLogin});
        g_answers = {};
    }
    // A fresh Epic over a fresh stand-in (for case tables).
    void Restart()
    {
        Epic::ResetForTest();
        PlatformLogin::ResetForTest();
        PlatformLogin::SetMessageSender([this](const std::u16string& m) { sent.push_back(WideToUTF8(m)); });
        Epic::SetClock(&clock);
        eos.reset();
        eos = std::make_unique<FakeEos>();
        // Cleared last, so that an answer sent while the old Epic was torn down is not counted for
        // the next case.
        sent.clear();
    }
    void TearDown() override
    {
        Epic::ResetForTest();
        PlatformLogin::ResetForTest();
        SetEpicServices({});
        PlatformCache::GetInstance().SetStartupParams(savedStartup);
        if (eos) {
            EXPECT_EQ(eos->OutstandingCopies(), 0u);
            EXPECT_EQ(eos->BadReleases(), 0);
        }
        eos.reset();
        g_answers = {};
    }
    // Epic in the Epic mode with these start-up parameters: made by its first
    // frame, as the scene's frame hook makes it.
    Epic* Start(const std::string& params = "-EpicPortal")
    {
        // The parameters have to be in place before the first Tick(), which decides from them
        // whether Epic runs at all.
        PlatformCache::GetInstance().SetStartupParams(params);
        Epic::Tick();
        return Epic::GetInstance();
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
            Epic::Tick();
    }
    // Signed in through the persistent login (no exchange code), calls forgotten.
    Epic* SignedIn()
    {
        Epic* epic = Start();
        EXPECT_EQ(epic->GetState(), Epic::kSignedIn);
        eos->ClearCalls();
        sent.clear();
        return epic;
    }
    // Text that does not parse gives a null value in json11, whose "status" reads as an empty
    // string, so a broken message fails the comparison instead of crashing.
    static std::string Status(const std::string& message)
    {
        std::string error;
        const json11::Json json = json11::Json::parse(message, error);
        return json["status"].string_value();
    }

    std::unique_ptr<FakeEos> eos = std::make_unique<FakeEos>();
    TestClock clock;
    std::vector<std::string> sent;
    std::string savedStartup;
};

// json11 returns a null value on a parse error, so the bare text "null" would count as invalid
// here too.
bool IsValidJsonForTest(const std::string& text)
{
    std::string error;
    return !json11::Json::parse(text, error).is_null();
}

// Compared as a whole text, so its spacing and key order are part of what the tests fix.
const char* kFailure =
    "{ \"type\":\"platformLogin\", \"service\":\"epic\", \"status\":\"failure\", \"details\": {\"reason\" : "
    "\"failure\" } }";

}  // namespace

TEST(EpicModeTest, MarkerFileOrPortalSwitch)
{
    struct Case {
        bool marker;
        const char* params;
        bool epic;
    };
    // Either sign is enough: the marker file alone, or the switch anywhere among the other
    // parameters. The switch is matched with its exact case.
    const Case kCases[] = {
        {false, "", false},
        {false, "-EpicPortal", true},
        {false, "x -AUTH_PASSWORD=a -EpicPortal -y", true},
        {false, "-epicportal", false},   // case-sensitive
        {true, "", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(Epic::DecideEpicMode(c.marker, c.params), c.epic);
    }
}

// Start-up parameters that don't name the Epic mode must keep the SDK untouched, right down to its
// initialisation.
TEST_F(EpicTest, OutsideTheEpicModeTheTickDoesNothing)
{
    PlatformCache::GetInstance().SetStartupParams("-somethingElse");
    EXPECT_FALSE(Epic::Tick());
    EXPECT_TRUE(eos->Calls().empty());
}

TEST(EpicExchangeCodeTest, CodeEndsAtTabBlankNewlineOrTheEnd)
{
    struct Case {
        const char* params;
        bool present;
        const char* code;
    };
    // The code runs from the equals sign to the first blank, tab or newline, or to the end. In
    // "-AUTH_PASSWORD= c0de" the blank follows directly, so the code is empty although the
    // parameter is present. With two parameters the first one counts. The present flag keeps a
    // missing parameter apart from an empty value, which the login chain logs differently.
    const Case kCases[] = {
        {"-AUTH_PASSWORD=c0de -EpicPortal", true, "c0de"},
        {"-AUTH_PASSWORD=c0de\t-EpicPortal", true, "c0de"},
        {"-AUTH_PASSWORD=c0de\n-EpicPortal", true, "c0de"},
        {"-EpicPortal -AUTH_PASSWORD=c0de", true, "c0de"},   // at the very end
        {"-EpicPortal -AUTH_PASSWORD=", true, ""},
        {"-AUTH_PASSWORD= c0de", true, ""},
        {"-AUTH_PASSWORD=first -AUTH_PASSWORD=second", true, "first"},
        {"-EpicPortal -AUTH_TYPE=exchangecode", false, ""},
        {"", false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.params);
        const Epic::ExchangeCode parsed = Epic::ParseExchangeCode(c.params);
        EXPECT_EQ(parsed.present, c.present);
        EXPECT_EQ(parsed.code, c.code);
    }
}

TEST_F(EpicTest, AuthChainTriesEachMethodInTurn)
{
    // The types are the SDK's credential numbers: 1 exchange code, 2 persistent login, 6 account
    // portal. The chain tries them in that order and skips the exchange code when none was given
    // or it is empty.
    struct Case {
        const char* name;
        const char* params;
        std::map<Type, FakeEos::Result> results;
        std::vector<int> types;
        // A failed exchange code deletes nothing, a failed persistent login deletes the stored
        // login once, and a failed portal login adds two more deletions. That is why "then portal"
        // expects 1 and "all fail" expects 3.
        int deletes;
        int state;
        const char* line;
    };
    const FakeEos::Result fail{R::EOS_InvalidAuth};
    const Case kCases[] = {
        {"exchange code", "-EpicPortal -AUTH_PASSWORD=k3y -x", {}, {1}, 0, Epic::kSignedIn,
         "Epic : Auth : Attempting exchange token auth"},
        {"code at the end", "-EpicPortal -AUTH_PASSWORD=k3y", {}, {1}, 0, Epic::kSignedIn, "Auth method suceeded!"},
        {"then persistent", "-EpicPortal -AUTH_PASSWORD=k3y -x", {{Type::EOS_LCT_ExchangeCode, fail}}, {1, 2}, 0,
         Epic::kSignedIn, "Epic : Auth method failed with code 4 (EOS_InvalidAuth)"},
        {"then portal", "-EpicPortal -AUTH_PASSWORD=k3y -x",
         {{Type::EOS_LCT_ExchangeCode, fail}, {Type::EOS_LCT_PersistentAuth, fail}}, {1, 2, 6}, 1, Epic::kSignedIn,
         "Epic : Auth : Attempting portal auth"},
        {"all fail", "-EpicPortal -AUTH_PASSWORD=k3y -x",
         {{Type::EOS_LCT_ExchangeCode, fail}, {Type::EOS_LCT_PersistentAuth, fail}, {Type::EOS_LCT_AccountPortal, fail}},
         {1, 2, 6}, 3, Epic::kRejected, "Epic : Auth method failed with code 4"},
        {"no parameter", "-EpicPortal", {}, {2}, 0, Epic::kSignedIn,
         "Epic: No exchange code parameter provided for login"},
        {"empty value", "-EpicPortal -AUTH_PASSWORD= -x", {}, {2}, 0, Epic::kSignedIn,
         "Epic: No exchange code value provided for login"},
        {"late result", "-EpicPortal", {{Type::EOS_LCT_PersistentAuth, {R::EOS_Success, 3}}}, {2}, 0,
         Epic::kSignedIn, "Epic: SDK Initialised"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Has to be scripted before Start(), whose first frame already sends the first login.
        eos->loginResults = c.results;
        CapturingLogDestination log;
        Epic* epic = Start(c.params);
        // Enough frames for the slowest case, whose result is delayed by three.
        Frames(4);
        EXPECT_EQ(eos->LoginTypes(), c.types);
        EXPECT_EQ(eos->Count("EOS_Auth_DeletePersistentAuth"), c.deletes);
        EXPECT_EQ(epic->GetState(), c.state);
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_TRUE(sent.empty());   // nothing was asked
        for (const FakeEos::Call& call : eos->Calls()) {
            if (call.name == "EOS_Auth_Login") {
                EXPECT_EQ(call.apiVersion, 2);
                EXPECT_NE(call.detail.find("credentials=3 scope=1"), std::string::npos) << call.detail;
                // Only the exchange login is expected to carry the code from the command line as
                // its token.
                if (call.detail.find("type=1") == 0) {
                    EXPECT_NE(call.detail.find("token=k3y"), std::string::npos) << call.detail;
                }
            }
            if (call.name == "EOS_Auth_DeletePersistentAuth") {
                EXPECT_EQ(call.detail, "no refresh token");
            }
        }
    }
}

TEST_F(EpicTest, InitialisationOptionsAndOrder)
{
    Start();
    const std::vector<std::string> names = eos->CallNames();
    // The login succeeds within the first frame and brings further calls, so just the first six
    // are compared. The status listener is registered before the login, so the change which that
    // login causes is not missed.
    const std::vector<std::string> head(names.begin(), names.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"EOS_Initialize", "EOS_Logging_SetCallback", "EOS_Platform_Create",
                                              "EOS_Logging_SetLogLevel", "EOS_Auth_AddNotifyLoginStatusChanged",
                                              "EOS_Auth_Login"}));
    const auto calls = eos->Calls();
    EXPECT_EQ(calls[0].apiVersion, 4);
    EXPECT_EQ(calls[0].detail, "product=QuorvellaArcade version=2.1.2986.0");
    EXPECT_EQ(calls[2].apiVersion, 11);
    EXPECT_EQ(calls[2].detail,
              "product=7c2e9a4f1b6d083e5a9f2c7b4d1e6a93 sandbox=a9d2e4f60b7c31858e2d9f04c6b1a327 "
              "deployment=c4e81f3a6d295b07e9a2c5f18d3b6e40 client=qvArc8d1Tg8wQe2RzKv4MbN7cXa3LpHs flags=4");
    EXPECT_EQ(calls[3].detail, "2147483647 400");
    EXPECT_EQ(calls[4].apiVersion, 1);
}

// Whether the SDK itself or its platform object fails, Epic exists afterwards but stays
// unavailable: logins and store requests are answered with a failure at once instead of being left
// open.
TEST_F(EpicTest, InitialisationFailuresMakeEpicUnavailable)
{
    struct Case {
        bool initFails, platformFails;
        const char* line;
        std::vector<std::string> calls;
    };
    const Case kCases[] = {
        {true, false, "Epic: Could not create the EOS object with error code 14 (EOS_NotConfigured)",
         {"EOS_Initialize"}},
        {false, true, "Epic: Could not create the EOS_Platform object with error code 0 (EOS_Success)",
         {"EOS_Initialize", "EOS_Logging_SetCallback", "EOS_Platform_Create"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        Restart();
        if (c.initFails)
            eos->initializeResult = R::EOS_NotConfigured;
        eos->platformCreateFails = c.platformFails;
        CapturingLogDestination log;
        PlatformCache::GetInstance().SetStartupParams("-EpicPortal");
        EXPECT_FALSE(Epic::Tick());
        // The second frame must not try again. The call list compared below still holds a single
        // attempt after both frames.
        EXPECT_FALSE(Epic::Tick());
        EXPECT_EQ(eos->Ticks(), 0);
        EXPECT_EQ(Epic::GetInstance()->GetState(), Epic::kUnavailable);
        EXPECT_EQ(eos->CallNames(), c.calls);
        EXPECT_TRUE(log.Contains(c.line));
        sent.clear();
        PlatformLoginRequest(u"quorvella://requestPlatformLogin");
        EXPECT_EQ(sent, std::vector<std::string>{kFailure});
        Epic::GetStoreManager()->GetCatalogue(OnCatalogue);
        // The answers are not emptied between the two cases, so the newest one is taken.
        EXPECT_EQ(g_answers.catalogueErrors.back(), "Not authenticated on Epic store");
        Epic::Shutdown();
        EXPECT_EQ(eos->CallNames().back(), "EOS_Shutdown");   // even after a failed start
    }
}

TEST_F(EpicTest, TheProductsBackendHasNoSdk)
{
    eos.reset();
    CapturingLogDestination log;
    Start();
    Epic* epic = Epic::GetInstance();
    EXPECT_EQ(epic->GetState(), Epic::kUnavailable);
    EXPECT_FALSE(Epic::Tick());
    // Even a refresh token cannot start a login here; the page gets the same failure text as
    // without one.
    PlatformLoginRequest(u"quorvella://requestPlatformLogin?refreshToken=abc");
    EXPECT_EQ(sent, std::vector<std::string>{kFailure});
    epic->GetCatalogue(OnCatalogue);
    epic->Purchase(PageValue(u"r"), PageValue(u"s"), OnPurchase);
    ASSERT_EQ(g_answers.purchases.size(), 1u);
    EXPECT_EQ(g_answers.purchases[0].status, kPurchaseFailed);
    EXPECT_TRUE(g_answers.catalogues[0].empty());
}

TEST_F(EpicTest, LoginRequestInEveryState)
{
    // Covers each state from 0 to 7 with no token, with a token and with an empty one, which
    // counts as none. SignedIn() has already used up the persistent login, so in states 0 and 1
    // the chain goes on with the portal, type 6. A token starts type 5 in states 0 to 4; in state
    // 0 the portal comes first, hence {6, 5}. States 5 and 7 answer with failure whatever was
    // sent, and in states 2 and 6 a request without a token stays open.
    struct Case {
        int state;
        const char16_t* request;
        std::vector<int> types;   // logins the request started
        const char* status;       // the answer ("" none)
        bool flag;
    };
    const char16_t* none = u"quorvella://requestPlatformLogin";
    const char16_t* token = u"quorvella://requestPlatformLogin?refreshToken=pageToken1";
    const char16_t* empty = u"quorvella://requestPlatformLogin?refreshToken=";
    // In state 0 the request initialises Epic first, which runs the chain on.
    const Case kCases[] = {
        {0, none, {6}, "success", false},  {0, token, {6, 5}, "success", false}, {0, empty, {6}, "success", false},
        {1, none, {6}, "success", false},  {1, token, {5}, "success", false}, {1, empty, {6}, "success", false},
        {2, none, {}, "", true},           {2, token, {5}, "success", false}, {2, empty, {}, "", true},
        {3, none, {}, "failure", false},   {3, token, {5}, "success", false}, {3, empty, {}, "failure", false},
        {4, none, {}, "success", false},   {4, token, {5}, "success", false}, {4, empty, {}, "success", false},
        {5, none, {}, "failure", false},   {5, token, {}, "failure", false},  {5, empty, {}, "failure", false},
        {6, none, {}, "", true},           {6, token, {}, "", true},          {6, empty, {}, "", true},
        {7, none, {}, "failure", false},   {7, token, {}, "failure", false},  {7, empty, {}, "failure", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.state) + " " + WideToUTF8(c.request));
        Restart();
        // Signs in for real first, then only the state is changed, so the SDK handles stay valid
        // for the logins the request may start.
        Epic* epic = SignedIn();
        epic->ForceStateForTest(c.state);
        CapturingLogDestination log;
        PlatformLoginRequest(c.request);
        EXPECT_EQ(eos->LoginTypes(), c.types);
        // An empty expected status means that no message may go out yet.
        ASSERT_EQ(sent.size(), *c.status ? 1u : 0u);
        if (*c.status) {
            EXPECT_EQ(Status(sent[0]), c.status);
        }
        else {
            EXPECT_TRUE(log.Contains("Epic: Platform Login undetermined as yet."));
        }
        // The flag remembers an open request, so that the outcome can be sent once it is known. It
        // must be off again as soon as an answer has gone out.
        EXPECT_EQ(epic->IsLoginRequested(), c.flag);
        // A state-4 request without a token asks for the entitlements again.
        EXPECT_EQ(eos->Count("EOS_Ecom_QueryEntitlements") > 0, c.state == 4 || !c.types.empty());
        // SignedIn() forgot its own initialisation call, so a count of 1 comes from the request
        // itself.
        EXPECT_EQ(eos->Count("EOS_Initialize"), c.state == 0 ? 1 : 0);
        // What destruction answers is not this case's concern.
        epic->ForceStateForTest(Epic::kShutDown);
    }
}

TEST_F(EpicTest, AnswersArriveWhenTheOutcomeIsKnown)
{
    // The second value delays the result by two frames. Start() runs one of them, so the login is
    // still out when the page asks.
    eos->loginResults[Type::EOS_LCT_PersistentAuth] = {R::EOS_Success, 2};
    Epic* epic = Start();
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(epic->GetState(), Epic::kSigningIn);
    Frames(3);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Status(sent[0]), "success");
    // Asking twice after success answers twice.
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Status(sent[2]), "success");
    // A token request still fails, naming Epic.
    PlatformTokenRequest(u"quorvella://requestPlatformToken");
    EXPECT_EQ(sent.back(), "{ \"type\":\"platformToken\", \"service\":\"epic\", \"status\":\"failure\", \"details\": "
                           "{\"reason\" : \"unsupported\" } }");
}

TEST_F(EpicTest, GoldenLoginTexts)
{
    // The entitlements entry tells the page whether something is left to process. It is left out
    // altogether when the query failed or has not been answered yet; the login answer does not
    // wait for it.
    struct Case {
        const char* name;
        FakeEos::Result entitlements;
        uint32_t count;
        const char* entitlementsText;   // "" absent
    };
    const Case kCases[] = {
        {"up to date", {}, 0, "\"entitlements\" : \"upToDate\","},
        {"some unprocessed", {}, 3, "\"entitlements\" : \"someUnprocessed\","},
        {"query failed", {R::EOS_NoConnection}, 3, ""},
        {"no answer yet", {R::EOS_Success, 5}, 3, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Everything is scripted before Start(), because the login and the entitlements query
        // already run in its frame.
        eos->entitlementsResult = c.entitlements;
        eos->entitlementCount = c.count;
        eos->selectedAccount.text = "acc0unt";
        eos->idToken = "jwt.x.y";
        eos->accessToken = "acc3ss";
        eos->refreshToken = "r3fresh";
        Start();
        sent.clear();
        PlatformLoginRequest(u"quorvella://requestPlatformLogin");
        ASSERT_EQ(sent.size(), 1u);
        // Comparing the whole text also fixes the order of the keys and that no stray comma
        // remains when the entitlements entry is missing.
        EXPECT_EQ(sent[0], std::string("{ \"type\":\"platformLogin\", \"service\":\"epic\", \"status\":\"success\", "
                                       "\"details\": {\"accessToken\" : \"acc3ss\",\"detailJwt\" : \"jwt.x.y\",") +
                               c.entitlementsText +
                               "\"refreshToken\" : \"r3fresh\",\"userId\" : \"acc0unt\" } }");
    }
    // Missing tokens and ids go to the page as empty texts.
    Restart();
    // The login itself still succeeds here, so the status stays "success" although no ids or
    // tokens can be had. Each missing value must appear as an empty string, and the log has to say
    // why.
    eos->loginGivesNoAccountIds = true;
    eos->idTokenResult = R::EOS_NotFound;
    eos->refreshToken.reset();
    CapturingLogDestination log;
    Start();
    sent.clear();
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "{ \"type\":\"platformLogin\", \"service\":\"epic\", \"status\":\"success\", \"details\": "
                       "{\"accessToken\" : \"\",\"detailJwt\" : \"\",\"entitlements\" : \"upToDate\","
                       "\"refreshToken\" : \"\",\"userId\" : \"\" } }");
    EXPECT_TRUE(log.Contains("Epic: Have successfully logged in, but can't get a stringified copy of the ID"));
    EXPECT_TRUE(log.Contains("can't get a copy of the ID token for reason: 18 (EOS_NotFound)"));
    EXPECT_TRUE(log.Contains("Epic: Could not convert accountId to string because: 10 (EOS_InvalidParameters)"));
}

TEST_F(EpicTest, AccountIdTextEndsInsideItsBuffer)
{
    eos->selectedAccount.unterminated = true;
    Start();
    sent.clear();
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    ASSERT_EQ(sent.size(), 1u);
    // The closing quote is part of the search, so the id must be exactly 32 characters long: the
    // 33-byte buffer less the place for the terminator.
    EXPECT_NE(sent[0].find("\"userId\" : \"" + std::string(32, 'Z') + "\" }"), std::string::npos) << sent[0];
    for (const FakeEos::Call& call : eos->Calls())
        if (call.name == "EOS_EpicAccountId_ToString") {
            EXPECT_EQ(call.detail, "length=33");
        }
}

TEST_F(EpicTest, LoginStatusPushes)
{
    // Signed out behind the client's back: logged, nothing changes.
    Epic* epic = SignedIn();
    CapturingLogDestination log;
    // The earlier status comes first and the current one second, as the expected line "Now: 0 ...
    // Was 2" shows. The names in that line are padded to 23 characters.
    eos->PushLoginStatus(EOS_ELoginStatus::EOS_LS_LoggedIn, EOS_ELoginStatus::EOS_LS_NotLoggedIn);
    Frames(1);
    EXPECT_EQ(epic->GetState(), Epic::kSignedIn);
    EXPECT_TRUE(log.Contains("Epic: Login status change : Now: 0/'EOS_LS_NotLoggedIn     ' : Was 2/'EOS_LS_LoggedIn        '"));
    // Contains() looks at the text alone, so the records are searched by hand to check that the
    // line is a warning.
    bool warned = false;
    for (const CGLogLineRecord& r : log.Records())
        warned |= r.level == CGLOG_WARNING && r.text.find("Epic: We have been logged out") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_TRUE(sent.empty());

    // Rejected, then logged in by the SDK: signed in, and a request succeeds.
    Restart();
    // There is no exchange code in the default parameters, so failing these two logins brings the
    // chain to its end in the rejected state.
    for (Type t : {Type::EOS_LCT_PersistentAuth, Type::EOS_LCT_AccountPortal})
        eos->loginResults[t] = {R::EOS_InvalidAuth};
    epic = Start();
    ASSERT_EQ(epic->GetState(), Epic::kRejected);
    eos->PushLoginStatus(EOS_ELoginStatus::EOS_LS_NotLoggedIn, EOS_ELoginStatus::EOS_LS_LoggedIn);
    // 9 is not a value of the SDK's enumeration. It has to be logged as unrecognised and must
    // leave the signed-in state as it is.
    eos->PushLoginStatus(EOS_ELoginStatus::EOS_LS_LoggedIn, static_cast<EOS_ELoginStatus>(9));
    Frames(1);
    EXPECT_EQ(epic->GetState(), Epic::kSignedIn);
    EXPECT_TRUE(log.Contains("Somehow we've been logged back in when we were rejected."));
    EXPECT_TRUE(log.Contains("Now: 9/'UNRECOGNISED           '"));
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Status(sent[0]), "success");
}

TEST_F(EpicTest, AReplacedChainResultIsDropped)
{
    // The persistent login is still out when the page sends a refresh token;
    // its late failure must neither end the chain nor delete the stored login
    // under the refresh-token login.
    eos->loginResults[Type::EOS_LCT_PersistentAuth] = {R::EOS_InvalidAuth, 3};
    // Both delays count from their own login. The persistent result, delayed by three, arrives
    // after the frame in Start() and the two below. The refresh-token login begins after Start(),
    // so its five frames are the two and the three that follow.
    eos->loginResults[Type::EOS_LCT_RefreshToken] = {R::EOS_Success, 5};
    Epic* epic = Start();
    ASSERT_EQ(epic->GetState(), Epic::kSigningIn);
    CapturingLogDestination log;
    PlatformLoginRequest(u"quorvella://requestPlatformLogin?refreshToken=pageToken1");
    EXPECT_TRUE(sent.empty());
    Frames(2);   // the persistent result arrives
    EXPECT_TRUE(log.Contains("Result of a replaced login attempt dropped"));
    // The late failure would normally delete the stored login and go on to the portal. Neither may
    // happen now, as the attempt it belongs to has been replaced.
    EXPECT_EQ(eos->Count("EOS_Auth_DeletePersistentAuth"), 0);
    EXPECT_EQ(epic->GetState(), Epic::kSigningIn);
    EXPECT_TRUE(sent.empty());
    Frames(3);
    // No type 6 in the list: the portal was not tried behind the newer login.
    EXPECT_EQ(eos->LoginTypes(), (std::vector<int>{2, 5}));
    EXPECT_EQ(epic->GetState(), Epic::kSignedIn);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Status(sent[0]), "success");

    // A failed refresh-token login ends the chain.
    eos->loginResults[Type::EOS_LCT_RefreshToken] = {R::EOS_InvalidAuth};
    eos->ClearCalls();
    PlatformLoginRequest(u"quorvella://requestPlatformLogin?refreshToken=pageToken2");
    EXPECT_EQ(epic->GetState(), Epic::kRejected);
    EXPECT_EQ(eos->Count("EOS_Auth_DeletePersistentAuth"), 1);
    EXPECT_EQ(Status(sent.back()), "failure");
}

TEST_F(EpicTest, ShutdownAnswersAPendingRequestAndEndsInStateSeven)
{
    // The third value holds the result back although its delay is 0, so the request is still open
    // when Epic shuts down.
    eos->loginResults[Type::EOS_LCT_PersistentAuth] = {R::EOS_Success, 0, true};
    Start();
    CapturingLogDestination log;
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    EXPECT_TRUE(sent.empty());
    Epic::Shutdown();
    // The page must not wait for ever, so an open request is answered with a failure on the way
    // out.
    EXPECT_EQ(sent, std::vector<std::string>{kFailure});
    EXPECT_TRUE(log.Contains("Epic: Platform Login undetermined as yet."));
    const auto names = eos->CallNames();
    // The platform object has to be released before the SDK itself is shut down.
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"EOS_Platform_Release", "EOS_Shutdown"}));
    EXPECT_EQ(Epic::GetInstance(), nullptr);
    // The parameters still ask for the Epic mode, yet a frame after the shut-down must not make a
    // new Epic.
    EXPECT_FALSE(Epic::Tick());
    Epic::Shutdown();   // twice is harmless
}

TEST_F(EpicTest, SecretsNeverReachALogLine)
{
    // Gives every secret its own unmistakable text, so that a hit in the log shows at once which
    // one leaked and none can match an ordinary word.
    EpicSettings settings;
    settings.clientSecret = "SECRETcl1ent";
    // The settings are needed when the platform object is made, so they have to be set before
    // Start().
    Epic::Configure(settings);
    eos->selectedAccount.text = "ACCOUNTsel3cted";
    eos->localUser.text = "ACCOUNTl0cal";
    eos->idToken = "IDTOKENjwt9";
    eos->accessToken = "ACCESStok7";
    eos->refreshToken = "REFRESHsdk5";
    const std::vector<std::string> secrets = {"SECRETcl1ent", "EXCHANGEc0de", "ACCOUNTsel3cted", "ACCOUNTl0cal",
                                              "IDTOKENjwt9",  "ACCESStok7",   "REFRESHsdk5",     "PAGEref4"};
    // Starts capturing before Start(), as the exchange code is already handled in the first frame.
    CapturingLogDestination log;
    Start("-EpicPortal -AUTH_PASSWORD=EXCHANGEc0de -x");
    PlatformLoginRequest(u"quorvella://requestPlatformLogin");
    PlatformLoginRequest(u"quorvella://requestPlatformLogin?refreshToken=PAGEref4");
    std::string all;
    for (const std::string& s : secrets)
        all += s + " ";
    // Sends all the secrets through the SDK's own log lines as well, at each level from 0 to 700,
    // and one of them in the category name, so that both parts of a line have to be scrubbed.
    for (int level : {0, 100, 200, 300, 400, 500, 600, 700})
        eos->SdkLine("Cat " + secrets[0], "at " + std::to_string(level) + ": " + all, level);
    Frames(2);
    // One answer for each of the two requests; the second follows the refresh-token login.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find("ACCESStok7"), std::string::npos);   // the page gets them
    EXPECT_TRUE(log.Contains("Epic : Cat <"));                   // the SDK's lines still come, scrubbed
    EXPECT_TRUE(log.Contains("Epic : LogEOSAuth : Login with token <"));
    for (const std::string& line : log.Lines())
        for (const std::string& secret : secrets) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
}

TEST_F(EpicTest, SdkLevelsMapToLogLevels)
{
    SignedIn();
    CapturingLogDestination log;
    // Pairs of SDK level and expected log level. -1 means the line must not appear: 0 is no level
    // for a message, and 250 lies between two known levels and is not rounded to either.
    const std::pair<int32_t, int> kCases[] = {{100, CGLOG_ERROR},   {200, CGLOG_WARNING}, {300, CGLOG_V_IMPORTANT},
                                              {400, CGLOG_IMPORTANT}, {500, CGLOG_INFO}, {600, CGLOG_TRACE},
                                              {0, -1},               {250, -1}};
    for (const auto& [sdk, level] : kCases)
        eos->SdkLine("Cat", "line " + std::to_string(sdk), sdk);
    Frames(1);
    for (const auto& [sdk, level] : kCases) {
        SCOPED_TRACE(sdk);
        // Stays at -1 if no line turns up, which is the value the table uses for a dropped line.
        int found = -1;
        for (const CGLogLineRecord& r : log.Records())
            if (r.text.find("Epic : Cat : line " + std::to_string(sdk)) != std::string::npos)
                found = r.level;
        EXPECT_EQ(found, level);
    }
}

// ---- the store ----

TEST(EpicPriceTest, MinorUnitsAsText)
{
    // The amount is given in the currency's smallest unit; decimals tells how many of its last
    // digits stand behind the point.
    struct Case {
        uint64_t amount;
        uint32_t decimals;
        const char* text;   // null: none
    };
    // 909 with 2 decimals splits into 9 and 09, and the zero in front must be kept: "9.09". 900
    // leaves no fraction, so the point goes as well: "9". 19 decimals is the limit, because 10 to
    // the power of 19 still fits into 64 bits and 10 to the power of 20 does not; beyond that
    // there is no price rather than a wrong one.
    const Case kCases[] = {
        {999, 2, "9.99"},
        {900, 2, "9"},
        {909, 2, "9.09"},
        {5, 2, "0.05"},
        {1999, 2, "19.99"},
        {1005, 2, "10.05"},
        {0, 2, "0"},
        {5, 0, "5"},
        {UINT64_MAX, 0, "18446744073709551615"},
        {1, 19, "0.0000000000000000001"},
        {UINT64_MAX, 19, "1.8446744073709551615"},
        {5, 20, nullptr},
        {5, 64, nullptr},
        {5, UINT32_MAX, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.amount) + " d " + std::to_string(c.decimals));
        const auto text = Epic::FormatPrice(c.amount, c.decimals);
        // Ends the test on a mismatch, since the check below reads the value.
        ASSERT_EQ(text.has_value(), c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(WideToUTF8(*text), c.text);
        }
    }
}

TEST_F(EpicTest, CatalogueRefusedUntilSignedIn)
{
    // A forced state blocks the store although the SDK login behind it is real, which proves that
    // the state alone decides. The answer comes at once, with an empty catalogue and a reason.
    for (int state : {1, 2, 3, 5}) {
        SCOPED_TRACE(state);
        Restart();
        Epic* epic = SignedIn();
        epic->ForceStateForTest(state);
        // Emptied for each state, as the checks below look at the first answer.
        g_answers = {};
        epic->GetCatalogue(OnCatalogue);
        ASSERT_EQ(g_answers.catalogues.size(), 1u);
        EXPECT_TRUE(g_answers.catalogues[0].empty());
        EXPECT_EQ(g_answers.catalogueErrors[0], "Not authenticated on Epic store");
        EXPECT_EQ(eos->Count("EOS_Ecom_QueryOffers"), 0);
        epic->ForceStateForTest(Epic::kShutDown);
    }
}

TEST_F(EpicTest, CatalogueFromOffers)
{
    // The reference offer; the others are copies of it with one thing changed, so each omission
    // has a single cause.
    FakeEos::Offer good;
    good.id = "offerA";
    // The title holds a two-byte UTF-8 character, so it shows whether the text survives the
    // conversion to UTF-16 and back.
    good.title = "Coins \xC3\xA9";
    good.description = "A pile";
    good.currency = "EUR";
    good.currentPrice = 499;
    good.originalPrice = 999;
    FakeEos::Offer badCopy = good;
    badCopy.copyResult = R::EOS_NotFound;
    FakeEos::Offer noId = good;
    noId.id.reset();
    FakeEos::Offer noPrice = good;
    noPrice.id = "offerNoPrice";
    noPrice.priceResult = R::EOS_InvalidParameters;
    FakeEos::Offer hugeDecimals = good;
    hugeDecimals.id = "offerHuge";
    // One more than FormatPrice() can handle, so this offer has no price to show.
    hugeDecimals.decimals = 20;
    FakeEos::Offer last = good;
    last.id = "offerZ";
    // An offer that cannot be bought is still listed and merely marked as unavailable.
    last.available = false;
    last.currentPrice = last.originalPrice = 100;
    // The order matters: the log lines checked below name the offers by their position, 1 to 4
    // being the omitted ones. The last offer is a good one, to show that reading goes on after a
    // bad one.
    eos->offers = {good, badCopy, noId, noPrice, hugeDecimals, last};
    Epic* epic = SignedIn();
    CapturingLogDestination log;
    epic->GetCatalogue(OnCatalogue);
    ASSERT_EQ(g_answers.catalogues.size(), 1u);
    EXPECT_EQ(g_answers.catalogueErrors[0], "");
    const StoreCatalogue& c = g_answers.catalogues[0];
    // Two of the six remain, in the SDK's order.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(WideToUTF8(c[0].title), "Coins \xC3\xA9");
    EXPECT_EQ(WideToUTF8(c[0].sku), "offerA");
    EXPECT_EQ(WideToUTF8(c[0].price), "4.99");
    EXPECT_EQ(WideToUTF8(c[0].originalPrice), "9.99");
    EXPECT_EQ(WideToUTF8(c[0].currencyString), "EUR");
    EXPECT_EQ(WideToUTF8(c[0].description), "A pile");
    EXPECT_EQ(c[0].term, 0);
    EXPECT_FALSE(c[0].unavailable);
    EXPECT_EQ(WideToUTF8(c[1].sku), "offerZ");
    EXPECT_EQ(WideToUTF8(c[1].price), "1");
    EXPECT_TRUE(c[1].unavailable);
    const char* kSkipped[] = {
        "Epic: Catalogue offer 1 was not valid for reason 18 (EOS_NotFound) - omitted from results",
        "Epic: Catalogue offer 2 doesn't have a name. I can't do anything with that - omitted from results",
        ("Epic: Catalogue offer 3 (offerNoPrice) could not retrieve a price for reason 10 (EOS_InvalidParameters) - "
         "omitted from results"),
        "Epic: Catalogue offer 4 (offerHuge) has a price with 20 decimal places - omitted from results",
    };
    // Each omission must be logged as a warning, naming the offer and the reason, or the page's
    // shorter list could not be explained.
    for (const char* line : kSkipped) {
        int level = -1;
        for (const CGLogLineRecord& r : log.Records())
            if (r.text.find(line) != std::string::npos)
                level = r.level;
        EXPECT_EQ(level, CGLOG_WARNING) << line;
    }
    for (const FakeEos::Call& call : eos->Calls()) {
        if (call.name == "EOS_Ecom_QueryOffers") {
            EXPECT_EQ(call.apiVersion, 1);
            EXPECT_EQ(call.detail, "namespace=a9d2e4f60b7c31858e2d9f04c6b1a327");
        }
        if (call.name == "EOS_Ecom_CopyOfferByIndex") {
            EXPECT_EQ(call.apiVersion, 2);
        }
    }
    // Omitted offers have to be released as well, not just those that reach the catalogue.
    EXPECT_EQ(eos->OutstandingCopies(), 0u);

    // A failed query answers with the empty catalogue.
    eos->offersResult = {R::EOS_NoConnection};
    epic->GetCatalogue(OnCatalogue);
    EXPECT_TRUE(g_answers.catalogues[1].empty());
    EXPECT_EQ(g_answers.catalogueErrors[1], "Could not retrieve Epic store catalogue");
    EXPECT_TRUE(log.Contains("Epic: Could not retrieve store catalogue with code 1 (EOS_NoConnection)"));
}

TEST_F(EpicTest, CheckoutResults)
{
    struct Case {
        FakeEos::Result result;
        std::optional<std::string> transaction;
        int32_t status;
        const char* detail;
    };
    const Case kCases[] = {
        {{}, "TX-1", kPurchased, "{ \"transactionId\":\"TX-1\" }"},
        {{}, "T\"x\\", kPurchased, "{ \"transactionId\":\"T\\u0022x\\u005c\" }"},
        {{}, std::nullopt, kPurchased, "{ \"transactionId\":\"\" }"},
        {{R::EOS_Canceled}, std::nullopt, kPurchaseAbandoned, "Epic: Purchase call failed."},
        {{R::EOS_NoConnection, 2}, "TX-2", kPurchaseFailed, "Epic: Purchase call failed."},
    };
    Epic* epic = SignedIn();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.detail);
        g_answers = {};
        eos->checkoutResult = c.result;
        eos->transactionId = c.transaction;
        epic->Purchase(PageValue(u"ref1"), PageValue(u"offerA"), OnPurchase);
        // Outlasts the longest delay in the table, two frames. An unfinished checkout would also
        // block the next case, since all of them share one Epic.
        Frames(3);
        ASSERT_EQ(g_answers.purchases.size(), 1u);
        const auto& p = g_answers.purchases[0];
        EXPECT_EQ(p.reference, "ref1");
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.detail, c.detail);
        EXPECT_EQ(p.sku, "offerA");
        if (c.status == kPurchased) {
            EXPECT_TRUE(IsValidJsonForTest(p.detail));
        }
    }
    const auto calls = eos->Calls();
    // The last recorded call belongs to the table's final case.
    EXPECT_EQ(calls.back().name, "EOS_Ecom_Checkout");
    EXPECT_EQ(calls.back().apiVersion, 1);
    EXPECT_EQ(calls.back().detail, "entries=1 namespace=(null) offer=offerA/1");
}

TEST_F(EpicTest, OneCheckoutAtATime)
{
    // The delay keeps the first checkout open while the other four calls are made.
    eos->checkoutResult = {R::EOS_Success, 2};
    Epic* epic = SignedIn();
    epic->Purchase(PageValue(u"first"), PageValue(u"skuA"), OnPurchase);
    epic->Purchase(PageValue(u"second"), PageValue(u"skuB"), OnPurchase);
    // The missing reference is reported even though a checkout is in progress, so the arguments
    // are checked before the busy state.
    epic->Purchase(PageValue(u""), PageValue(u"skuC"), OnPurchase);
    epic->Purchase(PageValue(u"fourth"), PageValue(u""), OnPurchase);
    // There is no callback to answer through, so this call must pass without a trace: three
    // answers from four refused calls.
    epic->Purchase(PageValue(u"fifth"), PageValue(u"skuE"), nullptr);
    ASSERT_EQ(g_answers.purchases.size(), 3u);
    EXPECT_EQ(g_answers.purchases[0].reference, "second");
    EXPECT_EQ(g_answers.purchases[0].status, kPurchaseFailed);
    EXPECT_EQ(g_answers.purchases[0].detail, "Epic: Purchase call made while there's still one in progress.");
    EXPECT_EQ(g_answers.purchases[1].detail, "Epic: No request reference/sku provided to purchase call");
    EXPECT_EQ(g_answers.purchases[2].sku, "");
    // The refused calls must not have disturbed the open checkout, which still answers with its
    // own reference and sku.
    Frames(3);
    ASSERT_EQ(g_answers.purchases.size(), 4u);
    EXPECT_EQ(g_answers.purchases[3].reference, "first");
    EXPECT_EQ(g_answers.purchases[3].sku, "skuA");
    EXPECT_EQ(g_answers.purchases[3].status, kPurchased);
    EXPECT_EQ(eos->Count("EOS_Ecom_Checkout"), 1);
}

TEST_F(EpicTest, PurchaseRefusedAtOnceWhenNotSignedIn)
{
    for (int state : {1, 2, 3, 5}) {
        SCOPED_TRACE(state);
        Restart();
        Epic* epic = SignedIn();
        epic->ForceStateForTest(state);
        g_answers = {};
        epic->Purchase(PageValue(u"ref"), PageValue(u"sku"), OnPurchase);
        // Lets any delayed answer come out, so that the single answer counted below is really the
        // only one.
        Frames(2);
        ASSERT_EQ(g_answers.purchases.size(), 1u);
        EXPECT_EQ(g_answers.purchases[0].status, kPurchaseFailed);
        EXPECT_EQ(g_answers.purchases[0].reference, "ref");
        EXPECT_EQ(eos->Count("EOS_Ecom_Checkout"), 0);
        // A refused purchase must not be left behind as pending, or it would block the next one.
        EXPECT_FALSE(epic->HasPendingPurchase());
        epic->ForceStateForTest(Epic::kShutDown);
    }
}

TEST_F(EpicTest, ACheckoutWithoutAnAnswerTimesOut)
{
    // The result is ten frames away, but the timeout goes by the clock and not by frames, so it
    // strikes first.
    eos->checkoutResult = {R::EOS_Success, 10};
    Epic* epic = SignedIn();
    CapturingLogDestination log;
    epic->Purchase(PageValue(u"ref1"), PageValue(u"skuA"), OnPurchase);
    // One millisecond short of the limit nothing may happen; the single millisecond added below
    // reaches it exactly, and that already counts as timed out.
    clock.now += Epic::kCheckoutTimeoutMs - 1;
    Frames(1);
    EXPECT_TRUE(g_answers.purchases.empty());
    clock.now += 1;
    Frames(1);
    ASSERT_EQ(g_answers.purchases.size(), 1u);
    EXPECT_EQ(g_answers.purchases[0].status, kPurchaseFailed);
    EXPECT_EQ(g_answers.purchases[0].detail, "Epic: Purchase timed out.");
    EXPECT_EQ(g_answers.purchases[0].reference, "ref1");
    EXPECT_TRUE(log.Contains("Epic: Purchase timed out."));
    EXPECT_FALSE(epic->HasPendingPurchase());
    // A new purchase may start; the first one's late result is dropped.
    eos->checkoutResult = {R::EOS_Success, 20};
    epic->Purchase(PageValue(u"ref2"), PageValue(u"skuB"), OnPurchase);
    // Two of the first checkout's ten frames have passed, so its result arrives within these
    // twelve. The second one, due after twenty, is still open, and the late result must not be
    // taken for its answer.
    Frames(12);
    EXPECT_TRUE(log.Contains("Epic: Late checkout result dropped: Transaction TX-1"));
    EXPECT_EQ(g_answers.purchases.size(), 1u);
    EXPECT_TRUE(epic->HasPendingPurchase());
    // Brings the second checkout to 22 frames. The clock has not moved since it began, so it
    // cannot time out.
    Frames(10);
    ASSERT_EQ(g_answers.purchases.size(), 2u);
    EXPECT_EQ(g_answers.purchases[1].reference, "ref2");
    EXPECT_EQ(g_answers.purchases[1].status, kPurchased);
}

TEST_F(EpicTest, NameAndCustomerInfo)
{
    Epic* epic = SignedIn();
    EXPECT_EQ(WideToUTF8(epic->GetName()), "epic");
    epic->GetCustomerInfo(PageValue(u"t"), PageValue(u"u"), OnCustomer);
    // The request is answered within the call, with an error, so that the caller is not left
    // waiting.
    EXPECT_EQ(g_answers.customerErrors, std::vector<std::string>{"EpicStoreManager: Customer info not available"});
}

TEST_F(EpicTest, PlatformLoginShutDownAfterEpicsOwnShutdown)
{
    Start();
    PlatformLogin* login = PlatformLogin::GetInstance();
    // Both accessors must hand out the same object; this is how the login requests reach Epic
    // without naming it.
    EXPECT_EQ(login, Epic::GetPlatformLogin());
    EXPECT_EQ(WideToUTF8(login->ServiceName()), "epic");
    // The scene's end deletes Epic before the application's end shuts the
    // platform login down: that must not reach the deleted object.
    Epic::Shutdown();
    PlatformLogin::Shutdown();
    EXPECT_EQ(PlatformLogin::GetInstance(), nullptr);
}

TEST_F(EpicTest, WithoutTheStoreInterfaceEveryStoreRequestIsRefusedAtOnce)
{
    // The sign-in does not depend on the store interface and must still succeed without it.
    eos->noEcomInterface = true;
    Epic* epic = SignedIn();
    CapturingLogDestination log;
    epic->GetCatalogue(OnCatalogue);
    epic->Purchase(PageValue(u"ref"), PageValue(u"sku"), OnPurchase);
    Frames(2);
    ASSERT_EQ(g_answers.catalogues.size(), 1u);
    EXPECT_TRUE(g_answers.catalogues[0].empty());
    EXPECT_EQ(g_answers.catalogueErrors[0], "Epic store functions not available");
    EXPECT_TRUE(log.Contains("No Epic Ecommerce interface a vailable"));
    ASSERT_EQ(g_answers.purchases.size(), 1u);
    EXPECT_EQ(g_answers.purchases[0].status, kPurchaseFailed);
    // Counts cannot be negative, so a sum of 0 means that neither call reached the SDK.
    EXPECT_EQ(eos->Count("EOS_Ecom_QueryOffers") + eos->Count("EOS_Ecom_Checkout"), 0);
}

TEST_F(EpicTest, ACatalogueBeyondItsCapIsCut)
{
    FakeEos::Offer offer;
    offer.currentPrice = offer.originalPrice = 100;
    // One offer more than the cap, 10001 in all, so that cutting has to leave out exactly one.
    eos->offers.assign(Epic::kMaxOffers + 1, offer);
    Epic* epic = SignedIn();
    CapturingLogDestination log;
    epic->GetCatalogue(OnCatalogue);
    ASSERT_EQ(g_answers.catalogues.size(), 1u);
    EXPECT_EQ(g_answers.catalogues[0].size(), Epic::kMaxOffers);
    // The surplus offer is not even copied from the SDK, so the cap also limits the reading and
    // not just the result.
    EXPECT_EQ(eos->Count("EOS_Ecom_CopyOfferByIndex"), static_cast<int>(Epic::kMaxOffers));
    EXPECT_TRUE(log.Contains("Epic: Catalogue has 10001 offers; only the first 10000 are read"));
}
