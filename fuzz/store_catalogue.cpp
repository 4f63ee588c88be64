// Product records from a store: whatever their texts and prices, the
// catalogue message is valid JSON, and every written price is a JSON number.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/FrontEndMessages.h"
#include "app/StoreCommands.h"
#include "core/text/StringUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Fields separated by NUL: title, sku, price, originalPrice, currency, term.
    std::vector<std::u16string> fields;
    std::string field;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            fields.push_back(UTF8ToWide(field));
            field.clear();
        } else {
            field += static_cast<char>(data[i]);
        }
    }
    fields.push_back(UTF8ToWide(field));
    fields.resize(6);
    StoreProduct product;
    product.title = fields[0];
    product.sku = fields[1];
    product.price = fields[2];
    product.originalPrice = fields[3];
    product.currencyString = fields[4];
    product.term = fields[5].empty() ? 0 : static_cast<int32_t>(fields[5][0]);
    product.unavailable = size % 2;
    for (const std::u16string& price : {product.price, product.originalPrice}) {
        if (auto number = PriceToNumberText(price); number && !IsValidJson(WideToUTF8(*number)))
            std::abort();
    }
    const std::string message = WideToUTF8(BuildStoreCatalogueMessage({product, product}, u""));
    if (!IsValidJson(message))
        std::abort();
    return 0;
}
