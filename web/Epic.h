#pragma once
// Epic Online Services: in the Epic mode the client signs the player in
// (exchange code from the command line, then the SDK's persistent login,
// then the account portal; or a refresh token from the page) and answers the
// page's "platformLogin" requests; and it is the store the store commands
// use (offers as the catalogue, one checkout at a time).
//
// A process-wide singleton made on first use in the Epic mode. Main thread
// only: the SDK calls back inside EOS_Platform_Tick, which Epic::Tick runs
// once per frame and Epic itself right after each request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/PlatformLogin.h"
#include "web/StoreManager.h"
#include "web/eos/EosSdk.h"

class OSATimeProvider;

// The product's identity at Epic. Settings rather than constants: the
// defaults are the shipped values, and a run (or a test) may replace them
// before Epic is first used. The client secret never reaches a log line.
struct EpicSettings {
    std::string productName = "QuorvellaArcade";
    std::string productVersion = "2.1.2986.0";
    std::string productId = "7c2e9a4f1b6d083e5a9f2c7b4d1e6a93";
    std::string sandboxId = "a9d2e4f60b7c31858e2d9f04c6b1a327";
    std::string deploymentId = "c4e81f3a6d295b07e9a2c5f18d3b6e40";
    std::string clientId = "qvArc8d1Tg8wQe2RzKv4MbN7cXa3LpHs";
    std::string clientSecret = "Wq3LmT8vRb2NcY6hKd0XpZ4sGf9jUa1eHo7iVn5yQrM";
};

class Epic final : public StoreManager, public PlatformLogin {
public:
    enum State : int32_t {
        kNotInitialised = 0,
        kInitialised = 1,
        kSigningIn = 2,
        kRejected = 3,
        kSignedIn = 4,
        kUnavailable = 5,
        kShuttingDown = 6,
        kShutDown = 7,
    };
    enum Entitlements : int32_t { kEntitlementsUnknown = 0, kSomeUnprocessed = 1, kUpToDate = 2 };

    // A checkout whose result has not come after this long is failed, so one
    // lost result does not block purchases for the rest of the run.
    static constexpr uint64_t kCheckoutTimeoutMs = 120000;
    // The catalogue is a shop's offers, a few dozen; a count beyond this is
    // a fault, and reading it all would hold that many products at once.
    static constexpr uint32_t kMaxOffers = 10000;

    // The Epic mode, decided once per run: the marker file "Epic.txt" in the
    // working folder, or "-EpicPortal" in the start-up parameters.
    static bool IsEpic();
    static bool DecideEpicMode(bool markerFileExists, const std::string& startupParams);

    static Epic* GetInstance();
    static PlatformLogin* GetPlatformLogin();
    static StoreManager* GetStoreManager();
    // Once per frame: creates Epic on the first frame in the Epic mode, ticks
    // the SDK while it is usable and ends an overdue checkout. Returns
    // whether it ticked.
    static bool Tick();
    static void Shutdown();

    // Settings and the clock for the checkout time-out (monotonic by
    // default); both before first use.
    static void Configure(const EpicSettings& settings);
    static void SetClock(OSATimeProvider* clock);
    // Deletes the instance and forgets the shut-down, the cached mode, the
    // settings and the clock (tests).
    static void ResetForTest();

    // The exchange code in the start-up parameters: after the first
    // "-AUTH_PASSWORD=", up to the next tab, blank, newline or the end.
    struct ExchangeCode {
        bool present = false;   // the parameter is there at all
        std::string code;       // empty: no value
    };
    static ExchangeCode ParseExchangeCode(const std::string& startupParams);

    // Minor units and a decimal-point count as display text; none when
    // 10^decimals does not fit 64 bits.
    static std::optional<std::u16string> FormatPrice(uint64_t amount, uint32_t decimals);
    // The product an offer makes; none (with a line naming why) for an
    // offer without an id or with a price that cannot be shown.
    static std::optional<StoreProduct> ProductFromOffer(uint32_t index, const EOS_Ecom_CatalogOffer& offer);

    // StoreManager
    std::u16string GetName() override { return u"epic"; }
    void GetCatalogue(CatalogueCallback callback) override;
    void Purchase(const PageValue& requestReference, const PageValue& sku, PurchaseCallback callback) override;
    void GetCustomerInfo(const PageValue& token, const PageValue& user, CustomerInfoCallback callback) override;

    // PlatformLogin
    bool DeleteOnShutdown() override { return false; }
    void Login(const std::u16string& request) override;

    int32_t GetState() const { return m_state; }
    bool IsLoginRequested() const { return m_loginRequested; }
    bool HasPendingPurchase() const { return !m_pendingReference.empty(); }
    // Puts the state where a test needs it, bypassing the transition rules.
    void ForceStateForTest(int32_t state) { m_state = state; }

    ~Epic() override;

private:
    using AuthMethod = void (Epic::*)();

    Epic();
    bool Init();
    void SetState(int32_t state);
    static bool Usable(int32_t state) { return state != kUnavailable && state != kShuttingDown && state != kShutDown; }
    void TickIfActive();
    void TryNextAuthMethod();
    void LoginWithExchangeCode();
    void LoginWithPersistentAuth();
    void LoginWithAccountPortal();
    void AttemptLogin(EOS_ELoginCredentialType type, const char* token, EOS_Auth_OnLoginCallback handler);
    void DeletePersistentAuth();
    void OnAuthSucceeded(const EOS_Auth_LoginCallbackInfo& info);
    void QueryEntitlements();
    void SendLoginResultIfRequested();
    std::string AccountIdToString(EOS_EpicAccountId id);
    void CheckPurchaseTimeout();
    void FinishPurchase(int32_t status, const std::u16string& detail);

    // Secrets are remembered so the SDK's own lines can be scrubbed of them.
    void RememberSecret(const std::string& secret);
    std::string Scrubbed(std::string text) const;
    static std::string NameOf(const std::string& secret);

    static void OnLoginResult(const EOS_Auth_LoginCallbackInfo* info);
    static void OnPersistentLoginResult(const EOS_Auth_LoginCallbackInfo* info);
    static Epic* ForCurrentAttempt(const EOS_Auth_LoginCallbackInfo* info);
    static void OnQueryEntitlementsResult(const EOS_Ecom_QueryEntitlementsCallbackInfo* info);
    static void OnLoginStatusChanged(const EOS_Auth_LoginStatusChangedCallbackInfo* info);
    static void OnSdkLog(const EOS_LogMessage* message);
    static void OnQueryOffersResult(const EOS_Ecom_QueryOffersCallbackInfo* info);
    static void OnCheckoutResult(const EOS_Ecom_CheckoutCallbackInfo* info);

    EOS_HPlatform m_platform = nullptr;
    EOS_HAuth m_auth = nullptr;
    EOS_HEcom m_ecom = nullptr;
    int32_t m_methodIndex = 0;
    static constexpr int32_t kRefreshTokenMethodIndex = 5;
    int32_t m_state = kNotInitialised;
    int32_t m_entitlementStatus = kEntitlementsUnknown;
    bool m_loginRequested = false;
    EOS_EpicAccountId m_selectedAccountId = nullptr;
    EOS_EpicAccountId m_localUserId = nullptr;
    CatalogueCallback m_catalogueCallback = nullptr;
    PurchaseCallback m_purchaseCallback = nullptr;
    std::string m_idToken;
    std::string m_exchangeCode;
    std::string m_accessToken;
    std::string m_refreshToken;
    std::u16string m_pendingReference;
    std::string m_pendingSku;
    uint64_t m_pendingSince = 0;
    // Each login attempt and checkout carries its number as client data, so
    // a result that arrives after a newer one started is recognised and
    // dropped.
    uintptr_t m_loginAttempt = 0;
    uintptr_t m_checkout = 0;
    std::vector<std::string> m_secrets;
};
