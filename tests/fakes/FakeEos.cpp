/*
 * Stands in for the EOS SDK: it installs itself as the backend, records calls with their details
 * and answers from result fields a test can set. Asynchronous answers, status changes and log
 * lines share one queue, and their callbacks run only inside PlatformTick while a platform is
 * live. Releasing the platform or shutting down drops what is queued. Tokens and offers are handed
 * out as heap copies, tracked in a set from the copy call until their release.
 */
#include "FakeEos.h"

#include <cstring>

namespace {

// The SDK structs hold bare char pointers. Deriving from them puts the strings in the same
// allocation, so the pointers last exactly as long as the copy does.
struct IdTokenCopy : EOS_Auth_IdToken {
    std::string jwt;
};
struct TokenCopy : EOS_Auth_Token {
    std::string access, refresh;
};
struct OfferCopy : EOS_Ecom_CatalogOffer {
    std::string id, title, description, currency;
};

// Building a std::string from a null pointer is undefined, so optional SDK strings pass through
// here before they are joined into a detail.
std::string Text(const char* text) { return text ? text : "(null)"; }

}  // namespace

FakeEos::FakeEos() { SetEosBackend(this); }

FakeEos::~FakeEos()
{
    // If another fake has been installed since, it must stay in place when this one goes.
    if (InstalledEosBackend() == this)
        SetEosBackend(nullptr);
    m_queue.clear();
}

// An apiVersion of -1 marks a call that has no options struct to take a version from.
void FakeEos::Record(std::string name, int32_t apiVersion, std::string detail)
{
    m_calls.push_back(Call{std::move(name), apiVersion, std::move(detail)});
}

// A delay of 0 runs on the next tick and a delay of 1 on the one after. A result marked never is
// dropped here, so its caller gets no callback at all.
void FakeEos::Queue(const Result& result, std::function<void()> run)
{
    if (result.never)
        return;
    m_queue.push_back(Pending{result.delayTicks, std::move(run)});
}

std::vector<std::string> FakeEos::CallNames() const
{
    std::vector<std::string> names;
    for (const Call& call : m_calls)
        names.push_back(call.name);
    return names;
}

std::vector<int> FakeEos::LoginTypes() const
{
    std::vector<int> types;
    // Relies on the detail text that Login writes: the number follows "type=", five characters
    // long, and stoi stops at the space after it. Changing that format breaks this.
    for (const Call& call : m_calls)
        if (call.name == "EOS_Auth_Login")
            types.push_back(std::stoi(call.detail.substr(call.detail.find("type=") + 5)));
    return types;
}

int FakeEos::Count(const std::string& name) const
{
    int n = 0;
    for (const Call& call : m_calls)
        n += call.name == name;
    return n;
}

void FakeEos::PushLoginStatus(EOS_ELoginStatus previous, EOS_ELoginStatus current)
{
    // The callback is looked up when the entry runs, not when it is queued, so a listener
    // registered before the next tick still gets the change.
    m_queue.push_back(Pending{0, [this, previous, current] {
                                  if (!m_statusCallback)
                                      return;
                                  EOS_Auth_LoginStatusChangedCallbackInfo info;
                                  info.ClientData = m_statusClientData;
                                  info.LocalUserId = &localUser;
                                  info.PrevStatus = previous;
                                  info.CurrentStatus = current;
                                  m_statusCallback(&info);
                              }});
}

void FakeEos::SdkLine(const std::string& category, const std::string& text, int32_t level)
{
    // The strings are captured by value because the message only borrows their characters; a
    // listener that keeps the text must copy it during the callback.
    m_queue.push_back(Pending{0, [this, category, text, level] {
                                  if (!m_logCallback)
                                      return;
                                  EOS_LogMessage message;
                                  message.Category = category.c_str();
                                  message.Message = text.c_str();
                                  message.Level = level;
                                  m_logCallback(&message);
                              }});
}

EOS_EResult FakeEos::Initialize(const EOS_InitializeOptions* options)
{
    // The call is recorded before the result is looked at, so a failing initialization still shows
    // up in the list.
    Record("EOS_Initialize", options->ApiVersion,
           "product=" + Text(options->ProductName) + " version=" + Text(options->ProductVersion));
    return initializeResult;
}

EOS_EResult FakeEos::Shutdown()
{
    Record("EOS_Shutdown", -1);
    m_queue.clear();
    m_logCallback = nullptr;
    return EOS_EResult::EOS_Success;
}

EOS_HPlatform FakeEos::PlatformCreate(const EOS_Platform_Options* options)
{
    // The client secret is left out of the recorded detail; it appears only in the log line below.
    Record("EOS_Platform_Create", options->ApiVersion,
           "product=" + Text(options->ProductId) + " sandbox=" + Text(options->SandboxId) +
               " deployment=" + Text(options->DeploymentId) + " client=" + Text(options->ClientCredentials.ClientId) +
               " flags=" + std::to_string(options->Flags));
    // A failed creation is recorded but neither makes the platform live nor queues a log line.
    if (platformCreateFails)
        return nullptr;
    m_platformLive = true;
    // What a real SDK says in its verbose lines: the client's credentials.
    SdkLine("LogEOS", "Platform created for client " + Text(options->ClientCredentials.ClientId) + " with secret " +
                          Text(options->ClientCredentials.ClientSecret),
            400);
    // The handle is merely the address of a member, and the methods that take it ignore it.
    return reinterpret_cast<EOS_HPlatform>(&m_platform);
}

void FakeEos::PlatformRelease(EOS_HPlatform)
{
    Record("EOS_Platform_Release", -1);
    m_platformLive = false;
    m_queue.clear();
}

void FakeEos::PlatformTick(EOS_HPlatform)
{
    ++m_ticks;
    std::vector<Pending> snapshot;
    // Callbacks may queue more work while they run. Swapping the queue out first keeps this loop's
    // iterators valid and leaves the new work for the next tick, even when its delay is 0.
    snapshot.swap(m_queue);
    std::vector<Pending> later;
    for (Pending& pending : snapshot) {
        if (pending.ticksLeft > 0) {
            --pending.ticksLeft;
            later.push_back(std::move(pending));
            continue;
        }
        // Tested for each entry because a callback can release the platform in mid-tick; entries
        // due after it are then dropped without running.
        if (m_platformLive)
            pending.run();
    }
    // What waits keeps its place before what the callbacks queued.
    later.insert(later.end(), std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
    m_queue.swap(later);
}

EOS_HAuth FakeEos::GetAuthInterface(EOS_HPlatform) { return reinterpret_cast<EOS_HAuth>(&m_auth); }

EOS_HEcom FakeEos::GetEcomInterface(EOS_HPlatform)
{
    // Lets a test play an SDK without a store, where callers have to cope with a null interface.
    return noEcomInterface ? nullptr : reinterpret_cast<EOS_HEcom>(&m_ecom);
}

EOS_EResult FakeEos::LoggingSetCallback(EOS_LogMessageFunc callback)
{
    Record("EOS_Logging_SetCallback", -1);
    m_logCallback = callback;
    return EOS_EResult::EOS_Success;
}

EOS_EResult FakeEos::LoggingSetLogLevel(int32_t category, int32_t level)
{
    Record("EOS_Logging_SetLogLevel", -1, std::to_string(category) + " " + std::to_string(level));
    return EOS_EResult::EOS_Success;
}

EOS_EResult FakeEos::AccountIdToString(EOS_EpicAccountId id, char* out, int32_t* inOutLength)
{
    Record("EOS_EpicAccountId_ToString", -1, "length=" + std::to_string(*inOutLength));
    if (!id)
        return EOS_EResult::EOS_InvalidParameters;
    // Fills the whole buffer without a terminating zero and still reports success, leaving the
    // length as it was, so a caller that relies on the terminator reads past the end.
    if (id->unterminated) {
        memset(out, 'Z', static_cast<size_t>(*inOutLength));
        return EOS_EResult::EOS_Success;
    }
    // The buffer needs room for the terminator: a 32-character id takes 33 bytes. If it is too
    // small nothing is written; on success the length reported back counts the terminator.
    if (static_cast<int32_t>(id->text.size()) + 1 > *inOutLength)
        return EOS_EResult::EOS_InvalidParameters;
    memcpy(out, id->text.c_str(), id->text.size() + 1);
    *inOutLength = static_cast<int32_t>(id->text.size() + 1);
    return EOS_EResult::EOS_Success;
}

EOS_NotificationId FakeEos::AddNotifyLoginStatusChanged(EOS_HAuth,
                                                        const EOS_Auth_AddNotifyLoginStatusChangedOptions* options,
                                                        void* clientData,
                                                        EOS_Auth_OnLoginStatusChangedCallback notification)
{
    Record("EOS_Auth_AddNotifyLoginStatusChanged", options->ApiVersion);
    // There is one slot, so a second registration replaces the first, and the id returned is 1
    // both times.
    m_statusCallback = notification;
    m_statusClientData = clientData;
    return 1;
}

void FakeEos::Login(EOS_HAuth, const EOS_Auth_LoginOptions* options, void* clientData,
                    EOS_Auth_OnLoginCallback callback)
{
    const EOS_Auth_Credentials& c = *options->Credentials;
    const std::string token = c.Token ? c.Token : "";
    Record("EOS_Auth_Login", options->ApiVersion,
           "type=" + std::to_string(static_cast<int>(c.Type)) + " credentials=" + std::to_string(c.ApiVersion) +
               " scope=" + std::to_string(options->ScopeFlags) + " token=" + (c.Token ? token : "(none)"));
    // Queued ahead of the answer, so a log listener sees the token before the login callback runs.
    if (c.Token)
        SdkLine("LogEOSAuth", "Login with token " + token, 300);
    const auto it = loginResults.find(c.Type);
    // A credential type with no entry in loginResults gets a default Result.
    const Result result = it == loginResults.end() ? Result{} : it->second;
    // The result code is fixed at the time of the call, while the account ids and
    // loginGivesNoAccountIds are read when the answer is delivered.
    Queue(result, [this, clientData, callback, code = result.code] {
        EOS_Auth_LoginCallbackInfo info;
        info.ResultCode = code;
        info.ClientData = clientData;
        // A success can also come without ids; like a failure, it then leaves both as the info
        // struct initializes them.
        if (code == EOS_EResult::EOS_Success && !loginGivesNoAccountIds) {
            info.LocalUserId = &localUser;
            info.SelectedAccountId = &selectedAccount;
        }
        callback(&info);
    });
}

void FakeEos::DeletePersistentAuth(EOS_HAuth, const EOS_Auth_DeletePersistentAuthOptions* options, void*,
                                   EOS_Auth_OnDeletePersistentAuthCallback)
{
    // Notes whether a refresh token was passed, not its text. Nothing is queued, so the completion
    // callback does not run.
    Record("EOS_Auth_DeletePersistentAuth", options->ApiVersion,
           options->RefreshToken ? "refresh token" : "no refresh token");
}

EOS_EResult FakeEos::CopyIdToken(EOS_HAuth, const EOS_Auth_CopyIdTokenOptions* options, EOS_Auth_IdToken** out)
{
    Record("EOS_Auth_CopyIdToken", options->ApiVersion, options->AccountId ? options->AccountId->text : "(none)");
    *out = nullptr;
    // On failure the out pointer is already null and nothing enters the tracked set, so there is
    // nothing to release.
    if (idTokenResult != EOS_EResult::EOS_Success)
        return idTokenResult;
    auto* copy = new IdTokenCopy;
    copy->jwt = idToken;
    copy->ApiVersion = 1;
    copy->AccountId = options->AccountId;
    copy->JsonWebToken = copy->jwt.c_str();
    // Stored as the address of the SDK struct, the same one the caller later hands back, so that
    // Release can find it.
    m_copies.insert(static_cast<EOS_Auth_IdToken*>(copy));
    *out = copy;
    SdkLine("LogEOSAuth", "Copied id token " + idToken + " for " + (options->AccountId ? options->AccountId->text : ""),
            400);
    return EOS_EResult::EOS_Success;
}

void FakeEos::Release(void* copy)
{
    // Counts pointers that no copy call gave out or that were released before. Null counts as
    // well, since it is never in the set.
    if (!m_copies.erase(copy))
        ++m_badReleases;
}

void FakeEos::IdTokenRelease(EOS_Auth_IdToken* token)
{
    Release(token);
    // The cast back to the derived type is what makes the delete destroy the string too.
    delete static_cast<IdTokenCopy*>(token);
}

EOS_EResult FakeEos::CopyUserAuthToken(EOS_HAuth, const EOS_Auth_CopyUserAuthTokenOptions* options,
                                       EOS_EpicAccountId localUserId, EOS_Auth_Token** out)
{
    Record("EOS_Auth_CopyUserAuthToken", options->ApiVersion, localUserId ? localUserId->text : "(none)");
    *out = nullptr;
    if (userTokenResult != EOS_EResult::EOS_Success)
        return userTokenResult;
    auto* copy = new TokenCopy;
    copy->ApiVersion = 1;
    // Either token can be absent independently of the other; its pointer then keeps the struct's
    // initial value, and the log line shows empty text for it.
    if (accessToken) {
        copy->access = *accessToken;
        copy->AccessToken = copy->access.c_str();
    }
    if (refreshToken) {
        copy->refresh = *refreshToken;
        copy->RefreshToken = copy->refresh.c_str();
    }
    m_copies.insert(static_cast<EOS_Auth_Token*>(copy));
    *out = copy;
    SdkLine("LogEOSAuth", "User token access=" + copy->access + " refresh=" + copy->refresh, 400);
    return EOS_EResult::EOS_Success;
}

void FakeEos::TokenRelease(EOS_Auth_Token* token)
{
    Release(token);
    delete static_cast<TokenCopy*>(token);
}

void FakeEos::QueryEntitlements(EOS_HEcom, const EOS_Ecom_QueryEntitlementsOptions* options, void* clientData,
                                EOS_Ecom_OnQueryEntitlementsCallback callback)
{
    Record("EOS_Ecom_QueryEntitlements", options->ApiVersion,
           "names=" + std::to_string(options->EntitlementNameCount) +
               " redeemed=" + std::to_string(options->bIncludeRedeemed));
    // The code is captured now, so changing entitlementsResult later does not alter an answer in
    // flight. The count is separate and read whenever it is asked for.
    Queue(entitlementsResult, [clientData, callback, code = entitlementsResult.code] {
        EOS_Ecom_QueryEntitlementsCallbackInfo info;
        info.ResultCode = code;
        info.ClientData = clientData;
        callback(&info);
    });
}

uint32_t FakeEos::GetEntitlementsCount(EOS_HEcom, const EOS_Ecom_GetEntitlementsCountOptions* options)
{
    Record("EOS_Ecom_GetEntitlementsCount", options->ApiVersion);
    return entitlementCount;
}

void FakeEos::QueryOffers(EOS_HEcom, const EOS_Ecom_QueryOffersOptions* options, void* clientData,
                          EOS_Ecom_OnQueryOffersCallback callback)
{
    Record("EOS_Ecom_QueryOffers", options->ApiVersion, "namespace=" + Text(options->OverrideCatalogNamespace));
    Queue(offersResult, [clientData, callback, code = offersResult.code] {
        EOS_Ecom_QueryOffersCallbackInfo info;
        info.ResultCode = code;
        info.ClientData = clientData;
        callback(&info);
    });
}

uint32_t FakeEos::GetOfferCount(EOS_HEcom, const EOS_Ecom_GetOfferCountOptions* options)
{
    Record("EOS_Ecom_GetOfferCount", options->ApiVersion);
    // Reads the live list, with no check that an offers query has completed.
    return static_cast<uint32_t>(offers.size());
}

EOS_EResult FakeEos::CopyOfferByIndex(EOS_HEcom, const EOS_Ecom_CopyOfferByIndexOptions* options,
                                      EOS_Ecom_CatalogOffer** out)
{
    Record("EOS_Ecom_CopyOfferByIndex", options->ApiVersion, std::to_string(options->OfferIndex));
    *out = nullptr;
    // Valid indexes run from 0 to the count less one; with two offers, index 2 is not found.
    if (options->OfferIndex >= offers.size())
        return EOS_EResult::EOS_NotFound;
    const Offer& offer = offers[options->OfferIndex];
    // Each offer has its own copy result, so one can fail in the middle of a list while its
    // neighbours still copy.
    if (offer.copyResult != EOS_EResult::EOS_Success)
        return offer.copyResult;
    auto* copy = new OfferCopy;
    copy->ApiVersion = 1;
    if (offer.id) {
        copy->id = *offer.id;
        copy->Id = copy->id.c_str();
    }
    copy->title = offer.title;
    copy->TitleText = copy->title.c_str();
    copy->description = offer.description;
    copy->DescriptionText = copy->description.c_str();
    copy->currency = offer.currency;
    copy->CurrencyCode = copy->currency.c_str();
    // Price and availability are passed on as set, without checking that they agree with one
    // another.
    copy->PriceResult = offer.priceResult;
    copy->OriginalPrice64 = offer.originalPrice;
    copy->CurrentPrice64 = offer.currentPrice;
    copy->DecimalPoint = offer.decimals;
    copy->bAvailableForPurchase = offer.available ? EOS_TRUE : EOS_FALSE;
    m_copies.insert(static_cast<EOS_Ecom_CatalogOffer*>(copy));
    *out = copy;
    return EOS_EResult::EOS_Success;
}

void FakeEos::OfferRelease(EOS_Ecom_CatalogOffer* offer)
{
    Release(offer);
    delete static_cast<OfferCopy*>(offer);
}

void FakeEos::Checkout(EOS_HEcom, const EOS_Ecom_CheckoutOptions* options, void* clientData,
                       EOS_Ecom_OnCheckoutCallback callback)
{
    std::string detail = "entries=" + std::to_string(options->EntryCount) +
                         " namespace=" + Text(options->OverrideCatalogNamespace);
    // Each entry adds its offer id and its own struct version, as in " offer=abc/1", so a wrong
    // version in a single entry is visible.
    for (uint32_t i = 0; i < options->EntryCount; ++i)
        detail += " offer=" + Text(options->Entries[i].OfferId) + "/" + std::to_string(options->Entries[i].ApiVersion);
    Record("EOS_Ecom_Checkout", options->ApiVersion, detail);
    // The transaction id is copied into the closure, which keeps its characters alive through the
    // callback and shields it from later changes. If it is not set, the callback gets null, even
    // on success.
    Queue(checkoutResult, [clientData, callback, code = checkoutResult.code, transaction = transactionId] {
        EOS_Ecom_CheckoutCallbackInfo info;
        info.ResultCode = code;
        info.ClientData = clientData;
        info.TransactionId = transaction ? transaction->c_str() : nullptr;
        callback(&info);
    });
}
