#pragma once
// What stands behind the EOS_ calls of web/eos/EosSdk.h. Linux has no Epic
// SDK, so the calls are a link-time-free seam: each EOS_ function forwards to
// the installed backend. The product installs nothing and gets the
// unscripted backend, which fails EOS_Initialize and refuses every request
// (the client then reports Epic as unavailable); tests install a scriptable
// stand-in (tests/fakes/FakeEos.h) with SetEosBackend and put the unscripted
// one back with SetEosBackend(nullptr). Main thread only.
#include "web/eos/EosSdk.h"

class EosBackend {
public:
    virtual ~EosBackend() = default;

    virtual EOS_EResult Initialize(const EOS_InitializeOptions* options) = 0;
    virtual EOS_EResult Shutdown() = 0;
    virtual EOS_HPlatform PlatformCreate(const EOS_Platform_Options* options) = 0;
    virtual void PlatformRelease(EOS_HPlatform platform) = 0;
    virtual void PlatformTick(EOS_HPlatform platform) = 0;
    virtual EOS_HAuth GetAuthInterface(EOS_HPlatform platform) = 0;
    virtual EOS_HEcom GetEcomInterface(EOS_HPlatform platform) = 0;
    virtual EOS_EResult LoggingSetCallback(EOS_LogMessageFunc callback) = 0;
    virtual EOS_EResult LoggingSetLogLevel(int32_t category, int32_t level) = 0;
    virtual EOS_EResult AccountIdToString(EOS_EpicAccountId id, char* out, int32_t* inOutLength) = 0;

    virtual EOS_NotificationId AddNotifyLoginStatusChanged(EOS_HAuth auth,
                                                           const EOS_Auth_AddNotifyLoginStatusChangedOptions* options,
                                                           void* clientData,
                                                           EOS_Auth_OnLoginStatusChangedCallback notification) = 0;
    virtual void Login(EOS_HAuth auth, const EOS_Auth_LoginOptions* options, void* clientData,
                       EOS_Auth_OnLoginCallback callback) = 0;
    virtual void DeletePersistentAuth(EOS_HAuth auth, const EOS_Auth_DeletePersistentAuthOptions* options,
                                      void* clientData, EOS_Auth_OnDeletePersistentAuthCallback callback) = 0;
    virtual EOS_EResult CopyIdToken(EOS_HAuth auth, const EOS_Auth_CopyIdTokenOptions* options,
                                    EOS_Auth_IdToken** out) = 0;
    virtual void IdTokenRelease(EOS_Auth_IdToken* token) = 0;
    virtual EOS_EResult CopyUserAuthToken(EOS_HAuth auth, const EOS_Auth_CopyUserAuthTokenOptions* options,
                                          EOS_EpicAccountId localUserId, EOS_Auth_Token** out) = 0;
    virtual void TokenRelease(EOS_Auth_Token* token) = 0;

    virtual void QueryEntitlements(EOS_HEcom ecom, const EOS_Ecom_QueryEntitlementsOptions* options,
                                   void* clientData, EOS_Ecom_OnQueryEntitlementsCallback callback) = 0;
    virtual uint32_t GetEntitlementsCount(EOS_HEcom ecom, const EOS_Ecom_GetEntitlementsCountOptions* options) = 0;
    virtual void QueryOffers(EOS_HEcom ecom, const EOS_Ecom_QueryOffersOptions* options, void* clientData,
                             EOS_Ecom_OnQueryOffersCallback callback) = 0;
    virtual uint32_t GetOfferCount(EOS_HEcom ecom, const EOS_Ecom_GetOfferCountOptions* options) = 0;
    virtual EOS_EResult CopyOfferByIndex(EOS_HEcom ecom, const EOS_Ecom_CopyOfferByIndexOptions* options,
                                         EOS_Ecom_CatalogOffer** out) = 0;
    virtual void OfferRelease(EOS_Ecom_CatalogOffer* offer) = 0;
    virtual void Checkout(EOS_HEcom ecom, const EOS_Ecom_CheckoutOptions* options, void* clientData,
                          EOS_Ecom_OnCheckoutCallback callback) = 0;
};

// Installs a backend (null: the unscripted one). The caller keeps ownership
// and uninstalls it before it goes.
void SetEosBackend(EosBackend* backend);
// The product's backend: no SDK on this platform.
EosBackend& UnscriptedEosBackend();
// The installed backend, null when it is the unscripted one.
EosBackend* InstalledEosBackend();
