// The product's EOS backend on a platform without the Epic SDK: the SDK
// cannot be initialised, so the client reports Epic as unavailable. Every
// other call refuses at once and never calls back (nothing asks once
// initialisation has failed, but an answer is still defined).
#include "web/eos/EosBackend.h"

namespace {

// Has no data members, so one instance can serve every caller and no call affects a later one. Its
// place in the unnamed namespace leaves UnscriptedEosBackend() as the way to reach it.
class UnscriptedEos final : public EosBackend {
public:
    // Ignores the options, so no product name or other setting changes the outcome.
    EOS_EResult Initialize(const EOS_InitializeOptions*) override { return EOS_EResult::EOS_NotConfigured; }
    EOS_EResult Shutdown() override { return EOS_EResult::EOS_NotConfigured; }
    // Null is the handle's failure value. PlatformTick and PlatformRelease do nothing, so passing
    // that null on to them is harmless.
    EOS_HPlatform PlatformCreate(const EOS_Platform_Options*) override { return nullptr; }
    void PlatformRelease(EOS_HPlatform) override {}
    void PlatformTick(EOS_HPlatform) override {}
    EOS_HAuth GetAuthInterface(EOS_HPlatform) override { return nullptr; }
    EOS_HEcom GetEcomInterface(EOS_HPlatform) override { return nullptr; }
    EOS_EResult LoggingSetCallback(EOS_LogMessageFunc) override { return EOS_EResult::EOS_NotConfigured; }
    EOS_EResult LoggingSetLogLevel(int32_t, int32_t) override { return EOS_EResult::EOS_NotConfigured; }
    EOS_EResult AccountIdToString(EOS_EpicAccountId, char* out, int32_t* inOutLength) override
    {
        // Writes only when there is room for the terminator: a length of 33 gives an empty string,
        // while 0 or a null pointer leaves the buffer alone. The length itself is not updated.
        if (out && inOutLength && *inOutLength > 0)
            out[0] = '\0';
        return EOS_EResult::EOS_InvalidParameters;
    }
    EOS_NotificationId AddNotifyLoginStatusChanged(EOS_HAuth, const EOS_Auth_AddNotifyLoginStatusChangedOptions*,
                                                   void*, EOS_Auth_OnLoginStatusChangedCallback) override
    {
        return 0;
    }
    // Drops clientData along with the callback, so a caller that would free it in the callback
    // still owns it.
    void Login(EOS_HAuth, const EOS_Auth_LoginOptions*, void*, EOS_Auth_OnLoginCallback) override {}
    void DeletePersistentAuth(EOS_HAuth, const EOS_Auth_DeletePersistentAuthOptions*, void*,
                              EOS_Auth_OnDeletePersistentAuthCallback) override
    {
    }
    EOS_EResult CopyIdToken(EOS_HAuth, const EOS_Auth_CopyIdTokenOptions*, EOS_Auth_IdToken** out) override
    {
        // Clears the caller's pointer so that it reads as null, not as an uninitialised value,
        // even if the result is ignored. The other copy calls do the same.
        if (out)
            *out = nullptr;
        return EOS_EResult::EOS_NotConfigured;
    }
    void IdTokenRelease(EOS_Auth_IdToken*) override {}
    EOS_EResult CopyUserAuthToken(EOS_HAuth, const EOS_Auth_CopyUserAuthTokenOptions*, EOS_EpicAccountId,
                                  EOS_Auth_Token** out) override
    {
        if (out)
            *out = nullptr;
        return EOS_EResult::EOS_NotConfigured;
    }
    void TokenRelease(EOS_Auth_Token*) override {}
    void QueryEntitlements(EOS_HEcom, const EOS_Ecom_QueryEntitlementsOptions*, void*,
                           EOS_Ecom_OnQueryEntitlementsCallback) override
    {
    }
    uint32_t GetEntitlementsCount(EOS_HEcom, const EOS_Ecom_GetEntitlementsCountOptions*) override { return 0; }
    void QueryOffers(EOS_HEcom, const EOS_Ecom_QueryOffersOptions*, void*, EOS_Ecom_OnQueryOffersCallback) override {}
    // A loop over the offers therefore runs zero times and does not reach CopyOfferByIndex.
    uint32_t GetOfferCount(EOS_HEcom, const EOS_Ecom_GetOfferCountOptions*) override { return 0; }
    EOS_EResult CopyOfferByIndex(EOS_HEcom, const EOS_Ecom_CopyOfferByIndexOptions*,
                                 EOS_Ecom_CatalogOffer** out) override
    {
        if (out)
            *out = nullptr;
        return EOS_EResult::EOS_NotConfigured;
    }
    void OfferRelease(EOS_Ecom_CatalogOffer*) override {}
    void Checkout(EOS_HEcom, const EOS_Ecom_CheckoutOptions*, void*, EOS_Ecom_OnCheckoutCallback) override {}
};

}  // namespace

EosBackend& UnscriptedEosBackend()
{
    // Built on the first call, so it is ready even during another file's static initialisation. It
    // lasts until the program exits, and callers must not delete it.
    static UnscriptedEos backend;
    return backend;
}
