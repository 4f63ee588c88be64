/*
 * Declares a C-style interface where options go in by const pointer and answers come back as a
 * return value, through an out pointer, or later through a callback. The path is to initialise,
 * create a platform, take its auth and store handles, then tick the platform so that callbacks can
 * run. Sign-in yields the account id that the store structs carry as LocalUserId. For offers, the
 * query comes first, then the count, then a copy by index. What a Copy call hands out goes back
 * through the Release function for its type.
 */
#pragma once
// Our own narrow declaration of the Epic Online Services calls the client
// makes: only the calls, handles, enums, option structs and option fields the
// Epic sign-in and store use. The names follow the vendor's C interface so the
// code reads like its documentation; no binary compatibility with the vendor's
// library is claimed (field order, sizes and enum values are ours, except the
// result code 17, "cancelled", that the store relies on).
//
// Behind these calls sits an EosBackend (web/eos/EosBackend.h): the product
// links the unscripted one, which has no SDK on this platform (initialisation
// fails, every request is refused); tests install a scriptable stand-in.
// Main thread only; callbacks run only inside EOS_Platform_Tick.
#include <cstdint>

using EOS_Bool = int32_t;
// EOS_Bool is a 32-bit integer, so it can hold more than these two values. Test a flag against
// EOS_FALSE: a value of 2 is true in a condition but does not equal EOS_TRUE.
constexpr EOS_Bool EOS_TRUE = 1;
constexpr EOS_Bool EOS_FALSE = 0;

// These structs are only named, not defined, in this header, so client code can hold and compare
// the pointers but not look inside them. Giving each handle its own type lets the compiler reject
// an auth handle passed where a store handle belongs.
struct EOS_PlatformHandle;
struct EOS_AuthHandle;
struct EOS_EcomHandle;
struct EOS_EpicAccountIdDetails;
using EOS_HPlatform = EOS_PlatformHandle*;
using EOS_HAuth = EOS_AuthHandle*;
using EOS_HEcom = EOS_EcomHandle*;
using EOS_EpicAccountId = EOS_EpicAccountIdDetails*;
using EOS_NotificationId = uint64_t;

// Each value is written out, so adding an enumerator in the middle does not renumber those after
// it.
enum class EOS_EResult : int32_t {
    // Being zero, this is also what a zeroed result reads as; a failure has to be set explicitly.
    EOS_Success = 0,
    EOS_NoConnection = 1,
    EOS_InvalidCredentials = 2,
    EOS_InvalidUser = 3,
    EOS_InvalidAuth = 4,
    EOS_AccessDenied = 5,
    EOS_InvalidParameters = 10,
    EOS_NotConfigured = 14,
    EOS_Canceled = 17,   // the store reads a cancelled checkout as "abandoned"
    EOS_NotFound = 18,
    EOS_UnexpectedError = 0x7FFFFFFF,
};
const char* EOS_EResult_ToString(EOS_EResult result);

enum class EOS_ELoginCredentialType : int32_t {
    EOS_LCT_ExchangeCode = 1,
    EOS_LCT_PersistentAuth = 2,
    EOS_LCT_RefreshToken = 5,
    EOS_LCT_AccountPortal = 6,
};
enum class EOS_ELoginStatus : int32_t {
    EOS_LS_NotLoggedIn = 0,
    EOS_LS_UsingLocalProfile = 1,
    EOS_LS_LoggedIn = 2,
};

// --- SDK and platform ---
struct EOS_InitializeOptions {
    // Stays 0 until the caller sets it, as does the ApiVersion of the other structs below.
    int32_t ApiVersion = 0;
    void* AllocateMemoryFunction = nullptr;
    void* ReallocateMemoryFunction = nullptr;
    void* ReleaseMemoryFunction = nullptr;
    const char* ProductName = nullptr;
    const char* ProductVersion = nullptr;
    void* Reserved = nullptr;
    void* SystemInitializeOptions = nullptr;
    void* OverrideThreadAffinity = nullptr;
};
EOS_EResult EOS_Initialize(const EOS_InitializeOptions* options);
EOS_EResult EOS_Shutdown();

struct EOS_Platform_ClientCredentials {
    const char* ClientId = nullptr;
    const char* ClientSecret = nullptr;
};
// Many members share the type const char*, so the compiler cannot notice ProductId and SandboxId
// being swapped in a positional initialiser. Assign them by name, and keep the member order stable
// if any caller relies on position.
struct EOS_Platform_Options {
    int32_t ApiVersion = 0;
    void* Reserved = nullptr;
    const char* ProductId = nullptr;
    const char* SandboxId = nullptr;
    EOS_Platform_ClientCredentials ClientCredentials;
    EOS_Bool bIsServer = EOS_FALSE;
    const char* EncryptionKey = nullptr;
    const char* OverrideCountryCode = nullptr;
    const char* OverrideLocaleCode = nullptr;
    const char* DeploymentId = nullptr;
    uint64_t Flags = 0;
    const char* CacheDirectory = nullptr;
    uint32_t TickBudgetInMilliseconds = 0;
    const void* RTCOptions = nullptr;
    void* IntegratedPlatformOptionsContainerHandle = nullptr;
};
// Failure shows only as a null handle; there is no result code to explain it. Check the handle
// before asking for the auth or store interface.
EOS_HPlatform EOS_Platform_Create(const EOS_Platform_Options* options);
void EOS_Platform_Release(EOS_HPlatform platform);
// Must keep being called while a request is pending: a loop that stops ticking after
// EOS_Auth_Login or EOS_Ecom_Checkout will not see the completion callback.
void EOS_Platform_Tick(EOS_HPlatform platform);
// The interface handles have no release function of their own. They belong to the platform, so do
// not use them after EOS_Platform_Release.
EOS_HAuth EOS_Platform_GetAuthInterface(EOS_HPlatform platform);
EOS_HEcom EOS_Platform_GetEcomInterface(EOS_HPlatform platform);

// --- Logging ---
constexpr int32_t EOS_LC_ALL_CATEGORIES = 0x7fffffff;
struct EOS_LogMessage {
    const char* Category = nullptr;
    const char* Message = nullptr;
    int32_t Level = 0;
};
using EOS_LogMessageFunc = void (*)(const EOS_LogMessage* message);
// Unlike the other callbacks, this one carries no clientData, so a log function has to reach its
// state through a global or static object.
EOS_EResult EOS_Logging_SetCallback(EOS_LogMessageFunc callback);
EOS_EResult EOS_Logging_SetLogLevel(int32_t category, int32_t level);

// --- Account ids ---
// The text form of an account id is at most 32 characters and its terminator.
constexpr int32_t EOS_EPICACCOUNTID_MAX_LENGTH = 32;
// A buffer that fits any id needs EOS_EPICACCOUNTID_MAX_LENGTH + 1 = 33 chars. Set
// *inOutBufferLength to the buffer's capacity before the call.
EOS_EResult EOS_EpicAccountId_ToString(EOS_EpicAccountId accountId, char* outBuffer, int32_t* inOutBufferLength);

// --- Auth ---
struct EOS_Auth_AddNotifyLoginStatusChangedOptions {
    int32_t ApiVersion = 0;
};
// Carries both ends of a change, so a handler can tell a sign-out (PrevStatus 2, CurrentStatus 0)
// from a sign-in (0 to 2) without remembering the last status.
struct EOS_Auth_LoginStatusChangedCallbackInfo {
    void* ClientData = nullptr;
    EOS_EpicAccountId LocalUserId = nullptr;
    EOS_ELoginStatus PrevStatus = EOS_ELoginStatus::EOS_LS_NotLoggedIn;
    EOS_ELoginStatus CurrentStatus = EOS_ELoginStatus::EOS_LS_NotLoggedIn;
};
using EOS_Auth_OnLoginStatusChangedCallback = void (*)(const EOS_Auth_LoginStatusChangedCallbackInfo* data);
// This callback can run many times for one registration, unlike a completion callback. Do not free
// clientData inside it; keep the object alive for as long as the platform may still be ticked.
EOS_NotificationId EOS_Auth_AddNotifyLoginStatusChanged(EOS_HAuth auth,
                                                        const EOS_Auth_AddNotifyLoginStatusChangedOptions* options,
                                                        void* clientData,
                                                        EOS_Auth_OnLoginStatusChangedCallback notification);

struct EOS_Auth_Credentials {
    int32_t ApiVersion = 0;
    const char* Id = nullptr;
    const char* Token = nullptr;
    // Defaults to the exchange code, so a sign-in by persistent auth, refresh token or account
    // portal must set Type as well as its own fields.
    EOS_ELoginCredentialType Type = EOS_ELoginCredentialType::EOS_LCT_ExchangeCode;
    void* SystemAuthCredentialsOptions = nullptr;
    int32_t ExternalType = 0;
};
// A single bit in the 64-bit ScopeFlags mask, so scopes combine with bitwise or.
constexpr uint64_t EOS_AS_BasicProfile = 0x1;
struct EOS_Auth_LoginOptions {
    int32_t ApiVersion = 0;
    const EOS_Auth_Credentials* Credentials = nullptr;
    uint64_t ScopeFlags = 0;
};
// ResultCode starts as success in this and the other callback structs, so whoever fills one must
// set it on failure. Readers should check it before using the account ids.
struct EOS_Auth_LoginCallbackInfo {
    EOS_EResult ResultCode = EOS_EResult::EOS_Success;
    void* ClientData = nullptr;
    EOS_EpicAccountId LocalUserId = nullptr;
    EOS_EpicAccountId SelectedAccountId = nullptr;
};
using EOS_Auth_OnLoginCallback = void (*)(const EOS_Auth_LoginCallbackInfo* data);
// Returns nothing, so the outcome is known only from the callback. That callback is a plain
// function pointer without captures; the caller's object travels through clientData and returns as
// ClientData.
void EOS_Auth_Login(EOS_HAuth auth, const EOS_Auth_LoginOptions* options, void* clientData,
                    EOS_Auth_OnLoginCallback completionDelegate);

struct EOS_Auth_DeletePersistentAuthOptions {
    int32_t ApiVersion = 0;
    const char* RefreshToken = nullptr;
};
struct EOS_Auth_DeletePersistentAuthCallbackInfo {
    EOS_EResult ResultCode = EOS_EResult::EOS_Success;
    void* ClientData = nullptr;
};
using EOS_Auth_OnDeletePersistentAuthCallback = void (*)(const EOS_Auth_DeletePersistentAuthCallbackInfo* data);
void EOS_Auth_DeletePersistentAuth(EOS_HAuth auth, const EOS_Auth_DeletePersistentAuthOptions* options,
                                   void* clientData, EOS_Auth_OnDeletePersistentAuthCallback completionDelegate);

struct EOS_Auth_CopyIdTokenOptions {
    int32_t ApiVersion = 0;
    EOS_EpicAccountId AccountId = nullptr;
};
struct EOS_Auth_IdToken {
    int32_t ApiVersion = 0;
    EOS_EpicAccountId AccountId = nullptr;
    // Belongs to the token struct, so copy the text before EOS_Auth_IdToken_Release if it is
    // needed for longer.
    const char* JsonWebToken = nullptr;
};
EOS_EResult EOS_Auth_CopyIdToken(EOS_HAuth auth, const EOS_Auth_CopyIdTokenOptions* options,
                                 EOS_Auth_IdToken** outIdToken);
void EOS_Auth_IdToken_Release(EOS_Auth_IdToken* idToken);

struct EOS_Auth_CopyUserAuthTokenOptions {
    int32_t ApiVersion = 0;
};
struct EOS_Auth_Token {
    int32_t ApiVersion = 0;
    const char* AccessToken = nullptr;
    const char* RefreshToken = nullptr;
};
EOS_EResult EOS_Auth_CopyUserAuthToken(EOS_HAuth auth, const EOS_Auth_CopyUserAuthTokenOptions* options,
                                       EOS_EpicAccountId localUserId, EOS_Auth_Token** outUserAuthToken);
void EOS_Auth_Token_Release(EOS_Auth_Token* authToken);

// --- Ecom ---
struct EOS_Ecom_QueryEntitlementsOptions {
    int32_t ApiVersion = 0;
    EOS_EpicAccountId LocalUserId = nullptr;
    // An array of EntitlementNameCount strings; pointer and count must be set together, because
    // nothing else marks the array's end.
    const char* const* EntitlementNames = nullptr;
    uint32_t EntitlementNameCount = 0;
    EOS_Bool bIncludeRedeemed = EOS_FALSE;
};
struct EOS_Ecom_QueryEntitlementsCallbackInfo {
    EOS_EResult ResultCode = EOS_EResult::EOS_Success;
    void* ClientData = nullptr;
    EOS_EpicAccountId LocalUserId = nullptr;
};
using EOS_Ecom_OnQueryEntitlementsCallback = void (*)(const EOS_Ecom_QueryEntitlementsCallbackInfo* data);
void EOS_Ecom_QueryEntitlements(EOS_HEcom ecom, const EOS_Ecom_QueryEntitlementsOptions* options, void* clientData,
                                EOS_Ecom_OnQueryEntitlementsCallback completionDelegate);

struct EOS_Ecom_GetEntitlementsCountOptions {
    int32_t ApiVersion = 0;
    EOS_EpicAccountId LocalUserId = nullptr;
};
// Reports what an earlier query fetched, so call it after the EOS_Ecom_QueryEntitlements callback
// has reported success.
uint32_t EOS_Ecom_GetEntitlementsCount(EOS_HEcom ecom, const EOS_Ecom_GetEntitlementsCountOptions* options);

struct EOS_Ecom_QueryOffersOptions {
    int32_t ApiVersion = 0;
    EOS_EpicAccountId LocalUserId = nullptr;
    const char* OverrideCatalogNamespace = nullptr;
};
struct EOS_Ecom_QueryOffersCallbackInfo {
    EOS_EResult ResultCode = EOS_EResult::EOS_Success;
    void* ClientData = nullptr;
    EOS_EpicAccountId LocalUserId = nullptr;
};
using EOS_Ecom_OnQueryOffersCallback = void (*)(const EOS_Ecom_QueryOffersCallbackInfo* data);
void EOS_Ecom_QueryOffers(EOS_HEcom ecom, const EOS_Ecom_QueryOffersOptions* options, void* clientData,
                          EOS_Ecom_OnQueryOffersCallback completionDelegate);

struct EOS_Ecom_GetOfferCountOptions {
    int32_t ApiVersion = 0;
    EOS_EpicAccountId LocalUserId = nullptr;
};
uint32_t EOS_Ecom_GetOfferCount(EOS_HEcom ecom, const EOS_Ecom_GetOfferCountOptions* options);

struct EOS_Ecom_CopyOfferByIndexOptions {
    int32_t ApiVersion = 0;
    EOS_EpicAccountId LocalUserId = nullptr;
    // Zero-based: with an EOS_Ecom_GetOfferCount of 3, the valid indexes are 0, 1 and 2.
    uint32_t OfferIndex = 0;
};
struct EOS_Ecom_CatalogOffer {
    int32_t ApiVersion = 0;
    const char* Id = nullptr;
    const char* TitleText = nullptr;
    const char* DescriptionText = nullptr;
    const char* CurrencyCode = nullptr;
    // Separate from the result of the copy itself: an offer can be copied while its price is
    // unavailable, so check this before showing either price.
    EOS_EResult PriceResult = EOS_EResult::EOS_Success;
    uint64_t OriginalPrice64 = 0;
    uint64_t CurrentPrice64 = 0;
    // Prices are integers in the currency's smallest unit, and this says how many digits follow
    // the point: CurrentPrice64 of 1999 with DecimalPoint 2 reads as 19.99.
    uint32_t DecimalPoint = 0;
    EOS_Bool bAvailableForPurchase = EOS_FALSE;
};
EOS_EResult EOS_Ecom_CopyOfferByIndex(EOS_HEcom ecom, const EOS_Ecom_CopyOfferByIndexOptions* options,
                                      EOS_Ecom_CatalogOffer** outOffer);
void EOS_Ecom_CatalogOffer_Release(EOS_Ecom_CatalogOffer* offer);

struct EOS_Ecom_CheckoutEntry {
    int32_t ApiVersion = 0;
    const char* OfferId = nullptr;
};
struct EOS_Ecom_CheckoutOptions {
    int32_t ApiVersion = 0;
    EOS_EpicAccountId LocalUserId = nullptr;
    const char* OverrideCatalogNamespace = nullptr;
    uint32_t EntryCount = 0;
    // Points to EntryCount consecutive entries, each naming one offer by the Id found in
    // EOS_Ecom_CatalogOffer.
    const EOS_Ecom_CheckoutEntry* Entries = nullptr;
};
struct EOS_Ecom_CheckoutCallbackInfo {
    EOS_EResult ResultCode = EOS_EResult::EOS_Success;
    void* ClientData = nullptr;
    EOS_EpicAccountId LocalUserId = nullptr;
    // Of use only when ResultCode is success; it stays null by default, so test it before treating
    // it as a string.
    const char* TransactionId = nullptr;
};
using EOS_Ecom_OnCheckoutCallback = void (*)(const EOS_Ecom_CheckoutCallbackInfo* data);
void EOS_Ecom_Checkout(EOS_HEcom ecom, const EOS_Ecom_CheckoutOptions* options, void* clientData,
                       EOS_Ecom_OnCheckoutCallback completionDelegate);
