// Epic over the EOS stand-in: the idle per-frame tick of a signed-in client,
// and a catalogue of 1000 offers turned into products and the
// "storeCatalogue" text the page receives.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "FakeEos.h"
#include "app/StoreCommands.h"
#include "core/text/PlatformCache.h"
#include "web/Epic.h"

namespace {

// A signed-in Epic in the Epic mode; leaves nothing behind.
class SignedInEpic {
public:
    explicit SignedInEpic(size_t offers)
    {
        m_saved = PlatformCache::GetInstance().GetStartupParams();
        Epic::ResetForTest();
        for (size_t i = 0; i < offers; ++i) {
            FakeEos::Offer offer;
            offer.id = "offer" + std::to_string(i);
            offer.title = "Bundle " + std::to_string(i);
            offer.currentPrice = 99 + i;
            offer.originalPrice = 199 + i;
            m_eos.offers.push_back(offer);
        }
        PlatformCache::GetInstance().SetStartupParams("-EpicPortal");
        Epic::Tick();
    }
    ~SignedInEpic()
    {
        Epic::ResetForTest();
        PlatformCache::GetInstance().SetStartupParams(m_saved);
    }
    bool Ok() { return Epic::GetInstance() && Epic::GetInstance()->GetState() == Epic::kSignedIn; }

private:
    FakeEos m_eos;
    std::string m_saved;
};

void BM_EpicIdleTick(benchmark::State& state)
{
    SignedInEpic epic(0);
    if (!epic.Ok()) {
        state.SkipWithError("not signed in");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Epic::Tick());
}
BENCHMARK(BM_EpicIdleTick)->Unit(benchmark::kNanosecond);

size_t g_textLength = 0;

void OnCatalogue(const StoreCatalogue& catalogue, const std::u16string& error)
{
    g_textLength = BuildStoreCatalogueMessage(catalogue, error).size();
}

void BM_EpicOffersToCatalogueText1000(benchmark::State& state)
{
    SignedInEpic epic(1000);
    if (!epic.Ok()) {
        state.SkipWithError("not signed in");
        return;
    }
    for (auto _ : state) {
        g_textLength = 0;
        Epic::GetStoreManager()->GetCatalogue(OnCatalogue);   // answered inside its own tick
        benchmark::DoNotOptimize(g_textLength);
    }
    if (g_textLength == 0)
        state.SkipWithError("no catalogue text");
}
BENCHMARK(BM_EpicOffersToCatalogueText1000)->Unit(benchmark::kMillisecond);

}  // namespace
