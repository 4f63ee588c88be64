#pragma once
// The small key/value store through which the application shell and the web
// front end keep settings between runs. Values live in the engine's settings
// file; the engine side implements LocalSettingsBackend (core does not depend
// on the engine).
//
// The "secure" form is obfuscation, not protection: the value is XORed with a
// key stream keyed from a per-installation salt kept in the same file and a
// program-wide constant, so anyone with the file and the program can read it.
// It only keeps values from being readable at a glance.
//
// Used on the main thread; no lock of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the local settings need of the engine: its settings store, Base64 and
// the key-stream routine.
class LocalSettingsBackend {
public:
    virtual ~LocalSettingsBackend() = default;
    // False when the settings file can be neither found nor created.
    virtual bool IsStoreAvailable() = 0;
    // "" when the key is absent.
    virtual std::string ReadString(const char* key) = 0;
    virtual void WriteString(const char* key, const std::string& value) = 0;
    virtual void DeleteKey(const char* key) = 0;
    virtual void Flush() = 0;
    virtual std::string Base64Encode(const uint8_t* bytes, size_t length) = 0;
    // False on malformed text.
    virtual bool Base64Decode(const std::string& text, std::vector<uint8_t>& bytes) = 0;
    virtual void SetCipherKey(uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3) = 0;
    // XORs the words in place; running it twice restores them.
    virtual void RunCipher(uint32_t* words, size_t count) = 0;
};

// The four words combined with the salt to make the cipher key. A setting of
// the application rather than a constant of this file; every build that must
// read the same settings file uses the same words.
struct LocalSettingsCipherConstants {
    uint32_t words[4];
};
// The words the client has always used (its settings files depend on them).
LocalSettingsCipherConstants DefaultLocalSettingsCipherConstants();

// The one rule for a settings key, kept by the store and by every command
// that names a key: what the settings file can hold and read back, an ASCII
// XML name (a letter, '_' or ':' first, then letters, digits and ".-_:") of
// at most kMaxSettingsKeyBytes.
constexpr size_t kMaxSettingsKeyBytes = 64;
bool IsStorableSettingsKey(const std::string& key);

class LocalSettings {
public:
    explicit LocalSettings(LocalSettingsBackend* backend) : _backend(backend) {}
    virtual ~LocalSettings() = default;
    virtual void SetSecure(const std::string& key, const std::string& value) = 0;
    virtual std::string GetSecure(const std::string& key) = 0;
    virtual bool IsSecureAvailable() { return false; }

    std::string GetString(const std::string& key, int secure);
    // An empty plain value deletes the key. A key outside the rule above, or
    // a value holding a NUL byte (the file would keep only what comes before
    // it), is refused with a log line and changes nothing.
    void SetString(const std::string& key, const std::string& value, int secure);

protected:
    std::string ReadPlainString(const std::string& key);

    LocalSettingsBackend* _backend;  // not owned; outlives this object
};

class LocalSettingsFallback : public LocalSettings {
public:
    LocalSettingsFallback(LocalSettingsBackend* backend, const LocalSettingsCipherConstants& constants);
    void SetSecure(const std::string& key, const std::string& value) override;
    std::string GetSecure(const std::string& key) override;
    bool IsSecureAvailable() override { return true; }

    // Reads the per-installation salt, or makes and stores a new one.
    void ReadSalt(uint32_t salt[4]);

private:
    void InstallKey();

    LocalSettingsCipherConstants _constants;
    bool _keyInstalled = false;
};

std::unique_ptr<LocalSettings> CreateLocalSettingsFallback(
    LocalSettingsBackend* backend,
    const LocalSettingsCipherConstants& constants = DefaultLocalSettingsCipherConstants());
