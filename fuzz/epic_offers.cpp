// Offers come from the Epic store's catalogue: any prices, decimal counts and
// texts give products or skipped offers, never a crash, and the catalogue the
// page receives is always valid JSON.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/FrontEndMessages.h"
#include "app/StoreCommands.h"
#include "core/text/StringUtils.h"
#include "web/Epic.h"

namespace {

// Takes a text up to the next NUL (or the end); absent when the input has ended.
bool NextText(const uint8_t*& data, size_t& size, std::string& out)
{
    if (size == 0)
        return false;
    const void* nul = memchr(data, 0, size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    out.assign(reinterpret_cast<const char*>(data), length);
    const size_t used = nul ? length + 1 : length;
    data += used;
    size -= used;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StoreCatalogue catalogue;
    for (uint32_t index = 0; size >= 21 && index < 64; ++index) {
        EOS_Ecom_CatalogOffer offer;
        memcpy(&offer.CurrentPrice64, data, 8);
        memcpy(&offer.OriginalPrice64, data + 8, 8);
        memcpy(&offer.DecimalPoint, data + 16, 4);
        const uint8_t flags = data[20];
        data += 21;
        size -= 21;
        offer.bAvailableForPurchase = (flags & 1) ? EOS_TRUE : EOS_FALSE;
        offer.PriceResult = (flags & 2) ? EOS_EResult::EOS_NotFound : EOS_EResult::EOS_Success;
        // Keep the decimal count mostly small, so prices that fit are common.
        if (flags & 4)
            offer.DecimalPoint %= 24;
        std::string id, title, description, currency;
        const bool hasId = NextText(data, size, id);
        NextText(data, size, title);
        NextText(data, size, description);
        NextText(data, size, currency);
        offer.Id = hasId && !(flags & 8) ? id.c_str() : nullptr;
        offer.TitleText = title.c_str();
        offer.DescriptionText = description.c_str();
        offer.CurrencyCode = (flags & 16) ? nullptr : currency.c_str();
        if (auto product = Epic::ProductFromOffer(index, offer))
            catalogue.push_back(std::move(*product));
    }
    const std::string text = WideToUTF8(BuildStoreCatalogueMessage(catalogue, u""));
    if (!IsValidJson(text))
        std::abort();
    return 0;
}
