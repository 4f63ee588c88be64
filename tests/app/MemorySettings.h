#pragma once
// The local settings store in memory, for the scene tests: what the scene
// writes can be read back and seeded before it starts.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/text/LocalSettings.h"

class MemorySettings : public LocalSettingsBackend {
public:
    std::map<std::string, std::string> values;
    bool IsStoreAvailable() override { return true; }
    std::string ReadString(const char* key) override { return values.count(key) ? values[key] : ""; }
    void WriteString(const char* key, const std::string& value) override { values[key] = value; }
    void DeleteKey(const char* key) override { values.erase(key); }
    void Flush() override {}
    std::string Base64Encode(const uint8_t* b, size_t n) override { return std::string(reinterpret_cast<const char*>(b), n); }
    bool Base64Decode(const std::string& t, std::vector<uint8_t>& out) override
    {
        out.assign(t.begin(), t.end());
        return true;
    }
    void SetCipherKey(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void RunCipher(uint32_t*, size_t) override {}
};
