/*
 * Stores settings as plain text or as enciphered Base64 through a backend that owns the file.
 * GetString and SetString choose the form, and the fallback class supplies the secure one. Its
 * first secure call reads or creates the salt and installs the cipher key; later calls reuse that
 * key. The salt itself goes through the plain path, because it is needed before any key exists.
 */
#include "core/text/LocalSettings.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "core/log/CGLog.h"
#include "core/text/RandomSource.h"

namespace {

// The salt's four words live in plain form under these keys.
const char* const kSaltKeys[4] = {"English", "Difficulty", "Gain", "CheatCode"};

// A missing or non-hexadecimal salt entry parses to 0, and one beyond strtoul's range becomes
// all-ones after the cast, so both count as invalid.
bool IsValidSaltWord(uint32_t word)
{
    return word != 0 && word != 0xFFFFFFFFu;
}

uint32_t NewSaltWord()
{
    // From the kernel's generator: the salt must not follow from a clock or a
    // guessable seed. 0 and all-ones mark an invalid word, so they are redrawn.
    for (;;) {
        const uint32_t word = SecureRandomU32();
        if (IsValidSaltWord(word))
            return word;
    }
}

}  // namespace

LocalSettingsCipherConstants DefaultLocalSettingsCipherConstants()
{
    return {{0x6B1E4F27u, 0x93C0A5D1u, 0x2F8D7E46u, 0xC45A19B3u}};
}

std::string LocalSettings::ReadPlainString(const std::string& key)
{
    if (_backend == nullptr || !_backend->IsStoreAvailable())
        return "";
    return _backend->ReadString(key.c_str());
}

std::string LocalSettings::GetString(const std::string& key, int secure)
{
    // Only exactly 1 asks for the secure form. Reading a securely written key with any other value
    // returns its Base64 text undeciphered.
    if (secure == 1 && IsSecureAvailable())
        return GetSecure(key);
    return ReadPlainString(key);
}

bool IsStorableSettingsKey(const std::string& key)
{
    if (key.empty() || key.size() > kMaxSettingsKeyBytes)
        return false;
    // Explicit ranges keep the test to ASCII whatever the locale, which isalpha would not.
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!isLetter(key[0]) && key[0] != '_' && key[0] != ':')
        return false;
    for (char c : key)
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-' && c != '_' && c != ':')
            return false;
    return true;
}

void LocalSettings::SetString(const std::string& key, const std::string& value, int secure)
{
    if (!IsStorableSettingsKey(key)) {
        CGLog(CGLOG_ERROR, "Local settings: refused a key the settings file cannot hold (%zu bytes)", key.size());
        return;
    }
    // This holds for the secure form too, since GetSecure ends the value at its first zero byte.
    if (value.find('\0') != std::string::npos) {
        CGLog(CGLOG_ERROR, "Local settings: refused the value of '%s': it holds a NUL byte", key.c_str());
        return;
    }
    if (secure == 1 && IsSecureAvailable()) {
        SetSecure(key, value);
        return;
    }
    if (_backend == nullptr || !_backend->IsStoreAvailable())
        return;
    // An absent key reads back as "", so deleting it looks the same to GetString as storing an
    // empty value.
    if (value.empty())
        _backend->DeleteKey(key.c_str());
    else
        _backend->WriteString(key.c_str(), value);
    _backend->Flush();
}

LocalSettingsFallback::LocalSettingsFallback(LocalSettingsBackend* backend,
                                             const LocalSettingsCipherConstants& constants)
    : LocalSettings(backend), _constants(constants)
{
}

void LocalSettingsFallback::ReadSalt(uint32_t salt[4])
{
    bool valid = true;
    // Stops at the first bad word. One bad word replaces all four, and values enciphered under the
    // old salt then no longer decipher to their text.
    for (int i = 0; i < 4 && valid; ++i) {
        const std::string text = ReadPlainString(kSaltKeys[i]);
        salt[i] = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
        valid = IsValidSaltWord(salt[i]);
    }
    if (valid) {
        CGLog(2, "Salt read in OK.");
        return;
    }
    CGLog(4, "Could not read valid salt, so generating a new one.");
    for (int i = 0; i < 4; ++i) {
        salt[i] = NewSaltWord();
        // Without a store the new salt lives only in the key this object installs, so another
        // object would draw a different one.
        if (_backend != nullptr && _backend->IsStoreAvailable()) {
            char text[16];
            // Ten characters and the terminator fit in 16 bytes, and strtoul in base 16 accepts
            // the 0x prefix when the word is read back.
            std::snprintf(text, sizeof(text), "0x%08x", salt[i]);
            _backend->WriteString(kSaltKeys[i], text);
            _backend->Flush();
        }
    }
}

// Must run before any RunCipher call. The flag limits the salt lookup to once per object, so later
// changes to the stored salt do not alter the key in use.
void LocalSettingsFallback::InstallKey()
{
    if (_keyInstalled)
        return;
    uint32_t salt[4];
    ReadSalt(salt);
    if (_backend != nullptr)
        _backend->SetCipherKey(salt[0] ^ _constants.words[0], salt[1] ^ _constants.words[1],
                               salt[2] ^ _constants.words[2], salt[3] ^ _constants.words[3]);
    _keyInstalled = true;
}

std::string LocalSettingsFallback::GetSecure(const std::string& key)
{
    InstallKey();
    const std::string text = ReadPlainString(key);
    if (text.empty() || _backend == nullptr)
        return "";
    std::vector<uint8_t> bytes;
    if (!_backend->Base64Decode(text, bytes))
        return "";
    // Only whole words are deciphered. The copies through a word vector avoid reading the byte
    // buffer as uint32_t, and match the byte order SetSecure used.
    const size_t wordCount = bytes.size() / 4;
    std::vector<uint32_t> words(wordCount);
    std::memcpy(words.data(), bytes.data(), wordCount * 4);
    _backend->RunCipher(words.data(), wordCount);
    std::memcpy(bytes.data(), words.data(), wordCount * 4);
    // The zero padding added by SetSecure marks the end; if no zero is found, all the bytes are
    // returned.
    const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), zero);
}

void LocalSettingsFallback::SetSecure(const std::string& key, const std::string& value)
{
    InstallKey();
    if (_backend == nullptr)
        return;
    // n / 2 + 1 words: room for the value and at least one zero byte after it.
    std::vector<uint32_t> words(value.size() / 2 + 1, 0);
    // A 5-byte value gets 5 / 2 + 1 = 3 words, so 7 zero bytes follow it. An empty value still
    // gets one word to encipher.
    std::memcpy(words.data(), value.data(), value.size());
    _backend->RunCipher(words.data(), words.size());
    const std::string text = _backend->Base64Encode(reinterpret_cast<const uint8_t*>(words.data()), words.size() * 4);
    if (_backend->IsStoreAvailable()) {
        if (text.empty())
            _backend->DeleteKey(key.c_str());
        else
            _backend->WriteString(key.c_str(), text);
        _backend->Flush();
    }
}

std::unique_ptr<LocalSettings> CreateLocalSettingsFallback(LocalSettingsBackend* backend,
                                                           const LocalSettingsCipherConstants& constants)
{
    return std::make_unique<LocalSettingsFallback>(backend, constants);
}
