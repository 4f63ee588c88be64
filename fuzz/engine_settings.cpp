// The settings file as found on disk (hand-edited, damaged, hostile): reads,
// a write and a delete must neither crash nor leave an unreadable file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/platform/UserDefault.h"

namespace {

std::string readAll(const std::string& path)
{
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes.append(buffer, n);
        std::fclose(file);
    }
    return bytes;
}

}  // namespace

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
    if (size > 0)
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
    const std::string before = readAll(path);
    store->setStringForKey("a", "value <&>");
    // A set either reads back or, when the document cannot be saved in a form
    // that reads back, leaves the file exactly as it was.
    if (store->getStringForKey("a", "") != "value <&>" && readAll(path) != before)
        std::abort();
    store->deleteValueForKey("volume");
    engine2d::UserDefault::destroyInstance();
    std::remove((path + ".damaged").c_str());
    return 0;
}
