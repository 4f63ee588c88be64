// The settings file: every get of the store itself parses the whole file,
// every set parses it and rewrites it (temporary file, fsync, rename). Compared with a plain tinyxml2
// parse-change-save round trip of the same document, which shows what the
// crash-safe save costs on top of the XML work. And what a burst of local
// settings writes costs the caller, now that the backend saves them later on
// its own thread.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <tinyxml2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/text/LocalSettings.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/LocalSettingsEngineBackend.h"
#include "engine/platform/UserDefault.h"

namespace {

std::string benchFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/qv_bench_settings_XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return folder;
}

// A fresh store over a file holding `keys` string values.
engine2d::UserDefault* storeWithKeys(int keys)
{
    const std::string path = benchFolder() + "/UserDefault.xml";
    std::remove(path.c_str());
    engine2d::UserDefault::destroyInstance();
    engine2d::UserDefault::setSettingsFilePath(path);
    engine2d::UserDefault* store = engine2d::UserDefault::getInstance();
    // Built in one document so that set-up does not cost keys^2 rewrites.
    tinyxml2::XMLDocument doc;
    doc.LinkEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* root = doc.NewElement("userDefaultRoot");
    doc.LinkEndChild(root);
    for (int i = 0; i < keys; ++i) {
        tinyxml2::XMLElement* e = doc.NewElement(("key" + std::to_string(i)).c_str());
        e->LinkEndChild(doc.NewText(("value number " + std::to_string(i)).c_str()));
        root->LinkEndChild(e);
    }
    doc.SaveFile(path.c_str());
    return store;
}

void BM_UserDefaultGetOneKey(benchmark::State& state)
{
    engine2d::UserDefault* store = storeWithKeys(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(store->getStringForKey("key0", ""));
}
BENCHMARK(BM_UserDefaultGetOneKey)->Arg(1)->Arg(500)->Unit(benchmark::kMicrosecond);

// With 500 keys this is one flush of the 500-key file.
void BM_UserDefaultSetOneKey(benchmark::State& state)
{
    engine2d::UserDefault* store = storeWithKeys(static_cast<int>(state.range(0)));
    int i = 0;
    for (auto _ : state)
        store->setStringForKey("key0", std::to_string(i++));
}
BENCHMARK(BM_UserDefaultSetOneKey)->Arg(1)->Arg(500)->Unit(benchmark::kMicrosecond);

// A page setting 1000 values in a loop, over a file of range(0) keys: the
// caller's time only; the save happens after each burst, outside the timing.
void BM_LocalSettingsBurstOf1000(benchmark::State& state)
{
    storeWithKeys(static_cast<int>(state.range(0)));
    engine2d::LocalSettingsEngineBackend backend;
    std::unique_ptr<LocalSettings> settings = CreateLocalSettingsFallback(&backend);
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            settings->SetString("page" + std::to_string(i % 50), std::to_string(round * 1000 + i), 0);
        state.PauseTiming();
        backend.Stop();
        ++round;
        state.ResumeTiming();
    }
    state.counters["saves"] = static_cast<double>(engine2d::UserDefault::savesMade());
}
BENCHMARK(BM_LocalSettingsBurstOf1000)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);

// A page's 1000 stored values, as the store command handles each: read the
// page's key list, write the value, write the list back; over a file of
// range(0) keys. All in one frame, this is the longest gap between two
// frames they could cause (the browser's budget spreads them over frames).
// "fileReads" counts the parses of the settings file on the caller's thread.
void BM_PageStoredValues1000(benchmark::State& state)
{
    storeWithKeys(static_cast<int>(state.range(0)));
    engine2d::LocalSettingsEngineBackend backend;
    std::unique_ptr<LocalSettings> settings = CreateLocalSettingsFallback(&backend);
    const unsigned long readsBefore = engine2d::UserDefault::readsMade();
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "page" + std::to_string(i % 200);
            std::string list = settings->GetString("FrontEndStoredKeys", 0);
            settings->SetString(name, std::to_string(round * 1000 + i), 0);
            if (list.find(name + "\n") == std::string::npos)
                list += name + "\n";
            settings->SetString("FrontEndStoredKeys", list, 0);
        }
        ++round;
    }
    state.counters["fileReads"] = static_cast<double>(engine2d::UserDefault::readsMade() - readsBefore);
    backend.Stop();
}
BENCHMARK(BM_PageStoredValues1000)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_Tinyxml2GetOneKey(benchmark::State& state)
{
    storeWithKeys(static_cast<int>(state.range(0)));
    const std::string path = benchFolder() + "/UserDefault.xml";
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        doc.LoadFile(path.c_str());
        benchmark::DoNotOptimize(doc.FirstChildElement()->FirstChildElement("key0")->GetText());
    }
}
BENCHMARK(BM_Tinyxml2GetOneKey)->Arg(1)->Arg(500)->Unit(benchmark::kMicrosecond);

// Plain round trip: load, change one key, save in place (no fsync, no rename).
void BM_Tinyxml2SetOneKey(benchmark::State& state)
{
    storeWithKeys(static_cast<int>(state.range(0)));
    const std::string path = benchFolder() + "/UserDefault.xml";
    int i = 0;
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        doc.LoadFile(path.c_str());
        doc.FirstChildElement()->FirstChildElement("key0")->SetText(std::to_string(i++).c_str());
        doc.SaveFile(path.c_str());
    }
}
BENCHMARK(BM_Tinyxml2SetOneKey)->Arg(1)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
