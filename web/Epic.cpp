/*
 * Signs the player in through the EOS SDK, answers the page's login request and runs store queries
 * and checkouts, all on one object created on first use. Init builds the platform and starts a
 * chain of login methods; SDK callbacks, delivered while the platform is ticked, either complete
 * the sign-in or move the chain on. State changes go through SetState, which also answers a login
 * request that is waiting. Tick has to be called regularly, because it drives both the callbacks
 * and the checkout timeout. Tokens and ids met on the way are remembered so that the SDK's log
 * lines can be scrubbed of them.
 */
#include "web/Epic.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/log/CGLog.h"
#include "core/text/Hashes.h"
#include "core/text/PageValue.h"
#include "core/os/MonotonicTimeProvider.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"

namespace {

// The static SDK callbacks find the object here instead of trusting a pointer from the SDK, so one
// that fires once this is null returns without touching a deleted object.
Epic* g_instance = nullptr;
// Once set, GetInstance creates no new object; only ResetForTest clears it.
bool g_shutDown = false;
bool g_modeTested = false;
bool g_modeResult = false;

// A function-local static is built on first use, so it does not depend on the order in which
// globals are constructed. Init reads the settings once, so Configure has to come before the first
// GetInstance to affect the platform.
EpicSettings& Settings()
{
    static EpicSettings settings;
    return settings;
}

MonotonicTimeProvider g_monotonic;
OSATimeProvider* g_clock = &g_monotonic;

// The SDK's lines are kept while a secret is at least this long: shorter
// texts would match ordinary words.
constexpr size_t kMinimumSecretLength = 4;
// Old secrets are still scrubbed after they are replaced; the list is capped.
constexpr size_t kMaximumSecrets = 32;

// Packs a request number into the SDK's client data pointer. It is compared and never
// dereferenced, which lets a callback tell its own request from an older one.
void* Tag(uintptr_t number) { return reinterpret_cast<void*>(number); }

const char* LoginStatusName(EOS_ELoginStatus status)
{
    switch (status) {
    case EOS_ELoginStatus::EOS_LS_NotLoggedIn: return "EOS_LS_NotLoggedIn";
    case EOS_ELoginStatus::EOS_LS_UsingLocalProfile: return "EOS_LS_UsingLocalProfile";
    case EOS_ELoginStatus::EOS_LS_LoggedIn: return "EOS_LS_LoggedIn";
    }
    return "UNRECOGNISED";
}

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

// ---- mode and singleton ----

bool Epic::DecideEpicMode(bool markerFileExists, const std::string& startupParams)
{
    return markerFileExists || startupParams.find("-EpicPortal") != std::string::npos;
}

// The answer is worked out on the first call and kept, so a marker file added later changes
// nothing. The file is looked up relative to the working directory, and the error_code overload
// turns a file system error into false instead of an exception.
bool Epic::IsEpic()
{
    if (!g_modeTested) {
        std::error_code error;
        const bool marker = std::filesystem::exists("Epic.txt", error);
        g_modeResult = DecideEpicMode(marker, PlatformCache::GetInstance().GetStartupParams());
        g_modeTested = true;
    }
    return g_modeResult;
}

// Returns null after Shutdown. When start-up fails the object is still returned, in the
// unavailable state, so that a login request gets a failure answer.
Epic* Epic::GetInstance()
{
    if (!g_instance && !g_shutDown) {
        // Assigned before Init runs, because Init starts a login and ticks the platform: a
        // callback delivered inside that tick must already find the instance.
        g_instance = new Epic();
        g_instance->Init();
    }
    return g_instance;
}

PlatformLogin* Epic::GetPlatformLogin() { return GetInstance(); }

StoreManager* Epic::GetStoreManager() { return GetInstance(); }

// True only when the platform was really ticked. Outside Epic mode no object is created; in Epic
// mode the first call creates it and so begins the sign-in.
bool Epic::Tick()
{
    if (!IsEpic() || g_shutDown)
        return false;
    Epic* epic = GetInstance();
    if (!epic)
        return false;
    bool ticked = false;
    if (Usable(epic->m_state) && epic->m_platform) {
        // A callback run in here may shut the object down, which is why the instance is compared
        // again before the timeout check.
        EOS_Platform_Tick(epic->m_platform);
        ticked = true;
    }
    // The tick may have delivered the result; only then is it overdue.
    if (g_instance == epic)
        epic->CheckPurchaseTimeout();
    return ticked;
}

// The global is cleared before the delete, so callbacks that the SDK fires while the platform is
// being released find no instance and do nothing.
void Epic::Shutdown()
{
    g_shutDown = true;
    if (g_instance) {
        PlatformLogin* login = g_instance;
        g_instance = nullptr;
        delete login;
    }
}

void Epic::Configure(const EpicSettings& settings) { Settings() = settings; }

void Epic::SetClock(OSATimeProvider* clock) { g_clock = clock ? clock : &g_monotonic; }

// Shuts down first, then clears the flag that Shutdown has just set; in the other order
// GetInstance would stay blocked.
void Epic::ResetForTest()
{
    Shutdown();
    g_shutDown = false;
    g_modeTested = false;
    g_modeResult = false;
    Settings() = EpicSettings();
    g_clock = &g_monotonic;
}

Epic::Epic() : PlatformLogin(u"epic") {}

Epic::~Epic()
{
    // From this state SetState accepts nothing but kShutDown, so nothing that happens during the
    // teardown can bring a login state back.
    if (Usable(m_state))
        SetState(kShuttingDown);
    m_auth = nullptr;
    m_ecom = nullptr;
    // The platform has to be released before EOS_Shutdown, which ends the SDK as a whole.
    if (m_platform) {
        EOS_Platform_Release(m_platform);
        m_platform = nullptr;
    }
    EOS_Shutdown();
    // A checkout still open gets its one answer.
    if (!m_pendingReference.empty())
        FinishPurchase(kPurchaseFailed, u"Epic: Purchase call failed.");
    // Entering this state also answers a login request that is still waiting, with a failure.
    if (m_state != kShutDown)
        SetState(kShutDown);
    if (g_instance == this)
        g_instance = nullptr;
}

// ---- start-up and state ----

bool Epic::Init()
{
    // Start-up is attempted once. A later call returns true whatever the first attempt came to, so
    // callers look at m_state for the outcome.
    if (m_state != kNotInitialised)
        return true;
    SetState(kInitialised);
    const EpicSettings& settings = Settings();
    // Learned before the log callback is installed, so even the first SDK line can be scrubbed of
    // it.
    RememberSecret(settings.clientSecret);

    EOS_InitializeOptions init;
    init.ApiVersion = 4;
    init.ProductName = settings.productName.c_str();
    init.ProductVersion = settings.productVersion.c_str();
    const EOS_EResult result = EOS_Initialize(&init);
    if (result != EOS_EResult::EOS_Success) {
        SetState(kUnavailable);
        CGLog(CGLOG_ERROR, "Epic: Could not create the EOS object with error code %d (%s)", static_cast<int>(result),
              EOS_EResult_ToString(result));
        return false;
    }
    // Installed before the platform is created, so that lines about a failing creation reach the
    // log as well.
    EOS_Logging_SetCallback(&Epic::OnSdkLog);

    EOS_Platform_Options options;
    options.ApiVersion = 11;
    options.ProductId = settings.productId.c_str();
    options.SandboxId = settings.sandboxId.c_str();
    options.ClientCredentials.ClientId = settings.clientId.c_str();
    options.ClientCredentials.ClientSecret = settings.clientSecret.c_str();
    options.bIsServer = EOS_FALSE;
    options.DeploymentId = settings.deploymentId.c_str();
    options.Flags = 4;
    m_platform = EOS_Platform_Create(&options);
    if (!m_platform) {
        SetState(kUnavailable);
        CGLog(CGLOG_ERROR, "Epic: Could not create the EOS_Platform object with error code %d (%s)", 0,
              EOS_EResult_ToString(EOS_EResult::EOS_Success));
        return false;
    }
    m_auth = EOS_Platform_GetAuthInterface(m_platform);
    m_ecom = EOS_Platform_GetEcomInterface(m_platform);
    EOS_Logging_SetLogLevel(EOS_LC_ALL_CATEGORIES, 400);

    EOS_Auth_AddNotifyLoginStatusChangedOptions notify;
    notify.ApiVersion = 1;
    // The object is passed as client data, and the callback compares it with the current instance
    // before acting.
    EOS_Auth_AddNotifyLoginStatusChanged(m_auth, &notify, this, &Epic::OnLoginStatusChanged);

    CGLog(CGLOG_IMPORTANT, "Epic: SDK Initialised");
    // The sign-in starts without waiting for the page. Its outcome stays in m_state until Login
    // asks for it.
    TryNextAuthMethod();
    return true;
}

// The one gate for state changes. kShutDown is final, nothing goes back to kNotInitialised, and
// kUnavailable and kShuttingDown can only move to kShutDown; other requests are dropped silently.
// A rejected player can still become signed in, which OnLoginStatusChanged relies on.
void Epic::SetState(int32_t state)
{
    if (m_state == kShutDown || state == kNotInitialised)
        return;
    if ((m_state == kUnavailable || m_state == kShuttingDown) && state != kShutDown)
        return;
    m_state = state;
    // An accepted change may be the result the page is waiting for. Data that belongs to the
    // answer must therefore be stored before SetState is called.
    SendLoginResultIfRequested();
}

// Called right after a request so that the SDK works on it without waiting for the next frame.
// Callbacks can run inside this call, so the state, the method index and the pending purchase may
// all have changed when it returns.
void Epic::TickIfActive()
{
    if (Usable(m_state) && m_platform)
        EOS_Platform_Tick(m_platform);
}

// ---- the auth chain ----

void Epic::TryNextAuthMethod()
{
    static const AuthMethod kMethods[] = {&Epic::LoginWithExchangeCode, &Epic::LoginWithPersistentAuth,
                                          &Epic::LoginWithAccountPortal};
    // The index moves on before the method runs, because a method that cannot start calls back in
    // here. With no exchange code, 1 picks LoginWithExchangeCode, which calls again, and 2 picks
    // LoginWithPersistentAuth. Any number past 3 ends the chain.
    const int32_t n = ++m_methodIndex;
    if (n >= 1 && n <= 3) {
        (this->*kMethods[n - 1])();
        return;
    }
    // The chain is exhausted: the stored login and the exchange code are dropped before the player
    // is marked as rejected.
    DeletePersistentAuth();
    m_exchangeCode.clear();
    if (Usable(m_state))
        SetState(kRejected);
}

// No completion callback is given, so the outcome of the deletion is neither awaited nor reported.
void Epic::DeletePersistentAuth()
{
    EOS_Auth_DeletePersistentAuthOptions options;
    options.ApiVersion = 2;
    EOS_Auth_DeletePersistentAuth(m_auth, &options, nullptr, nullptr);
    TickIfActive();
}

// Tells a missing parameter from an empty one. "-AUTH_PASSWORD=abc -x" gives present with code
// "abc"; "-AUTH_PASSWORD= -x" gives present with an empty code. The value runs to the next tab,
// space or newline, or to the end of the text, and only the first occurrence is read.
Epic::ExchangeCode Epic::ParseExchangeCode(const std::string& startupParams)
{
    static const std::string kKey = "-AUTH_PASSWORD=";
    ExchangeCode out;
    const size_t at = startupParams.find(kKey);
    if (at == std::string::npos)
        return out;
    out.present = true;
    const size_t start = at + kKey.size();
    const size_t end = startupParams.find_first_of("\t \n", start);
    out.code = startupParams.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return out;
}

void Epic::LoginWithExchangeCode()
{
    CGLog(CGLOG_IMPORTANT, "Epic : Auth : Attempting exchange token auth");
    const ExchangeCode parsed = ParseExchangeCode(PlatformCache::GetInstance().GetStartupParams());
    // Both early exits move the chain on themselves: no login has been sent, so no callback will
    // do it.
    if (!parsed.present) {
        CGLog(CGLOG_ERROR, "Epic: No exchange code parameter provided for login");
        TryNextAuthMethod();
        return;
    }
    if (parsed.code.empty()) {
        CGLog(CGLOG_ERROR, "Epic: No exchange code value provided for login");
        TryNextAuthMethod();
        return;
    }
    m_exchangeCode = parsed.code;
    // Remembered before the login is sent, since the SDK may mention the code in its own lines.
    // Our line below shows just a name made from it.
    RememberSecret(m_exchangeCode);
    CGLog(CGLOG_IMPORTANT, "Epic : Auth : Attempting credentials login with exchange code '%s'",
          NameOf(m_exchangeCode).c_str());
    AttemptLogin(EOS_ELoginCredentialType::EOS_LCT_ExchangeCode, m_exchangeCode.c_str(), &Epic::OnLoginResult);
}

// No token is passed because the SDK keeps this credential itself. Its handler deletes the stored
// credential when the login fails.
void Epic::LoginWithPersistentAuth()
{
    CGLog(CGLOG_IMPORTANT, "Epic : Auth : Attempting persistent auth");
    AttemptLogin(EOS_ELoginCredentialType::EOS_LCT_PersistentAuth, nullptr, &Epic::OnPersistentLoginResult);
}

// Shares the handler of the persistent login, so a failure here clears the stored credential too.
void Epic::LoginWithAccountPortal()
{
    CGLog(CGLOG_IMPORTANT, "Epic : Auth : Attempting portal auth");
    AttemptLogin(EOS_ELoginCredentialType::EOS_LCT_AccountPortal, nullptr, &Epic::OnPersistentLoginResult);
}

// Does nothing in an unusable state, and then no callback follows either. The credentials and
// options live on the stack, which is enough because the SDK reads them during the call.
void Epic::AttemptLogin(EOS_ELoginCredentialType type, const char* token, EOS_Auth_OnLoginCallback handler)
{
    if (!Usable(m_state))
        return;
    SetState(kSigningIn);
    EOS_Auth_Credentials credentials;
    credentials.ApiVersion = 3;
    credentials.Token = token;
    credentials.Type = type;
    credentials.ExternalType = 0;
    EOS_Auth_LoginOptions options;
    options.ApiVersion = 2;
    options.Credentials = &credentials;
    options.ScopeFlags = EOS_AS_BasicProfile;
    // Each attempt gets a new number. If attempt 2 is still open when a refresh token starts
    // attempt 3, the result tagged 2 no longer matches and is dropped by ForCurrentAttempt.
    EOS_Auth_Login(m_auth, &options, Tag(++m_loginAttempt), handler);
    TickIfActive();
}

// Client data holds an attempt number here, not an object, so the object comes from the global.
// Null tells the handler to ignore the result.
Epic* Epic::ForCurrentAttempt(const EOS_Auth_LoginCallbackInfo* info)
{
    Epic* self = g_instance;
    if (!self || !info)
        return nullptr;
    if (info->ClientData != Tag(self->m_loginAttempt)) {
        // A newer attempt (a refresh token from the page) replaced this one:
        // its result must not move the chain on under the newer login.
        CGLog(CGLOG_IMPORTANT, "Epic : Auth : Result of a replaced login attempt dropped (code %d (%s))",
              static_cast<int>(info->ResultCode), EOS_EResult_ToString(info->ResultCode));
        return nullptr;
    }
    return self;
}

// Handles exchange code and refresh token logins. A failure leaves the SDK's stored credential
// alone, so the persistent login can still be tried.
void Epic::OnLoginResult(const EOS_Auth_LoginCallbackInfo* info)
{
    Epic* self = ForCurrentAttempt(info);
    if (!self)
        return;
    if (info->ResultCode != EOS_EResult::EOS_Success) {
        CGLog(CGLOG_IMPORTANT, "Epic : Auth method failed with code %d (%s)", static_cast<int>(info->ResultCode),
              EOS_EResult_ToString(info->ResultCode));
        self->TryNextAuthMethod();
        return;
    }
    self->OnAuthSucceeded(*info);
}

void Epic::OnPersistentLoginResult(const EOS_Auth_LoginCallbackInfo* info)
{
    Epic* self = ForCurrentAttempt(info);
    if (!self)
        return;
    if (info->ResultCode != EOS_EResult::EOS_Success) {
        // A credential that has just failed is removed, so it is not offered again on a later run.
        self->DeletePersistentAuth();
        CGLog(CGLOG_IMPORTANT, "Epic : Auth method failed with code %d (%s)", static_cast<int>(info->ResultCode),
              EOS_EResult_ToString(info->ResultCode));
        self->TryNextAuthMethod();
        return;
    }
    self->OnAuthSucceeded(*info);
}

// Collects everything the page's answer needs and changes the state last, because that change is
// what sends the answer.
void Epic::OnAuthSucceeded(const EOS_Auth_LoginCallbackInfo& info)
{
    CGLog(CGLOG_IMPORTANT, "Auth method suceeded!");
    m_selectedAccountId = info.SelectedAccountId;
    m_localUserId = info.LocalUserId;
    if (!m_selectedAccountId || !m_localUserId)
        CGLog(CGLOG_ERROR, "Epic: Have successfully logged in, but can't get a stringified copy of the ID");
    // The account ids' texts are secrets too: learn them before the SDK logs them.
    if (m_selectedAccountId)
        RememberSecret(AccountIdToString(m_selectedAccountId));
    if (m_localUserId && m_localUserId != m_selectedAccountId)
        RememberSecret(AccountIdToString(m_localUserId));

    EOS_Auth_CopyIdTokenOptions options;
    options.ApiVersion = 1;
    options.AccountId = m_selectedAccountId;
    EOS_Auth_IdToken* token = nullptr;
    const EOS_EResult result = EOS_Auth_CopyIdToken(m_auth, &options, &token);
    // A missing ID token is logged but does not stop the sign-in.
    if (result == EOS_EResult::EOS_Success && token) {
        m_idToken = Text(token->JsonWebToken);
        RememberSecret(m_idToken);
    } else {
        CGLog(CGLOG_ERROR, "Epic: Have successfully logged in, but can't get a copy of the ID token for reason: %d (%s)",
              static_cast<int>(result), EOS_EResult_ToString(result));
    }
    if (token)
        EOS_Auth_IdToken_Release(token);
    // Asked before the state changes: the tick inside may already deliver the entitlement result,
    // which then goes out with the login details.
    QueryEntitlements();
    if (Usable(m_state))
        SetState(kSignedIn);
}

// A name count of zero asks for all entitlements, and redeemed ones are left out, so what is
// counted later is what is still outstanding.
void Epic::QueryEntitlements()
{
    EOS_Ecom_QueryEntitlementsOptions options;
    options.ApiVersion = 2;
    options.LocalUserId = m_localUserId;
    options.EntitlementNameCount = 0;
    options.bIncludeRedeemed = EOS_FALSE;
    EOS_Ecom_QueryEntitlements(m_ecom, &options, this, &Epic::OnQueryEntitlementsResult);
    TickIfActive();
}

// The result only updates m_entitlementStatus and sends nothing to the page itself. On failure the
// status becomes unknown, and the login details then carry no entitlements field.
void Epic::OnQueryEntitlementsResult(const EOS_Ecom_QueryEntitlementsCallbackInfo* info)
{
    Epic* self = g_instance;
    if (!self || !info || info->ClientData != self)
        return;
    if (info->ResultCode != EOS_EResult::EOS_Success) {
        CGLog(CGLOG_IMPORTANT, "Epic: Could not get whether there are outstanding entitlements or not");
        self->m_entitlementStatus = kEntitlementsUnknown;
        return;
    }
    EOS_Ecom_GetEntitlementsCountOptions options;
    options.ApiVersion = 1;
    options.LocalUserId = self->m_localUserId;
    // Counts what the finished query left in the SDK's cache; no new request is made.
    const uint32_t count = EOS_Ecom_GetEntitlementsCount(self->m_ecom, &options);
    CGLog(CGLOG_IMPORTANT, "Epic: Got entitlement results: %u items outstanding", count);
    self->m_entitlementStatus = count > 0 ? kSomeUnprocessed : kUpToDate;
}

// ---- the page's login request ----

void Epic::Login(const std::u16string& request)
{
    CGLog(CGLOG_IMPORTANT, "Epic: Platform Login attempt");
    if (m_state == kNotInitialised)
        Init();
    const PageValue refreshToken = PageValue::Parameter(request, u"refreshToken");
    // A token from the page takes priority over a chain that is still running: the new attempt
    // number makes the older login's result void.
    if (!refreshToken.Empty()) {
        m_refreshToken = refreshToken.Use();
        RememberSecret(m_refreshToken);
        // Places the chain at the refresh token's index, so that a failure continues with whatever
        // follows that number.
        m_methodIndex = kRefreshTokenMethodIndex;
        CGLog(CGLOG_IMPORTANT, "Epic : Auth : Attempting refresh token auth");
        if (m_refreshToken.empty()) {
            CGLog(CGLOG_IMPORTANT, "Epic : Refresh token login can't happen because we don't have a refresh token");
            CGLog(CGLOG_IMPORTANT, "Epic : Auth method failed before we got as far as even trying");
            TryNextAuthMethod();
        } else {
            CGLog(CGLOG_IMPORTANT, "Epic : Auth : Attempting credentials login with refresh token '%s'",
                  NameOf(m_refreshToken).c_str());
            AttemptLogin(EOS_ELoginCredentialType::EOS_LCT_RefreshToken, m_refreshToken.c_str(), &Epic::OnLoginResult);
        }
    } else if (m_state == kInitialised) {
        // The chain has not begun yet, so it starts here. While a login is already under way
        // neither branch applies and the request just waits for its result.
        TryNextAuthMethod();
    } else if (m_state == kSignedIn) {
        // Already signed in: the entitlements are asked for again, so that the answer can carry a
        // newer status.
        QueryEntitlements();
    }
    // Raised after the branches above. A result that arrived during their ticks is picked up by
    // the call below; one still on its way is answered later through SetState.
    m_loginRequested = true;
    SendLoginResultIfRequested();
}

// Gives at most one answer for each request. It runs on every accepted state change, so it has to
// be harmless when nobody is waiting.
void Epic::SendLoginResultIfRequested()
{
    if (!m_loginRequested)
        return;
    switch (m_state) {
    case kSignedIn: {
        CGLog(CGLOG_IMPORTANT, "Epic: Platform Login Authenticated");
        // Cleared first, so that a failed copy sends empty tokens instead of old ones. The new
        // tokens are taken only as a pair: if either is missing, both stay empty.
        m_refreshToken.clear();
        m_accessToken.clear();
        EOS_Auth_CopyUserAuthTokenOptions options;
        options.ApiVersion = 1;
        EOS_Auth_Token* token = nullptr;
        const EOS_EResult result = EOS_Auth_CopyUserAuthToken(m_auth, &options, m_localUserId, &token);
        if (result == EOS_EResult::EOS_Success && token && token->AccessToken && token->RefreshToken) {
            m_accessToken = token->AccessToken;
            m_refreshToken = token->RefreshToken;
            RememberSecret(m_accessToken);
            RememberSecret(m_refreshToken);
        }
        if (token)
            EOS_Auth_Token_Release(token);
        const std::string userId = AccountIdToString(m_selectedAccountId);
        Details details;
        details[u"userId"] = UTF8ToWide(userId);
        details[u"detailJwt"] = UTF8ToWide(m_idToken);
        details[u"refreshToken"] = UTF8ToWide(m_refreshToken);
        details[u"accessToken"] = UTF8ToWide(m_accessToken);
        // An unknown status adds no field, so the page can tell "not known" from "up to date".
        if (m_entitlementStatus == kSomeUnprocessed)
            details[u"entitlements"] = u"someUnprocessed";
        else if (m_entitlementStatus == kUpToDate)
            details[u"entitlements"] = u"upToDate";
        CGLog(CGLOG_IMPORTANT, "Epic : short Authenticated UserId '%s', refreshToken '%s', accessToken '%s'",
              NameOf(userId).c_str(), NameOf(m_refreshToken).c_str(), NameOf(m_accessToken).c_str());
        // Lowered before the answer is sent, so that a state change caused by the page's reaction
        // cannot send it twice.
        m_loginRequested = false;
        SendLoginResult(u"success", details);
        break;
    }
    case kRejected:
    case kUnavailable:
    case kShutDown:
        CGLog(CGLOG_IMPORTANT, "Epic: Platform Login Failed");
        m_loginRequested = false;
        SendLoginResult(u"failure", {{u"reason", FailureReasonText(0)}});
        break;
    // The sign-in is still undecided or the object is shutting down: the flag stays up and a later
    // state answers.
    default:
        CGLog(CGLOG_IMPORTANT, "Epic: Platform Login undetermined as yet.");
        break;
    }
}

// Gives an empty text when the conversion fails. Callers can pass that straight to RememberSecret,
// which ignores it as too short.
std::string Epic::AccountIdToString(EOS_EpicAccountId id)
{
    char buffer[EOS_EPICACCOUNTID_MAX_LENGTH + 1] = {};
    int32_t length = sizeof buffer;
    const EOS_EResult result = EOS_EpicAccountId_ToString(id, buffer, &length);
    // Whatever the SDK wrote, the text ends inside the buffer.
    buffer[sizeof buffer - 1] = '\0';
    if (result != EOS_EResult::EOS_Success) {
        CGLog(CGLOG_ERROR, "Epic: Could not convert accountId to string because: %d (%s)", static_cast<int>(result),
              EOS_EResult_ToString(result));
        return std::string();
    }
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

void Epic::OnLoginStatusChanged(const EOS_Auth_LoginStatusChangedCallbackInfo* info)
{
    Epic* self = g_instance;
    if (!self || !info || info->ClientData != self)
        return;
    CGLog(CGLOG_IMPORTANT, "Epic: Login status change : Now: %d/'%-23s' : Was %d/'%-23s'",
          static_cast<int>(info->CurrentStatus), LoginStatusName(info->CurrentStatus),
          static_cast<int>(info->PrevStatus), LoginStatusName(info->PrevStatus));
    // A log-out while signed in is only reported, and m_state stays kSignedIn. A log-in after a
    // rejection does change the state, and so answers a request that is waiting.
    if (self->m_state == kSignedIn && info->CurrentStatus == EOS_ELoginStatus::EOS_LS_NotLoggedIn) {
        CGLog(CGLOG_WARNING, "Epic: We have been logged out, which is not something we are doing from the client. "
                             "Will need to log back in with exchangeToken");
    } else if (self->m_state == kRejected && info->CurrentStatus == EOS_ELoginStatus::EOS_LS_LoggedIn) {
        CGLog(CGLOG_ERROR, "Epic: Somehow we've been logged back in when we were rejected. This must be magic "
                           "because there's no mechanism to do this.");
        self->SetState(kSignedIn);
    }
}

// ---- the SDK's own lines ----

void Epic::RememberSecret(const std::string& secret)
{
    if (secret.size() < kMinimumSecretLength)
        return;
    // A secret already in the list keeps its place and takes no second slot.
    for (const std::string& known : m_secrets)
        if (known == secret)
            return;
    // The oldest entry sits at the front, so with 32 held, the 33rd pushes out the first one
    // learned.
    if (m_secrets.size() >= kMaximumSecrets)
        m_secrets.erase(m_secrets.begin());
    m_secrets.push_back(secret);
}

// An empty secret stays empty, so a log line shows plainly that a token was absent.
std::string Epic::NameOf(const std::string& secret)
{
    return secret.empty() ? std::string() : GeneratePronounceableName(secret.c_str());
}

// Works on its own copy of the text and sorts pointers, which leaves the order of m_secrets, and
// so the age of its entries, untouched. With "abcd" and "abcdef" both known, "abcdef" becomes one
// name instead of a name followed by "ef".
std::string Epic::Scrubbed(std::string text) const
{
    // Longest first, so a secret holding another is replaced whole.
    std::vector<const std::string*> order;
    for (const std::string& secret : m_secrets)
        order.push_back(&secret);
    std::sort(order.begin(), order.end(), [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* secret : order) {
        size_t at = text.find(*secret);
        if (at == std::string::npos)
            continue;  // most lines hold no secret: no name is made for them
        // Appended: GCC 12's -Wrestrict misreads "<" + std::string&& at -O2.
        std::string name = "<";
        name += NameOf(*secret);
        name += '>';
        // The search resumes behind the inserted name. Starting again at the same place could loop
        // forever if a name happened to contain the secret.
        for (; at != std::string::npos; at = text.find(*secret, at + name.size()))
            text.replace(at, secret->size(), name);
    }
    return text;
}

void Epic::OnSdkLog(const EOS_LogMessage* message)
{
    if (!message)
        return;
    static const std::map<int32_t, int> levels = {{0, CGLOG_NONE},          {100, CGLOG_ERROR},
                                            {200, CGLOG_WARNING},     {300, CGLOG_V_IMPORTANT},
                                            {400, CGLOG_IMPORTANT},   {500, CGLOG_INFO},
                                            {600, CGLOG_TRACE}};
    // An unknown level is not logged. It is not added to the table either, so
    // an SDK that sends many distinct levels cannot grow it.
    const auto it = levels.find(message->Level);
    // Tested before any text is copied or scrubbed, so lines that would not be written cost only a
    // lookup.
    if (it == levels.end() || it->second == CGLOG_NONE || !CGLogIsLevelEnabled(it->second))
        return;
    std::string category = Text(message->Category);
    std::string text = Text(message->Message);
    if (Epic* self = g_instance) {
        category = self->Scrubbed(std::move(category));
        text = self->Scrubbed(std::move(text));
    }
    CGLog(it->second, "Epic : %s : %s", category.c_str(), text.c_str());
}

// ---- the store ----

std::optional<std::u16string> Epic::FormatPrice(uint64_t amount, uint32_t decimals)
{
    // 10^19 is the largest power of ten a 64-bit number holds.
    if (decimals > 19)
        return std::nullopt;
    // With 2 decimals the divisor is 100: 1999 splits into 19 and 99 and gives "19.99", while 2000
    // has no fraction and gives plain "20".
    uint64_t divisor = 1;
    for (uint32_t i = 0; i < decimals; ++i)
        divisor *= 10;
    const uint64_t whole = amount / divisor;
    const uint64_t fraction = amount % divisor;
    std::string text = std::to_string(whole);
    if (fraction != 0) {
        const std::string digits = std::to_string(fraction);
        // Appended: GCC 12's -Wrestrict misreads "." + std::string&& at -O2.
        text += '.';
        // Restores the zeros that to_string drops: 1905 with 2 decimals leaves 5, which is padded
        // to "05" for "19.05". The fraction is below the divisor, so it never has more digits than
        // decimals and the subtraction cannot wrap.
        text.append(decimals - digits.size(), '0');
        text += digits;
    }
    return UTF8ToWide(text);
}

// Gives nothing for an offer that has no id, no price or a price that cannot be written out. The
// caller leaves that one out and keeps the rest of the catalogue.
std::optional<StoreProduct> Epic::ProductFromOffer(uint32_t index, const EOS_Ecom_CatalogOffer& offer)
{
    if (!offer.Id) {
        CGLog(CGLOG_WARNING,
              "Epic: Catalogue offer %u doesn't have a name. I can't do anything with that - omitted from results",
              index);
        return std::nullopt;
    }
    if (offer.PriceResult != EOS_EResult::EOS_Success) {
        CGLog(CGLOG_WARNING,
              "Epic: Catalogue offer %u (%s) could not retrieve a price for reason %d (%s) - omitted from results",
              index, offer.Id, static_cast<int>(offer.PriceResult), EOS_EResult_ToString(offer.PriceResult));
        return std::nullopt;
    }
    const auto price = FormatPrice(offer.CurrentPrice64, offer.DecimalPoint);
    const auto originalPrice = FormatPrice(offer.OriginalPrice64, offer.DecimalPoint);
    if (!price || !originalPrice) {
        CGLog(CGLOG_WARNING, "Epic: Catalogue offer %u (%s) has a price with %u decimal places - omitted from results",
              index, offer.Id, offer.DecimalPoint);
        return std::nullopt;
    }
    StoreProduct product;
    // Title, currency and description may be null and then become empty texts. The id needs no
    // such guard, as it was checked above.
    product.title = UTF8ToWide(Text(offer.TitleText));
    product.sku = UTF8ToWide(offer.Id);
    product.term = 0;
    product.price = *price;
    product.originalPrice = *originalPrice;
    product.currencyString = UTF8ToWide(Text(offer.CurrencyCode));
    product.description = UTF8ToWide(Text(offer.DescriptionText));
    // An offer that cannot be bought stays in the list and is only marked.
    product.unavailable = offer.bAvailableForPurchase == EOS_FALSE;
    return product;
}

// Refusals are answered before this returns, while a real query is answered from
// OnQueryOffersResult. Callers must cope with both.
void Epic::GetCatalogue(CatalogueCallback callback)
{
    static const StoreCatalogue kEmpty;
    if (m_state != kSignedIn) {
        CGLog(CGLOG_WARNING, "Attempt to get Epic catalogue when we're not logged in.");
        if (callback)
            callback(kEmpty, u"Not authenticated on Epic store");
        return;
    }
    if (!m_ecom) {
        CGLog(CGLOG_WARNING, "No Epic Ecommerce interface a vailable");
        if (callback)
            callback(kEmpty, u"Epic store functions not available");
        return;
    }
    // Stored before the query is sent, because the tick below may already deliver the result.
    // There is one slot, so a newer request replaces the callback of one still waiting.
    m_catalogueCallback = callback;
    EOS_Ecom_QueryOffersOptions options;
    options.ApiVersion = 1;
    options.LocalUserId = m_localUserId;
    options.OverrideCatalogNamespace = Settings().sandboxId.c_str();
    EOS_Ecom_QueryOffers(m_ecom, &options, this, &Epic::OnQueryOffersResult);
    TickIfActive();
}

void Epic::OnQueryOffersResult(const EOS_Ecom_QueryOffersCallbackInfo* info)
{
    static const StoreCatalogue kEmpty;
    Epic* self = g_instance;
    if (!self || !info || info->ClientData != self)
        return;
    if (!self->m_catalogueCallback) {
        CGLog(CGLOG_ERROR, "Have received a catalogue result with no function to send it to!");
        return;
    }
    if (info->ResultCode != EOS_EResult::EOS_Success || !self->m_ecom || !self->m_localUserId) {
        CGLog(CGLOG_ERROR, "Epic: Could not retrieve store catalogue with code %d (%s)",
              static_cast<int>(info->ResultCode), EOS_EResult_ToString(info->ResultCode));
        self->m_catalogueCallback(kEmpty, u"Could not retrieve Epic store catalogue");
        return;
    }
    EOS_Ecom_GetOfferCountOptions countOptions;
    countOptions.ApiVersion = 1;
    countOptions.LocalUserId = self->m_localUserId;
    // The offers are already in the SDK's cache after the query, so they are counted and copied
    // here without further requests.
    uint32_t count = EOS_Ecom_GetOfferCount(self->m_ecom, &countOptions);
    if (count > kMaxOffers) {
        CGLog(CGLOG_ERROR, "Epic: Catalogue has %u offers; only the first %u are read", count, kMaxOffers);
        count = kMaxOffers;
    }
    StoreCatalogue products;
    for (uint32_t index = 0; index < count; ++index) {
        EOS_Ecom_CopyOfferByIndexOptions options;
        options.ApiVersion = 2;
        options.LocalUserId = self->m_localUserId;
        options.OfferIndex = index;
        EOS_Ecom_CatalogOffer* offer = nullptr;
        const EOS_EResult result = EOS_Ecom_CopyOfferByIndex(self->m_ecom, &options, &offer);
        if (result != EOS_EResult::EOS_Success || !offer) {
            CGLog(CGLOG_WARNING, "Epic: Catalogue offer %u was not valid for reason %d (%s) - omitted from results",
                  index, static_cast<int>(result), EOS_EResult_ToString(result));
        } else if (auto product = ProductFromOffer(index, *offer)) {
            products.push_back(std::move(*product));
        }
        // The copy is ours: release it whatever became of it.
        if (offer)
            EOS_Ecom_CatalogOffer_Release(offer);
    }
    // An empty error text marks success, even when every offer was left out and the list is empty.
    self->m_catalogueCallback(products, u"");
}

void Epic::Purchase(const PageValue& reference, const PageValue& skuValue, PurchaseCallback callback)
{
    // Handed back to the page, and the offer to the store, as the page gave them.
    const std::u16string requestReference = reference.UseWide();
    const std::u16string sku = skuValue.UseWide();
    if (!callback) {
        CGLog(CGLOG_ERROR, "Epic: No function to receive confirmation of purchase");
        return;
    }
    m_purchaseCallback = callback;
    // An empty reference has to be refused here, because an empty m_pendingReference is what means
    // that no purchase is open.
    if (requestReference.empty() || sku.empty()) {
        callback(requestReference, kPurchaseFailed, u"Epic: No request reference/sku provided to purchase call", sku);
        return;
    }
    // Without a signed-in player or the store interface the SDK has nothing
    // to answer with: refuse at once rather than leave the purchase pending.
    if (m_state != kSignedIn || !m_ecom) {
        CGLog(CGLOG_WARNING, "Epic: Purchase call made while the Epic store is not available (state %d)", m_state);
        callback(requestReference, kPurchaseFailed, u"Epic: Epic store not available.", sku);
        return;
    }
    // One checkout at a time: the new request is refused and the open one keeps its reference, sku
    // and start time.
    if (!m_pendingReference.empty()) {
        callback(requestReference, kPurchaseFailed, u"Epic: Purchase call made while there's still one in progress.",
                 sku);
        return;
    }
    // The pending data is complete before the checkout is sent, since its result may arrive inside
    // the tick below and is matched against these fields.
    m_pendingReference = requestReference;
    m_pendingSku = WideToUTF8(sku);
    m_pendingSince = g_clock->GetTimeMs();
    EOS_Ecom_CheckoutEntry entry;
    entry.ApiVersion = 1;
    entry.OfferId = m_pendingSku.c_str();
    EOS_Ecom_CheckoutOptions options;
    options.ApiVersion = 1;
    options.LocalUserId = m_localUserId;
    options.EntryCount = 1;
    options.Entries = &entry;
    EOS_Ecom_Checkout(m_ecom, &options, Tag(++m_checkout), &Epic::OnCheckoutResult);
    TickIfActive();
}

// Ends the open purchase. The pending fields are emptied before the callback runs, so the callback
// may start another purchase without being refused. The explicit clear is needed because a
// moved-from string has no guaranteed content.
void Epic::FinishPurchase(int32_t status, const std::u16string& detail)
{
    const std::u16string reference = std::move(m_pendingReference);
    const std::u16string sku = UTF8ToWide(m_pendingSku);
    m_pendingReference.clear();
    m_pendingSku.clear();
    if (m_purchaseCallback)
        m_purchaseCallback(reference, status, detail, sku);
}

void Epic::CheckPurchaseTimeout()
{
    if (m_pendingReference.empty())
        return;
    // The wait is measured from the moment the checkout was sent, and reaching the limit exactly
    // already counts as timed out.
    if (g_clock->GetTimeMs() - m_pendingSince < kCheckoutTimeoutMs)
        return;
    CGLog(CGLOG_ERROR, "Epic: Purchase timed out.");
    // A result that still comes for this checkout is recognised as late.
    ++m_checkout;
    FinishPurchase(kPurchaseFailed, u"Epic: Purchase timed out.");
}

void Epic::OnCheckoutResult(const EOS_Ecom_CheckoutCallbackInfo* info)
{
    Epic* self = g_instance;
    if (!self || !info)
        return;
    const std::string transaction = Text(info->TransactionId);
    // Two kinds of stray result end here: one whose number is no longer current, as after a
    // timeout, and one for a purchase that has already been answered.
    if (info->ClientData != Tag(self->m_checkout) || self->m_pendingReference.empty()) {
        CGLog(CGLOG_WARNING, "Epic: Late checkout result dropped: Transaction %s - result %d (%s)", transaction.c_str(),
              static_cast<int>(info->ResultCode), EOS_EResult_ToString(info->ResultCode));
        return;
    }
    // The reference names a purchase: only its pronounceable name is logged.
    const std::string reference = NameOf(WideToUTF8(self->m_pendingReference));
    const std::string sku = PageValue(self->m_pendingSku).ForLog();
    if (info->ResultCode != EOS_EResult::EOS_Success) {
        CGLog(CGLOG_IMPORTANT, "Epic: Transaction failed for (%s/%s) Transaction %s - result %d (%s)", reference.c_str(),
              sku.c_str(), transaction.c_str(), static_cast<int>(info->ResultCode),
              EOS_EResult_ToString(info->ResultCode));
        // The player closing the checkout counts as abandoned, not failed, so the page can treat
        // the two differently.
        self->FinishPurchase(info->ResultCode == EOS_EResult::EOS_Canceled ? kPurchaseAbandoned : kPurchaseFailed,
                             u"Epic: Purchase call failed.");
        return;
    }
    CGLog(CGLOG_IMPORTANT, "Epic: Transaction success for (%s/%s) Transaction %s", reference.c_str(), sku.c_str(),
          transaction.c_str());
    // On success the detail is a small JSON text instead of a message: transaction T1 gives {
    // "transactionId":"T1" }. The id is escaped so that a quote in it cannot break the JSON.
    self->FinishPurchase(kPurchased,
                         u"{ \"transactionId\":\"" + JSONEscapeWide(UTF8ToWide(transaction), false) + u"\" }");
}

// There is no customer information to give for this store, so the callback gets an empty text and
// a reason at once.
void Epic::GetCustomerInfo(const PageValue&, const PageValue&, CustomerInfoCallback callback)
{
    if (callback)
        callback(u"", u"EpicStoreManager: Customer info not available");
}
