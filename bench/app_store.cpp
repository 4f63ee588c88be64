// The store's catalogue message: 200 products formatted into one
// "storeCatalogue" text and checked as JSON, as the catalogue answer does
// before the page gets it.
#include <benchmark/benchmark.h>

#include <string>

#include "app/FrontEndMessages.h"
#include "app/StoreCommands.h"
#include "core/text/StringUtils.h"

namespace {

StoreCatalogue MakeCatalogue(int count)
{
    StoreCatalogue catalogue;
    for (int i = 0; i < count; ++i) {
        StoreProduct p;
        p.title = u"Bundle \"" + UTF8ToWide(std::to_string(i)) + u"\"";
        p.sku = UTF8ToWide("f20c6e8a4b1d973e05a2c8f6d4b0" + std::to_string(1000 + i));
        p.term = i % 4;
        p.price = i % 2 ? u"$1,234.56" : u"4,99 €";
        p.originalPrice = i % 3 ? u"" : u"99.99";
        p.currencyString = u"USD";
        catalogue.push_back(std::move(p));
    }
    return catalogue;
}

void BM_StoreCatalogue200(benchmark::State& state)
{
    const StoreCatalogue catalogue = MakeCatalogue(200);
    for (auto _ : state) {
        const std::u16string message = BuildStoreCatalogueMessage(catalogue, u"");
        const bool valid = IsValidJson(WideToUTF8(message));
        benchmark::DoNotOptimize(valid);
    }
}
BENCHMARK(BM_StoreCatalogue200)->Unit(benchmark::kMicrosecond);

}  // namespace
