// The settings file as found on disk (hand-edited, damaged, hostile): reads,
// a write and a delete must neither crash nor leave an unreadable file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/platform/UserDefault.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/qv_fuzz_settings_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        return std::string(made);
    }();
    static const std::string path = folder + "/UserDefault.xml";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    engine2d::UserDefault::setSettingsFilePath(path);
    engine2d::UserDefault* store = engine2d::UserDefault::getInstance();
    if (store == nullptr)
        std::abort();
    for (const char* key : {"a", "volume", "English", "userDefaultRoot"}) {
        store->getStringForKey(key, "");
        store->getIntegerForKey(key, 0);
        store->getDoubleForKey(key, 0.0);
        store->getDataForKey(key);
    }
    store->setStringForKey("a", "value <&>");
    if (store->getStringForKey("a", "") != "value <&>")
        std::abort();  // a set must always be readable back
    store->deleteValueForKey("volume");
    engine2d::UserDefault::destroyInstance();
    std::remove((path + ".damaged").c_str());
    return 0;
}
