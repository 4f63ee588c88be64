#pragma once
// The engine's side of the client's local settings: the UserDefault store,
// Base64 and the key-stream routine behind the core's interface.
#include "core/text/LocalSettings.h"

namespace engine2d {

class LocalSettingsEngineBackend : public LocalSettingsBackend {
public:
    bool IsStoreAvailable() override;
    std::string ReadString(const char* key) override;
    void WriteString(const char* key, const std::string& value) override;
    void DeleteKey(const char* key) override;
    void Flush() override;
    std::string Base64Encode(const uint8_t* bytes, size_t length) override;
    bool Base64Decode(const std::string& text, std::vector<uint8_t>& bytes) override;
    void SetCipherKey(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3) override;
    void RunCipher(uint32_t* words, size_t count) override;
};

}  // namespace engine2d
