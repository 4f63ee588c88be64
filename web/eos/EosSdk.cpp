// The EOS_ calls forward to the installed backend (web/eos/EosBackend.h).
#include "web/eos/EosSdk.h"

#include "web/eos/EosBackend.h"

namespace {

// Not owned: the pointer is stored here and never deleted. It is constant-initialised to null
// before any dynamic initialisation runs, so an EOS_ call made that early still finds a backend
// through Backend().
EosBackend* g_backend = nullptr;

// Decides afresh at each call, so a swap through SetEosBackend takes effect on the very next EOS_
// call. Null is a valid state, not an error: it selects the unscripted backend, which is why the
// forwarders below can use the result without a check.
EosBackend& Backend() { return g_backend ? *g_backend : UnscriptedEosBackend(); }

}  // namespace

// Replaces the previous backend without shutting it down or carrying anything across. Handles are
// bare pointers with no record of the backend that issued them, so release them before a swap. The
// installed object must stay alive until it is replaced; passing null brings back the unscripted
// backend.
void SetEosBackend(EosBackend* backend) { g_backend = backend; }

// Returns the raw pointer, so null means the fallback is in use. A caller can save this value and
// hand it back to SetEosBackend later, which restores either state exactly.
EosBackend* InstalledEosBackend() { return g_backend; }

const char* EOS_EResult_ToString(EOS_EResult result)
{
    // There is no default label, so a compiler that checks enum switches can warn when a new
    // EOS_EResult enumerator has no case here.
    switch (result) {
    case EOS_EResult::EOS_Success: return "EOS_Success";
    case EOS_EResult::EOS_NoConnection: return "EOS_NoConnection";
    case EOS_EResult::EOS_InvalidCredentials: return "EOS_InvalidCredentials";
    case EOS_EResult::EOS_InvalidUser: return "EOS_InvalidUser";
    case EOS_EResult::EOS_InvalidAuth: return "EOS_InvalidAuth";
    case EOS_EResult::EOS_AccessDenied: return "EOS_AccessDenied";
    case EOS_EResult::EOS_InvalidParameters: return "EOS_InvalidParameters";
    case EOS_EResult::EOS_NotConfigured: return "EOS_NotConfigured";
    case EOS_EResult::EOS_Canceled: return "EOS_Canceled";
    case EOS_EResult::EOS_NotFound: return "EOS_NotFound";
    case EOS_EResult::EOS_UnexpectedError: return "EOS_UnexpectedError";
    }
    // Reached by a value that has no enumerator, such as 7 cast from an integer. Every path
    // returns a string literal, so the caller must not free the result and may keep the pointer.
    return "EOS_UnknownResult";
}

// The forwarders add no checks of their own: null options, handles and callbacks reach the backend
// unchanged, and its result comes back as it stands.
EOS_EResult EOS_Initialize(const EOS_InitializeOptions* options) { return Backend().Initialize(options); }
EOS_EResult EOS_Shutdown() { return Backend().Shutdown(); }
EOS_HPlatform EOS_Platform_Create(const EOS_Platform_Options* options) { return Backend().PlatformCreate(options); }
void EOS_Platform_Release(EOS_HPlatform platform) { Backend().PlatformRelease(platform); }
void EOS_Platform_Tick(EOS_HPlatform platform) { Backend().PlatformTick(platform); }
EOS_HAuth EOS_Platform_GetAuthInterface(EOS_HPlatform platform) { return Backend().GetAuthInterface(platform); }
EOS_HEcom EOS_Platform_GetEcomInterface(EOS_HPlatform platform) { return Backend().GetEcomInterface(platform); }
EOS_EResult EOS_Logging_SetCallback(EOS_LogMessageFunc callback) { return Backend().LoggingSetCallback(callback); }
EOS_EResult EOS_Logging_SetLogLevel(int32_t category, int32_t level)
{
    return Backend().LoggingSetLogLevel(category, level);
}
EOS_EResult EOS_EpicAccountId_ToString(EOS_EpicAccountId accountId, char* outBuffer, int32_t* inOutBufferLength)
{
    // The length travels as a pointer, not a value, so the backend can read the capacity and also
    // write through it.
    return Backend().AccountIdToString(accountId, outBuffer, inOutBufferLength);
}
EOS_NotificationId EOS_Auth_AddNotifyLoginStatusChanged(EOS_HAuth auth,
                                                        const EOS_Auth_AddNotifyLoginStatusChangedOptions* options,
                                                        void* clientData,
                                                        EOS_Auth_OnLoginStatusChangedCallback notification)
{
    return Backend().AddNotifyLoginStatusChanged(auth, options, clientData, notification);
}
void EOS_Auth_Login(EOS_HAuth auth, const EOS_Auth_LoginOptions* options, void* clientData,
                    EOS_Auth_OnLoginCallback completionDelegate)
{
    Backend().Login(auth, options, clientData, completionDelegate);
}
void EOS_Auth_DeletePersistentAuth(EOS_HAuth auth, const EOS_Auth_DeletePersistentAuthOptions* options,
                                   void* clientData, EOS_Auth_OnDeletePersistentAuthCallback completionDelegate)
{
    Backend().DeletePersistentAuth(auth, options, clientData, completionDelegate);
}
EOS_EResult EOS_Auth_CopyIdToken(EOS_HAuth auth, const EOS_Auth_CopyIdTokenOptions* options,
                                 EOS_Auth_IdToken** outIdToken)
{
    return Backend().CopyIdToken(auth, options, outIdToken);
}
void EOS_Auth_IdToken_Release(EOS_Auth_IdToken* idToken) { Backend().IdTokenRelease(idToken); }
EOS_EResult EOS_Auth_CopyUserAuthToken(EOS_HAuth auth, const EOS_Auth_CopyUserAuthTokenOptions* options,
                                       EOS_EpicAccountId localUserId, EOS_Auth_Token** outUserAuthToken)
{
    return Backend().CopyUserAuthToken(auth, options, localUserId, outUserAuthToken);
}
void EOS_Auth_Token_Release(EOS_Auth_Token* authToken) { Backend().TokenRelease(authToken); }
void EOS_Ecom_QueryEntitlements(EOS_HEcom ecom, const EOS_Ecom_QueryEntitlementsOptions* options, void* clientData,
                                EOS_Ecom_OnQueryEntitlementsCallback completionDelegate)
{
    Backend().QueryEntitlements(ecom, options, clientData, completionDelegate);
}
uint32_t EOS_Ecom_GetEntitlementsCount(EOS_HEcom ecom, const EOS_Ecom_GetEntitlementsCountOptions* options)
{
    return Backend().GetEntitlementsCount(ecom, options);
}
void EOS_Ecom_QueryOffers(EOS_HEcom ecom, const EOS_Ecom_QueryOffersOptions* options, void* clientData,
                          EOS_Ecom_OnQueryOffersCallback completionDelegate)
{
    Backend().QueryOffers(ecom, options, clientData, completionDelegate);
}
uint32_t EOS_Ecom_GetOfferCount(EOS_HEcom ecom, const EOS_Ecom_GetOfferCountOptions* options)
{
    return Backend().GetOfferCount(ecom, options);
}
EOS_EResult EOS_Ecom_CopyOfferByIndex(EOS_HEcom ecom, const EOS_Ecom_CopyOfferByIndexOptions* options,
                                      EOS_Ecom_CatalogOffer** outOffer)
{
    return Backend().CopyOfferByIndex(ecom, options, outOffer);
}
void EOS_Ecom_CatalogOffer_Release(EOS_Ecom_CatalogOffer* offer) { Backend().OfferRelease(offer); }
void EOS_Ecom_Checkout(EOS_HEcom ecom, const EOS_Ecom_CheckoutOptions* options, void* clientData,
                       EOS_Ecom_OnCheckoutCallback completionDelegate)
{
    Backend().Checkout(ecom, options, clientData, completionDelegate);
}
