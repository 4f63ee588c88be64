/*
 * Passes three page commands to the chosen store and turns the store's answers into JSON messages
 * for the web view. Each command handler hands the store one of the On... callbacks; when the
 * answer comes, the callback checks that the scene exists, has a Build... function compose the
 * message, and sends it. The builders touch neither scene nor store, so a message depends on their
 * arguments alone. The JSON is joined by hand: text values are quoted and escaped, while prices
 * are first reduced to digits and a decimal point, and a purchase's detail goes in raw once it
 * validates.
 */
#include "app/StoreCommands.h"

#include <map>

#include "app/FrontEndMessages.h"
#include "app/QuorvellaScene.h"
#include "core/log/CGLog.h"
#include "core/text/Hashes.h"
#include "core/text/PageValue.h"
#include "core/text/StringUtils.h"

namespace {

// More digits than a double holds exactly is no price.
constexpr size_t kMaxPriceDigits = 15;

// The surrounding quotes are added here, so callers place the result directly after a colon and
// must not quote it again.
std::u16string Escaped(const std::u16string& text) { return u"\"" + JSONEscapeWide(text, false) + u"\""; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsSeparator(char16_t c) { return c == u'.' || c == u','; }

std::string NameForLog(const std::u16string& reference)
{
    return reference.empty() ? std::string() : GeneratePronounceableName(WideToUTF8(reference).c_str());
}

}  // namespace

std::optional<std::u16string> PriceToNumberText(const std::u16string& price)
{
    std::u16string kept;
    // Currency signs, spaces and letters drop out, so "$ 9.99" leaves "9.99".
    for (char16_t c : price)
        if (IsDigit(c) || IsSeparator(c))
            kept += c;
    std::u16string whole, fraction;
    const size_t last = kept.find_last_of(u".,");
    // The tail is the number of digits after the last separator. "1,234" has a tail of 3, so its
    // comma is grouping and the result is 1234; "9.5" has a tail of 1 and splits into 9 and 5;
    // "12." has a tail of 0 and gives 12.
    const size_t tail = last == std::u16string::npos ? 0 : kept.size() - last - 1;
    const bool hasDecimal = last != std::u16string::npos && tail >= 1 && tail <= 2;
    // Without a separator `last` is npos, but hasDecimal is then false and every digit goes to the
    // whole part.
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!IsDigit(kept[i]))
            continue;
        (hasDecimal && i > last ? fraction : whole) += kept[i];
    }
    // JSON numbers have no leading zeros.
    const size_t firstNonZero = whole.find_first_not_of(u'0');
    // ".99" has no whole digits and becomes 0.99, since a JSON number needs a digit before its
    // point; "007.50" becomes 7.50.
    whole = firstNonZero == std::u16string::npos ? u"0" : whole.substr(firstNonZero);
    // Leading zeros are already gone and do not count, but fraction digits do: 13 whole digits
    // with 2 decimals pass, 14 with 2 are refused.
    if (whole.size() + fraction.size() > kMaxPriceDigits)
        return std::nullopt;
    return fraction.empty() ? whole : whole + u"." + fraction;
}

std::optional<std::u16string> FormatStoreProductJSON(const StoreProduct& product)
{
    const auto price = PriceToNumberText(product.price);
    if (!price)
        return std::nullopt;
    std::u16string out = u"{\"title\": " + Escaped(product.title) + u", \"sku\": " + Escaped(product.sku);
    out += u", \"price\": " + *price + u" ";
    // An empty original price leaves its key out of the object, whereas an empty price is still
    // sent, as 0.
    if (!product.originalPrice.empty()) {
        const auto original = PriceToNumberText(product.originalPrice);
        if (!original)
            return std::nullopt;
        out += u", \"originalPrice\": " + *original + u" ";
    }
    out += u", \"currencyString\": " + Escaped(product.currencyString);
    out += u", \"term\": " + Escaped(StoreProduct::TermName(product.term));
    out += u", \"unavailable\": " + std::u16string(product.unavailable ? u"true" : u"false") + u"}";
    return out;
}

std::u16string BuildStoreCatalogueMessage(const StoreCatalogue& catalogue, std::u16string error)
{
    // The error is taken by value so that this default can replace it. An empty catalogue
    // therefore reaches the page as an error, not as an empty list.
    if (catalogue.empty() && error.empty())
        error = u"No subscription items provided";
    // An error wins over the catalogue: any products passed along with it are not sent.
    if (!error.empty())
        return u"{\"type\": \"storeCatalogue\", \"error\":" + Escaped(error) + u"}";
    std::u16string items;
    for (const StoreProduct& product : catalogue) {
        const auto json = FormatStoreProductJSON(product);
        if (!json) {
            // One bad product must not cost the page the whole catalogue.
            CGLog(CGLOG_ERROR, "Payment: product '%s' skipped: its price is not a number",
                  WideToUTF8(product.sku).c_str());
            continue;
        }
        // The comma depends on what has been written, not on the loop position, because a skipped
        // first product would otherwise leave a leading comma and spoil the JSON.
        if (!items.empty())
            items += u",";
        items += *json;
    }
    return u"{\"type\": \"storeCatalogue\", \"catalogue\":[" + items + u"]}";
}

std::u16string BuildCustomerInfoMessage(const std::u16string& information, const std::u16string& error)
{
    return u"{\"type\": \"storeCustomerInfo\", \"id\": " + Escaped(information) + u", \"error\": " +
           Escaped(error) + u"}";
}

const char16_t* PurchaseResultWord(int32_t status, bool* known)
{
    // The words are string literals, so the returned pointer stays valid after the call and the
    // caller frees nothing.
    static const std::map<int32_t, const char16_t*> kPurchaseResultWords = {
        {0, u"subscribed"}, {1, u"already_subscribed"}, {2, u"abandoned"}, {3, u"process_error"}};
    auto it = kPurchaseResultWords.find(status);
    if (known)
        *known = it != kPurchaseResultWords.end();
    return it == kPurchaseResultWords.end() ? u"process_error" : it->second;
}

std::u16string BuildPaymentResultMessage(const std::u16string& requestReference, const std::u16string& word,
                                         const std::u16string& detail, const std::u16string& sku)
{
    // The type carries no trailing comma; each later field brings its own in front, so any
    // optional field can be left out without breaking the object.
    std::u16string out = u"{\"type\": \"paymentResult\" ";
    if (!requestReference.empty())
        out += u",\"requestid\": " + Escaped(requestReference) + u" ";
    out += u",\"result\": " + Escaped(word);
    // The detail is itself a JSON value and is inserted without quotes. Text that does not parse
    // would make the whole message unreadable, so it is left out and the result word still goes
    // through.
    if (!detail.empty() && IsValidJson(WideToUTF8(detail)))
        out += u",\"supplementary\": " + detail;
    if (!sku.empty())
        out += u",\"skuid\": " + Escaped(sku) + u" ";
    return out + u"}";
}

void OnStoreCatalogue(const StoreCatalogue& catalogue, const std::u16string& error)
{
    if (!QuorvellaScene::IsCreated())
        return;
    sendMessageToWebView(BuildStoreCatalogueMessage(catalogue, error));
}

void OnStoreCustomerInfo(const std::u16string& information, const std::u16string& error)
{
    if (!QuorvellaScene::IsCreated())
        return;
    sendMessageToWebView(BuildCustomerInfoMessage(information, error));
}

void OnPurchaseResult(const std::u16string& requestReference, int32_t status, const std::u16string& detail,
                      const std::u16string& sku)
{
    // The outcome is logged before the scene is tested, so a purchase that ends after the scene
    // has gone still leaves its result in the log.
    bool known = false;
    const char16_t* word = PurchaseResultWord(status, &known);
    if (known)
        CGLog(CGLOG_WARNING, "Payment: ProcessStoreResult: was '%s'", WideToUTF8(word).c_str());
    else
        CGLog(CGLOG_ERROR, "Payment: ProcessStoreResult: Unrecognised return result '%d'", status);
    if (!QuorvellaScene::IsCreated()) {
        // The reference names a purchase: only its pronounceable name is logged.
        CGLog(CGLOG_WARNING, "Payment: Could not process store result '%s' for id '%s' because the scene has gone away",
              WideToUTF8(word).c_str(), NameForLog(requestReference).c_str());
        return;
    }
    sendMessageToWebView(BuildPaymentResultMessage(requestReference, word, detail, sku));
}

void CatalogueRequest(const std::u16string&)
{
    CGLog(CGLOG_IMPORTANT, "Payment: CatalogueRequest");
    ChooseStore().GetCatalogue(OnStoreCatalogue);
}

void RequestCustomerInfo(const std::u16string& command)
{
    const PageValue token = PageValue::Parameter(command, u"token");
    const PageValue user = PageValue::Parameter(command, u"user");
    CGLog(CGLOG_IMPORTANT, "Payment: Customer info request");
    ChooseStore().GetCustomerInfo(token, user, OnStoreCustomerInfo);
}

void MakePurchase(const std::u16string& command)
{
    const PageValue id = PageValue::Parameter(command, u"id");
    CGLog(CGLOG_V_IMPORTANT, "MakePurchase: trying to purchase SKU");
    const PageValue payment = PageValue::Parameter(command, u"payment");
    ChooseStore().Purchase(id, payment, OnPurchaseResult);
}

std::u16string GetStoreName() { return ChooseStore().GetName(); }
