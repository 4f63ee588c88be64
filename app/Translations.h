#pragma once
// The translations of the texts the client draws itself. The front end sends
// the dictionaries for the player's language (namespace -> English text ->
// translation) and names the active language; a new set of dictionaries
// replaces the old one whole. The language chooses fonts and log wording
// only: lookups go by namespace and text alone.
//
// Threading: Translate from any thread (shared "Translation dictionary"
// lock); SetDictionaries and the language setters on the main thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "app/PreparedCalls.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/text/PageValue.h"

class I18N {
public:
    using Dictionary = std::unordered_map<std::string, std::string>;
    using NamespaceMap = std::unordered_map<std::string, Dictionary>;

    static I18N& GetInstance();

    int GetLanguage() const { return m_language.load(); }
    std::string GetLanguageCode() const;
    void SetLanguageIndex(int index);
    // Selects by the code's primary subtag; an unknown one selects English
    // and returns false.
    bool SetLanguage(const PageValue& language);
    void SetDictionaries(NamespaceMap dictionaries);
    // Namespace "native" when challengeScript is false, else "challenge_script".
    std::string Translate(bool challengeScript, const std::string& text, bool* found = nullptr);

private:
    I18N();

    std::atomic<int32_t> m_language{0};
    CReadWriteCritSect m_lock{"Translation dictionary"};
    NamespaceMap m_dictionaries;   // guarded by m_lock
};

// A set of dictionaries is a few hundred short texts; more is not a
// dictionary. Both bounds hold what one set may hold in memory, kept or in
// use: at most kMaxDictionaryBytes of JSON text, read into at most
// kMaxDictionaryEntries entries (namespaces and translations together, each
// a hash-map node of two short strings, about 100 bytes: some 6 MiB with the
// text).
constexpr size_t kMaxDictionaryBytes = 1 << 20;
constexpr size_t kMaxDictionaryEntries = 64 * 1024;
// The dictionaries in a translationDictionaries text; invalid JSON, or a
// text or set over its bound, gives none, with why in error.
I18N::NamespaceMap ParseTranslationDictionaries(const std::string& text, std::string* error);
// The command's reading, where the page's call arrives (any thread): the
// "dictionary" parameter, parsed.
std::shared_ptr<PreparedCall> PrepareTranslationDictionaries(const std::u16string& command);
// The command's handler: replaces the set with the parsed one.
void ReceiveTranslationDictionaries(const std::u16string& command);
