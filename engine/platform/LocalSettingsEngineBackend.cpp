#include "engine/platform/LocalSettingsEngineBackend.h"

#include <cstdlib>

#include "engine/base/Base64.h"
#include "engine/base/CompressionUtils.h"
#include "engine/platform/UserDefault.h"

namespace engine2d {

bool LocalSettingsEngineBackend::IsStoreAvailable()
{
    return UserDefault::getInstance() != nullptr;
}

std::string LocalSettingsEngineBackend::ReadString(const char* key)
{
    UserDefault* store = UserDefault::getInstance();
    return store != nullptr ? store->getStringForKeyOrEmpty(key) : "";
}

void LocalSettingsEngineBackend::WriteString(const char* key, const std::string& value)
{
    if (UserDefault* store = UserDefault::getInstance())
        store->setStringForKey(key, value);
}

void LocalSettingsEngineBackend::DeleteKey(const char* key)
{
    if (UserDefault* store = UserDefault::getInstance())
        store->deleteValueForKey(key);
}

void LocalSettingsEngineBackend::Flush()
{
    if (UserDefault* store = UserDefault::getInstance())
        store->flush();
}

std::string LocalSettingsEngineBackend::Base64Encode(const uint8_t* bytes, size_t length)
{
    char* encoded = nullptr;
    const int n = base64Encode(bytes, static_cast<unsigned>(length), &encoded);
    std::string text = encoded != nullptr ? std::string(encoded, static_cast<size_t>(n)) : "";
    std::free(encoded);
    return text;
}

bool LocalSettingsEngineBackend::Base64Decode(const std::string& text, std::vector<uint8_t>& bytes)
{
    unsigned char* decoded = nullptr;
    const int n =
        base64Decode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()), &decoded);
    if (decoded == nullptr)
        return false;
    bytes.assign(decoded, decoded + n);
    std::free(decoded);
    return true;
}

void LocalSettingsEngineBackend::SetCipherKey(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3)
{
    CompressionUtils::setDecodeKey(k0, k1, k2, k3);
}

void LocalSettingsEngineBackend::RunCipher(uint32_t* words, size_t count)
{
    CompressionUtils::decodeKeyedWords(words, static_cast<ptrdiff_t>(count));
}

}  // namespace engine2d
