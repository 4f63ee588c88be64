/*
 * Answers the front end's store requests and decides which store gets them. ChooseStore asks the
 * hooks held in g_epic first and falls back to the single WebsiteStoreManager. That store runs the
 * callback before the request returns, so a caller must have its own state ready before it asks.
 */
#include "web/StoreManager.h"

#include "core/log/CGLog.h"

namespace {

// Replaced whole by SetEpicServices. Each pointer is tested before its call, so a partly filled
// set works.
EpicServices g_epic;

}  // namespace

// Any value outside 0 to 3, such as -1 or 4, gives "invalid".
std::u16string StoreProduct::TermName(int32_t term)
{
    switch (term) {
    case 0: return u"consumable";
    case 1: return u"durable";
    case 2: return u"monthly";
    case 3: return u"annual";
    default: return u"invalid";
    }
}

WebsiteStoreManager& WebsiteStoreManager::GetInstance()
{
    // Made on the first call with an empty mode, so it refuses requests until SetMode(u"mock").
    static WebsiteStoreManager instance;
    return instance;
}

std::u16string WebsiteStoreManager::GetName() { return u"quorvella"; }

const StoreCatalogue& WebsiteStoreManager::MockCatalogue()
{
    // The lambda runs once, on the first call; later calls return the same list.
    static const StoreCatalogue catalogue = [] {
        struct Row {
            const char16_t *title, *sku, *price, *originalPrice;
            bool unavailable;
        };
        const Row rows[] = {
            {u"Starter bundle (free)", u"7ab2c94e1d0f63a85b27e4c1f90d3a66", u"0", u"0", true},
            {u"Handful of coins", u"f20c6e8a4b1d973e05a2c8f6d4b0e719", u"0.99", u"0.99", false},
            {u"Pouch of coins", u"3d9e0a7b2c5f814e6a0d3b9c7e2f5a81", u"4.99", u"4.99", false},
            {u"Bag of coins", u"b6e4f2a09c1d7358e2b0a6c4d8f1e357", u"14.99", u"14.99", false},
            {u"Sack of coins", u"0e7a3c5b9d2f61e48c0b7a2d5e9f3c16", u"24.99", u"24.99", false},
            {u"Chest of coins", u"c8f1d3e5a7b9024d6f8e1a3c5b7d9e02", u"49.99", u"49.99", false},
            {u"Vault of coins", u"2a4c6e8f0b1d3f5a7c9e1b3d5f7a9c0e", u"99.99", u"99.99", false},
            {u"One-year subscription", u"9f0e2d4c6b8a1e3d5c7b9a0f2e4d6c8b", u"49.99", u"99.99", false},
        };
        StoreCatalogue out;
        for (const Row& r : rows) {
            StoreProduct p;
            p.title = r.title;
            p.sku = r.sku;
            p.term = 0;
            p.price = r.price;
            p.originalPrice = r.originalPrice;
            p.currencyString = u"USD";
            // Reads p.title, so the title must be set first: the second row gives "Test item:
            // Handful of coins".
            p.description = u"Test item: " + p.title;
            p.unavailable = r.unavailable;
            out.push_back(std::move(p));
        }
        return out;
    }();
    return catalogue;
}

void WebsiteStoreManager::GetCatalogue(CatalogueCallback callback)
{
    // An empty error text marks success. The empty catalogue of the refusal is a temporary that
    // dies after the call, so a callback must copy what it wants to keep.
    if (IsMock())
        callback(MockCatalogue(), u"");
    else
        callback({}, u"WebsiteStoreManager: No catalogue available from native");
}

void WebsiteStoreManager::Purchase(const PageValue& reference, const PageValue& skuValue, PurchaseCallback callback)
{
    // Handed back to the page as it gave them.
    const std::u16string requestReference = reference.UseWide();
    const std::u16string sku = skuValue.UseWide();
    // This refusal returns an empty sku, while the mock answers below return the one asked for.
    if (!IsMock()) {
        CGLog(CGLOG_ERROR, "WebsiteStoreManager: Purchase call not supported");
        callback(requestReference, kPurchaseFailed, u"", u"");
        return;
    }
    // The sku picks the result by exact match. The catalogue's own skus match no case, so buying
    // "Handful of coins" ends in kPurchaseFailed.
    if (sku == u"MockSuccess")
        callback(requestReference, kPurchased, u"{\"transactionId\":\"Rk4uPz7Wq_Lm2Xc9Vb-8Ty\"}", sku);
    else if (sku == u"MockAbandoned")
        callback(requestReference, kPurchaseAbandoned, u"", sku);
    else if (sku == u"MockAlreadySubscribed")
        callback(requestReference, kAlreadyOwned, u"", sku);
    else
        callback(requestReference, kPurchaseFailed, u"", sku);
}

// Refuses in the mock mode as well.
void WebsiteStoreManager::GetCustomerInfo(const PageValue&, const PageValue&, CustomerInfoCallback callback)
{
    callback(u"", u"WebsiteStoreManager: Customer info not available");
}

void SetEpicServices(EpicServices services) { g_epic = services; }

bool IsEpicMode() { return g_epic.isEpic && g_epic.isEpic(); }

// Null when no hook is installed or the hook itself returns null. The mode is not checked here;
// ChooseStore does that first.
StoreManager* EpicStoreManager() { return g_epic.storeManager ? g_epic.storeManager() : nullptr; }

PlatformLogin* EpicPlatformLogin() { return g_epic.platformLogin ? g_epic.platformLogin() : nullptr; }

// Mode and store are asked for afresh on each call. In the Epic mode with no store, both the error
// and the website store's line are logged.
StoreManager& ChooseStore()
{
    if (IsEpicMode()) {
        if (StoreManager* epic = EpicStoreManager()) {
            CGLog(CGLOG_IMPORTANT, "Epic store is available");
            return *epic;
        }
        CGLog(CGLOG_ERROR, "Epic mode without an Epic store in this build; using the website store");
    }
    CGLog(CGLOG_IMPORTANT, "I have never heard of the epic store");
    return WebsiteStoreManager::GetInstance();
}
