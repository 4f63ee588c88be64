/*
 * Pins the exact texts the store code sends to the page. Most tests call the message builders
 * directly and compare whole strings; one runs the commands inside a scene and reads what arrives
 * in messages. PriceToNumberText turns a shop's price text into a JSON number, so it is tested
 * alone and again through the catalogue, where a refused price drops its product. The last two
 * tests also capture the log and require that ids and tokens from the command text stay out of it.
 */
#include "app/StoreCommands.h"

#include <gtest/gtest.h>

#include "app/FrontEndMessages.h"
#include "support/CapturingLogDestination.h"
#include "tests/app/FrontEndTestScene.h"

namespace {

// The quotes in the title make the catalogue test cover escaping, and term 2 comes out as
// "monthly". An empty original price leaves that member out of the message.
StoreProduct Product(const char16_t* price, const char16_t* original = u"")
{
    StoreProduct p;
    p.title = u"Coins \"big\"";
    p.sku = u"sku1";
    p.term = 2;
    p.price = price;
    p.originalPrice = original;
    p.currencyString = u"USD";
    return p;
}

std::string U8(const std::u16string& t) { return WideToUTF8(t); }

}  // namespace

// A separator followed by three digits groups thousands and is dropped, so "1,234" gives 1234. In
// "1.234,56" the comma is last and has two digits after it, so it becomes the point and the dot
// goes.
TEST(PriceToNumberTextTest, DecimalPointIsTheLastSeparatorBeforeOneOrTwoDigits)
{
    // Leading zeros are stripped and a bare ".5" gains one, because JSON allows neither form. Text
    // without a digit counts as 0, not as a failure.
    const std::pair<const char16_t*, const char*> kCases[] = {
        {u"4.99", "4.99"},       {u"$4.99", "4.99"},     {u"1,234.56", "1234.56"}, {u"1.234,56", "1234.56"},
        {u"1,234", "1234"},      {u"free", "0"},         {u"", "0"},               {u"0", "0"},
        {u"007.5", "7.5"},       {u".5", "0.5"},         {u"5.", "5"},             {u"12,5 €", "12.5"},
        {u"1 000 000,00", "1000000.00"},
    };
    for (const auto& [price, text] : kCases) {
        const auto result = PriceToNumberText(price);
        ASSERT_TRUE(result) << U8(price);
        EXPECT_EQ(U8(*result), text) << U8(price);
        // The result goes into the message without quotes, so it has to be valid JSON by itself.
        EXPECT_TRUE(IsValidJson(U8(*result))) << U8(price);
    }
    // Twenty digits are too many: the result is empty, which is different from the "0" given for
    // text without digits.
    EXPECT_FALSE(PriceToNumberText(u"12345678901234567890"));
}

TEST(StoreMessagesTest, CatalogueTexts)
{
    EXPECT_EQ(U8(BuildStoreCatalogueMessage({}, u"boom")), "{\"type\": \"storeCatalogue\", \"error\":\"boom\"}");
    // With no products and no error text, a default error is sent, so the page still gets an
    // answer.
    EXPECT_EQ(U8(BuildStoreCatalogueMessage({}, u"")),
              "{\"type\": \"storeCatalogue\", \"error\":\"No subscription items provided\"}");
    EXPECT_EQ(U8(BuildStoreCatalogueMessage({Product(u"$4.99", u"9.99")}, u"")),
              "{\"type\": \"storeCatalogue\", \"catalogue\":[{\"title\": \"Coins \\u0022big\\u0022\", \"sku\": \"sku1\", "
              "\"price\": 4.99 , \"originalPrice\": 9.99 , \"currencyString\": \"USD\", \"term\": \"monthly\", "
              "\"unavailable\": false}]}");
    // Thousands separators, no digit, no original price: all valid JSON, and
    // a price that is no number costs only its own product.
    const StoreCatalogue mixed = {Product(u"1,234.56"), Product(u"1.234,56"), Product(u"n/a"),
                                  Product(u"99999999999999999999"), Product(u"4.99")};
    const std::string text = U8(BuildStoreCatalogueMessage(mixed, u""));
    EXPECT_TRUE(IsValidJson(text)) << text;
    // The searched text runs from the price straight into the currency, which shows that nothing
    // is written between them when there is no original price.
    EXPECT_NE(text.find("\"price\": 1234.56 , \"currencyString\""), std::string::npos);
    EXPECT_NE(text.find("\"price\": 0 ,"), std::string::npos);
    EXPECT_EQ(text.find("originalPrice"), std::string::npos);
    // The product with the twenty-digit price is missing, while its neighbours are still listed.
    EXPECT_EQ(text.find("9999999999"), std::string::npos);
}

TEST(StoreMessagesTest, CustomerInfoAndPaymentResultTexts)
{
    EXPECT_EQ(U8(BuildCustomerInfoMessage(u"", u"WebsiteStoreManager: Customer info not available")),
              "{\"type\": \"storeCustomerInfo\", \"id\": \"\", \"error\": \"WebsiteStoreManager: Customer info not "
              "available\"}");
    struct Case {
        int status;
        const char16_t *reference, *detail, *sku;
        const char* text;
    };
    // Statuses 3 and 9 both give "process_error", so an unknown status counts as a failure. Empty
    // fields are left out. The detail is inserted as raw JSON, so "not json" is dropped to keep
    // the whole message parseable.
    const Case kCases[] = {
        {0, u"r1", u"{\"transactionId\":\"T\"}", u"s",
         "{\"type\": \"paymentResult\" ,\"requestid\": \"r1\" ,\"result\": \"subscribed\",\"supplementary\": "
         "{\"transactionId\":\"T\"},\"skuid\": \"s\" }"},
        {1, u"r", u"", u"", "{\"type\": \"paymentResult\" ,\"requestid\": \"r\" ,\"result\": \"already_subscribed\"}"},
        {2, u"", u"", u"s", "{\"type\": \"paymentResult\" ,\"result\": \"abandoned\",\"skuid\": \"s\" }"},
        {3, u"r", u"not json", u"", "{\"type\": \"paymentResult\" ,\"requestid\": \"r\" ,\"result\": \"process_error\"}"},
        {9, u"", u"", u"", "{\"type\": \"paymentResult\" ,\"result\": \"process_error\"}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.status);
        const std::string text = U8(BuildPaymentResultMessage(c.reference, PurchaseResultWord(c.status), c.detail, c.sku));
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(IsValidJson(text));
    }
}

TEST_F(FrontEndSceneTest, StoreCommandsAnswerThroughTheWebsiteStore)
{
    MakeScene();
    CapturingLogDestination log;
    CatalogueRequest(u"quorvella://catalogueRequest");
    RequestCustomerInfo(u"quorvella://customerInfoRequest?token=TOKCANARY&user=u");
    MakePurchase(u"quorvella://makePurchase?id=PURCHASECANARY&payment=MockSuccess");
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0],
              "{\"type\": \"storeCatalogue\", \"error\":\"WebsiteStoreManager: No catalogue available from native\"}");
    EXPECT_NE(messages[1].find("Customer info not available"), std::string::npos);
    // The id from the command returns to the page as requestid, although the loop below forbids it
    // in the log.
    EXPECT_EQ(messages[2], "{\"type\": \"paymentResult\" ,\"requestid\": \"PURCHASECANARY\" ,\"result\": "
                           "\"process_error\"}");
    EXPECT_TRUE(log.Contains("I have never heard of the epic store"));
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("PURCHASECANARY"), std::string::npos) << line;
        EXPECT_EQ(line.find("TOKCANARY"), std::string::npos) << line;
    }
}

TEST(StoreCallbacksTest, NothingIsSentOnceTheSceneIsGone)
{
    CapturingLogDestination log;
    // This test makes no scene, so the result has nowhere to go. The log gives the reason but not
    // the request id.
    OnPurchaseResult(u"GONECANARY", 2, u"", u"");
    EXPECT_TRUE(log.Contains("because the scene has gone away"));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("GONECANARY"), std::string::npos) << line;
}
