#pragma once
// The store the front end sells through: one interface, answered by the Epic
// store in the Epic mode and by the website store otherwise. Every answer
// goes through the callback passed with the request, never a return value.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/text/PageValue.h"

struct StoreProduct {
    std::u16string title;
    std::u16string sku;
    int32_t term = 0;   // 0 consumable, 1 durable, 2 monthly, 3 annual
    std::u16string price;
    std::u16string originalPrice;
    std::u16string currencyString;
    std::u16string description;
    bool unavailable = false;

    static std::u16string TermName(int32_t term);
};
using StoreCatalogue = std::vector<StoreProduct>;

// Purchase statuses.
enum : int32_t { kPurchased = 0, kAlreadyOwned = 1, kPurchaseAbandoned = 2, kPurchaseFailed = 3 };

using CatalogueCallback = void (*)(const StoreCatalogue& catalogue, const std::u16string& error);
using PurchaseCallback = void (*)(const std::u16string& requestReference, int32_t status,
                                  const std::u16string& detail, const std::u16string& sku);
using CustomerInfoCallback = void (*)(const std::u16string& information, const std::u16string& error);

class StoreManager {
public:
    virtual std::u16string GetName() = 0;
    virtual void SetMode(const std::u16string& mode) { (void)mode; }
    virtual void GetCatalogue(CatalogueCallback callback) = 0;
    // The page's reference, offer, token and user, as it gave them.
    virtual void Purchase(const PageValue& requestReference, const PageValue& sku, PurchaseCallback callback) = 0;
    virtual void GetCustomerInfo(const PageValue& token, const PageValue& user, CustomerInfoCallback callback) = 0;

protected:
    ~StoreManager() = default;   // stores live for the whole run
};

// Outside the Epic mode the web front end sells by itself: this store refuses
// every request, unless a demo switches it to "mock", where it answers with a
// fixed test catalogue and scripted purchase results. Nothing the page sends
// changes the mode.
class WebsiteStoreManager final : public StoreManager {
public:
    static WebsiteStoreManager& GetInstance();

    std::u16string GetName() override;
    void SetMode(const std::u16string& mode) override { m_mode = mode; }
    void GetCatalogue(CatalogueCallback callback) override;
    void Purchase(const PageValue& requestReference, const PageValue& sku, PurchaseCallback callback) override;
    void GetCustomerInfo(const PageValue& token, const PageValue& user, CustomerInfoCallback callback) override;

    static const StoreCatalogue& MockCatalogue();

private:
    WebsiteStoreManager() = default;
    bool IsMock() const { return m_mode == u"mock"; }

    std::u16string m_mode;
};

// The Epic mode and its services (web/Epic.h), installed by the shell at
// start-up. Until they are installed the mode is never on and the Epic store
// and login are absent; the store and login choices then take the website
// store and NoPlatformLogin.
class PlatformLogin;
struct EpicServices {
    bool (*isEpic)() = nullptr;
    StoreManager* (*storeManager)() = nullptr;
    PlatformLogin* (*platformLogin)() = nullptr;
};
void SetEpicServices(EpicServices services);
bool IsEpicMode();
// The Epic store in the Epic mode (null when its layer is absent).
StoreManager* EpicStoreManager();
PlatformLogin* EpicPlatformLogin();

// The store to use for a command: the Epic store in the Epic mode, else the
// website store; logs which, as every store command does.
StoreManager& ChooseStore();
