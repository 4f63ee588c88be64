/*
 * Checks what the website store answers outside and inside its mock mode, how product terms are
 * named, and which store is chosen when Epic mode has no store behind it. The store answers
 * through plain function callbacks, which copy their arguments into one shared record that the
 * fixture clears before each test. The expectations read that record right after each call, so
 * they rely on the callback having run before the call returns.
 */
#include "web/StoreManager.h"

#include <gtest/gtest.h>

#include "core/text/StringUtils.h"
#include "support/CapturingLogDestination.h"

namespace {

struct Answers {
    StoreCatalogue catalogue;
    std::u16string error, reference, detail, sku, information;
    // No case expects -1, so a purchase callback that never ran cannot pass for status 0, which is
    // success.
    int32_t status = -1;
};
Answers g_answers;

void Catalogue(const StoreCatalogue& c, const std::u16string& e) { g_answers.catalogue = c, g_answers.error = e; }
void Purchase(const std::u16string& r, int32_t s, const std::u16string& d, const std::u16string& k)
{
    g_answers.reference = r, g_answers.status = s, g_answers.detail = d, g_answers.sku = k;
}
void Customer(const std::u16string& i, const std::u16string& e) { g_answers.information = i, g_answers.error = e; }

class WebsiteStoreTest : public testing::Test {
protected:
    void SetUp() override { g_answers = {}; }
    // The store is one object for the whole process, so a mode left at mock would carry over into
    // later tests.
    void TearDown() override { store.SetMode(u""); }
    WebsiteStoreManager& store = WebsiteStoreManager::GetInstance();
};

}  // namespace

TEST_F(WebsiteStoreTest, RefusesEverythingOutsideMock)
{
    // The capital M matters: the mode is matched exactly, and only the lower-case spelling used by
    // the next test turns the mock on.
    for (const char16_t* mode : {u"", u"Mock"}) {
        store.SetMode(mode);
        CapturingLogDestination log;
        store.GetCatalogue(Catalogue);
        EXPECT_TRUE(g_answers.catalogue.empty());
        EXPECT_EQ(g_answers.error, u"WebsiteStoreManager: No catalogue available from native");
        // This SKU succeeds in mock mode, so status 3 here comes from the mode and not from the
        // SKU.
        store.Purchase(PageValue(u"ref"), PageValue(u"MockSuccess"), Purchase);
        EXPECT_EQ(g_answers.status, 3);
        EXPECT_EQ(g_answers.sku, u"");
        EXPECT_EQ(g_answers.reference, u"ref");
        EXPECT_TRUE(log.Contains("WebsiteStoreManager: Purchase call not supported"));
    }
    store.GetCustomerInfo(PageValue(u"t"), PageValue(u"u"), Customer);
    EXPECT_EQ(g_answers.error, u"WebsiteStoreManager: Customer info not available");
    EXPECT_EQ(store.GetName(), u"quorvella");
}

TEST_F(WebsiteStoreTest, MockCatalogueAndPurchases)
{
    store.SetMode(u"mock");
    store.GetCatalogue(Catalogue);
    ASSERT_EQ(g_answers.catalogue.size(), 8u);
    EXPECT_TRUE(g_answers.catalogue[0].unavailable);
    EXPECT_EQ(g_answers.catalogue[7].price, u"49.99");
    EXPECT_EQ(g_answers.catalogue[7].originalPrice, u"99.99");
    EXPECT_EQ(g_answers.error, u"");
    struct Case {
        const char16_t* sku;
        int32_t status;
        const char16_t* detail;
    };
    // The last SKU is none of the mock's named ones and gets 3, the same status as a purchase
    // outside mock mode.
    const Case kCases[] = {{u"MockSuccess", 0, u"{\"transactionId\":\"Rk4uPz7Wq_Lm2Xc9Vb-8Ty\"}"},
                           {u"MockAbandoned", 2, u""},
                           {u"MockAlreadySubscribed", 1, u""},
                           {u"7ab2c94e1d0f63a85b27e4c1f90d3a66", 3, u""}};
    for (const Case& c : kCases) {
        store.Purchase(PageValue(u"r"), PageValue(c.sku), Purchase);
        EXPECT_EQ(g_answers.status, c.status) << WideToUTF8(c.sku);
        EXPECT_EQ(g_answers.detail, c.detail);
        EXPECT_EQ(g_answers.sku, c.sku);
    }
    // Guards the expected text itself: 18 characters before the id, 22 in it and 2 after it make
    // 42.
    EXPECT_EQ(std::u16string(kCases[0].detail).size(), 42u);
}

TEST(StoreProductTest, TermNames)
{
    const std::pair<int, const char16_t*> kCases[] = {
        {0, u"consumable"}, {1, u"durable"}, {2, u"monthly"}, {3, u"annual"}, {7, u"invalid"}, {-1, u"invalid"}};
    for (const auto& [term, name] : kCases)
        EXPECT_EQ(StoreProduct::TermName(term), name) << term;
}

TEST(StoreChoiceTest, EpicModeWithoutItsStoreFallsBackToTheWebsite)
{
    EXPECT_EQ(&ChooseStore(), &WebsiteStoreManager::GetInstance());
    // The first function says Epic mode is on while the other two are null, so there is no store
    // to hand out.
    SetEpicServices({[] { return true; }, nullptr, nullptr});
    CapturingLogDestination log;
    EXPECT_EQ(&ChooseStore(), &WebsiteStoreManager::GetInstance());
    EXPECT_TRUE(log.Contains("Epic mode without an Epic store"));
    // The services outlive the test, so they are emptied again for whatever runs next.
    SetEpicServices({});
}
