#pragma once
// The scene's side of the store: the catalogue, customer-information and
// purchase commands, and the callbacks that turn the store's answers into
// "storeCatalogue", "storeCustomerInfo" and "paymentResult". The callbacks
// find the scene through its singleton and do nothing once it is gone.
// Main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "web/StoreManager.h"

// A price text as a JSON number: digits kept; the last "." or "," followed by
// one or two final digits is the decimal point and every other separator
// goes ("1,234.56" and "1.234,56" are 1234.56). No digit gives "0"; a text
// that still is no number (too many digits) gives none.
std::optional<std::u16string> PriceToNumberText(const std::u16string& price);
// The product's object; none when a price is no number.
std::optional<std::u16string> FormatStoreProductJSON(const StoreProduct& product);

std::u16string BuildStoreCatalogueMessage(const StoreCatalogue& catalogue, std::u16string error);
std::u16string BuildCustomerInfoMessage(const std::u16string& information, const std::u16string& error);
// The result word of a purchase status ("process_error" for unknown ones).
const char16_t* PurchaseResultWord(int32_t status, bool* known = nullptr);
std::u16string BuildPaymentResultMessage(const std::u16string& requestReference, const std::u16string& word,
                                         const std::u16string& detail, const std::u16string& sku);

void OnStoreCatalogue(const StoreCatalogue& catalogue, const std::u16string& error);
void OnStoreCustomerInfo(const std::u16string& information, const std::u16string& error);
void OnPurchaseResult(const std::u16string& requestReference, int32_t status, const std::u16string& detail,
                      const std::u16string& sku);

// The command handlers.
void CatalogueRequest(const std::u16string& command);
void RequestCustomerInfo(const std::u16string& command);
void MakePurchase(const std::u16string& command);
// The chosen store's name, for "init" and the client-information log.
std::u16string GetStoreName();
