#pragma once
// A scriptable Epic Online Services stand-in for tests. Constructing it
// installs it behind the EOS_ calls (SetEosBackend); destroying it puts the
// product's unscripted backend back and frees what it handed out.
//
// Like the SDK, it calls back only inside EOS_Platform_Tick, from a snapshot
// of its queue: what a callback queues runs at a later tick, so a tick
// inside a callback is safe. Results are scripted per credential type (with
// "never" and a delay in ticks), per offer and per checkout; every call is
// logged with its options' ApiVersion; copies handed out are counted until
// released (a copy never released is also an ASan leak).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "web/eos/EosBackend.h"

struct EOS_EpicAccountIdDetails {
    std::string text;
    bool unterminated = false;   // ToString fills the whole buffer with no terminator
};

class FakeEos final : public EosBackend {
public:
    struct Result {
        EOS_EResult code = EOS_EResult::EOS_Success;
        int delayTicks = 0;   // extra ticks before the callback runs
        bool never = false;   // the callback never comes
    };
    struct Offer {
        EOS_EResult copyResult = EOS_EResult::EOS_Success;
        std::optional<std::string> id = "offer";
        std::string title = "Title";
        std::string description = "Description";
        std::string currency = "USD";
        EOS_EResult priceResult = EOS_EResult::EOS_Success;
        uint64_t originalPrice = 0;
        uint64_t currentPrice = 0;
        uint32_t decimals = 2;
        bool available = true;
    };
    struct Call {
        std::string name;     // the EOS_ function
        int32_t apiVersion;   // its options' version, -1 without options
        std::string detail;   // what a test checks of the options
    };

    FakeEos();
    ~FakeEos() override;

    // The script.
    EOS_EResult initializeResult = EOS_EResult::EOS_Success;
    bool platformCreateFails = false;
    bool noEcomInterface = false;   // the platform has no store interface
    std::map<EOS_ELoginCredentialType, Result> loginResults;   // absent: success at once
    EOS_EpicAccountIdDetails selectedAccount{"e1a2c3c4o5u6n7t8i9d0selected0001"};
    EOS_EpicAccountIdDetails localUser{"e1a2c3c4o5u6n7t8i9d0localuser001"};
    bool loginGivesNoAccountIds = false;
    EOS_EResult idTokenResult = EOS_EResult::EOS_Success;
    std::string idToken = "eyJhbGciOi.fake-id-token.sig";
    EOS_EResult userTokenResult = EOS_EResult::EOS_Success;
    std::optional<std::string> accessToken = "fake-access-token";
    std::optional<std::string> refreshToken = "fake-refresh-token";
    Result entitlementsResult;
    uint32_t entitlementCount = 0;
    Result offersResult;
    std::vector<Offer> offers;
    Result checkoutResult;
    std::optional<std::string> transactionId = "TX-1";

    // Events, delivered at the next tick.
    void PushLoginStatus(EOS_ELoginStatus previous, EOS_ELoginStatus current);
    void SdkLine(const std::string& category, const std::string& text, int32_t level);

    // What happened.
    std::vector<Call> Calls() const { return m_calls; }
    std::vector<std::string> CallNames() const;
    // The login calls' credential types in order, e.g. {1, 2, 6}.
    std::vector<int> LoginTypes() const;
    int Count(const std::string& name) const;
    size_t OutstandingCopies() const { return m_copies.size(); }
    int BadReleases() const { return m_badReleases; }
    int Ticks() const { return m_ticks; }
    size_t QueuedCallbacks() const { return m_queue.size(); }
    void ClearCalls() { m_calls.clear(); }

    // EosBackend
    EOS_EResult Initialize(const EOS_InitializeOptions* options) override;
    EOS_EResult Shutdown() override;
    EOS_HPlatform PlatformCreate(const EOS_Platform_Options* options) override;
    void PlatformRelease(EOS_HPlatform platform) override;
    void PlatformTick(EOS_HPlatform platform) override;
    EOS_HAuth GetAuthInterface(EOS_HPlatform platform) override;
    EOS_HEcom GetEcomInterface(EOS_HPlatform platform) override;
    EOS_EResult LoggingSetCallback(EOS_LogMessageFunc callback) override;
    EOS_EResult LoggingSetLogLevel(int32_t category, int32_t level) override;
    EOS_EResult AccountIdToString(EOS_EpicAccountId id, char* out, int32_t* inOutLength) override;
    EOS_NotificationId AddNotifyLoginStatusChanged(EOS_HAuth auth,
                                                   const EOS_Auth_AddNotifyLoginStatusChangedOptions* options,
                                                   void* clientData,
                                                   EOS_Auth_OnLoginStatusChangedCallback notification) override;
    void Login(EOS_HAuth auth, const EOS_Auth_LoginOptions* options, void* clientData,
               EOS_Auth_OnLoginCallback callback) override;
    void DeletePersistentAuth(EOS_HAuth auth, const EOS_Auth_DeletePersistentAuthOptions* options, void* clientData,
                              EOS_Auth_OnDeletePersistentAuthCallback callback) override;
    EOS_EResult CopyIdToken(EOS_HAuth auth, const EOS_Auth_CopyIdTokenOptions* options,
                            EOS_Auth_IdToken** out) override;
    void IdTokenRelease(EOS_Auth_IdToken* token) override;
    EOS_EResult CopyUserAuthToken(EOS_HAuth auth, const EOS_Auth_CopyUserAuthTokenOptions* options,
                                  EOS_EpicAccountId localUserId, EOS_Auth_Token** out) override;
    void TokenRelease(EOS_Auth_Token* token) override;
    void QueryEntitlements(EOS_HEcom ecom, const EOS_Ecom_QueryEntitlementsOptions* options, void* clientData,
                           EOS_Ecom_OnQueryEntitlementsCallback callback) override;
    uint32_t GetEntitlementsCount(EOS_HEcom ecom, const EOS_Ecom_GetEntitlementsCountOptions* options) override;
    void QueryOffers(EOS_HEcom ecom, const EOS_Ecom_QueryOffersOptions* options, void* clientData,
                     EOS_Ecom_OnQueryOffersCallback callback) override;
    uint32_t GetOfferCount(EOS_HEcom ecom, const EOS_Ecom_GetOfferCountOptions* options) override;
    EOS_EResult CopyOfferByIndex(EOS_HEcom ecom, const EOS_Ecom_CopyOfferByIndexOptions* options,
                                 EOS_Ecom_CatalogOffer** out) override;
    void OfferRelease(EOS_Ecom_CatalogOffer* offer) override;
    void Checkout(EOS_HEcom ecom, const EOS_Ecom_CheckoutOptions* options, void* clientData,
                  EOS_Ecom_OnCheckoutCallback callback) override;

private:
    struct Pending {
        int ticksLeft;
        std::function<void()> run;
    };
    void Record(std::string name, int32_t apiVersion, std::string detail = {});
    void Queue(const Result& result, std::function<void()> run);
    void Release(void* copy);

    std::vector<Call> m_calls;
    std::vector<Pending> m_queue;
    std::set<void*> m_copies;
    int m_badReleases = 0;
    int m_ticks = 0;
    bool m_platformLive = false;
    EOS_LogMessageFunc m_logCallback = nullptr;
    EOS_Auth_OnLoginStatusChangedCallback m_statusCallback = nullptr;
    void* m_statusClientData = nullptr;
    char m_platform = 0, m_auth = 0, m_ecom = 0;   // their addresses are the handles
};
