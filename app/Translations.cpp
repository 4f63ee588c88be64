/*
 * Holds the active language and the translation dictionaries, and turns the page's dictionary text
 * into a set ready to install. The work has two stages: the prepare function parses the text and
 * keeps its log lines with the result, then the receive function writes those lines and moves the
 * maps into the singleton. The write lock covers just the swap of old and new maps, so parsing and
 * freeing do not hold up Translate. The language index is a separate atomic, and changing it
 * leaves the dictionaries as they are.
 */
#include "app/Translations.h"

#include "core/log/CGLog.h"
#include "core/text/Hashes.h"
#include "core/text/PageValue.h"
#include "core/text/StringUtils.h"
#include "core/text/json11.h"

namespace {

// The position here is the language index. The highest index, 2, is also written out in CodeOf and
// GetLanguageCode, so a new language needs both bounds raised as well as its rows in
// kLanguageHashes.
const char* const kCodes[] = {"en", "zh-Hans", "th"};
// Each of a real set's translations gets its line; a page's set of many
// thousands would fill the log and hold the main thread a line at a time.
constexpr size_t kLoggedTranslations = 512;

struct LanguageHash {
    uint32_t hash;
    int language;
};
// The primary subtags the front end sends, by djb2 hash ("en", "zh", "th").
const LanguageHash kLanguageHashes[] = {
    {0x005977b8, 0}, {0x0f5fc9ce, 0}, {0x0f5fcbad, 0}, {0x00597a67, 1}, {0xa902141e, 1}, {0x005979a1, 2},
};

const char* CodeOf(int index) { return index >= 0 && index <= 2 ? kCodes[index] : "en"; }

}  // namespace

I18N& I18N::GetInstance()
{
    // C++ initialises a local static once even when several threads arrive together, so the first
    // call may come from any thread.
    static I18N instance;
    return instance;
}

I18N::I18N() { CGLog(CGLOG_IMPORTANT, "Language set to %s", kCodes[0]); }

std::string I18N::GetLanguageCode() const
{
    // Read once, so the range test and the returned code agree even if the language changes in
    // between.
    const int index = m_language.load();
    if (index < 0 || index > 2)
        CGLog(CGLOG_IMPORTANT, "I18N Unhandled language %d, returning en", index);
    return CodeOf(index);
}

void I18N::SetLanguageIndex(int index)
{
    // The index is stored unchecked: GetLanguage returns it as given, while CodeOf reads anything
    // outside 0 to 2 as "en".
    m_language.exchange(index);
    CGLog(CGLOG_IMPORTANT, "Language set to %s", CodeOf(index));
}

bool I18N::SetLanguage(const PageValue& language)
{
    const std::string& code = language.Use();
    // "en-GB" is cut to "en"; without a hyphen find gives npos and substr keeps the whole code.
    const std::string key = code.substr(0, code.find('-'));
    const uint32_t hash = HashDJB2(key.data(), key.size());
    for (const LanguageHash& row : kLanguageHashes) {
        if (row.hash == hash) {
            SetLanguageIndex(row.language);
            return true;
        }
    }
    CGLog(CGLOG_WARNING, "I18N Language '%s' does not have a fallback, using en",
          language.ForLog().c_str());
    // A false return still changes the language; it does not mean that the previous one was kept.
    SetLanguageIndex(0);
    return false;
}

void I18N::SetDictionaries(NamespaceMap dictionaries)
{
    // Logging runs on the new set before it is published, so readers are not blocked while the
    // lines are written.
    for (const auto& [space, entries] : dictionaries) {
        CGLog(CGLOG_IMPORTANT, "I18NGot a translation dictionary for the \"%s\" namespace",
              PageValue(space).ForLog().c_str());
        size_t logged = 0;
        for (const auto& [from, to] : entries) {
            // With 600 translations, 512 get a line, the 513th ends the loop, and the summary
            // below reports the remaining 88.
            if (logged++ == kLoggedTranslations)
                break;
            CGLog(CGLOG_INFO, "I18NGot translation from \"%s\" to \"%s\"", PageValue(from).ForLog().c_str(),
                  PageValue(to).ForLog().c_str());
        }
        if (entries.size() > kLoggedTranslations)
            CGLog(CGLOG_INFO, "I18NGot %zu more translations in the \"%s\" namespace, not logged one by one",
                  entries.size() - kLoggedTranslations, PageValue(space).ForLog().c_str());
    }
    {
        CWriteLock lock(m_lock);
        m_dictionaries.swap(dictionaries);
    }
    // The old set is freed here, outside the lock.
    dictionaries.clear();
    CGLog(CGLOG_INFO, "I18N Translation dictionaries set");
}

std::string I18N::Translate(bool challengeScript, const std::string& text, bool* found)
{
    const char* space = challengeScript ? "challenge_script" : "native";
    // Held until the result has been copied: a reference into the map would dangle once
    // SetDictionaries swaps the set and frees the old one.
    CReadLock lock(m_lock);
    auto outer = m_dictionaries.find(space);
    if (outer != m_dictionaries.end()) {
        auto inner = outer->second.find(text);
        if (inner != outer->second.end()) {
            if (found)
                *found = true;
            CGLog(CGLOG_INFO, "I18N Text \"%s\" translated to \"%s\"", PageValue(text).ForLog().c_str(),
                  PageValue(inner->second).ForLog().c_str());
            return inner->second;
        }
    }
    // The text itself is returned on a miss, so this flag is what tells a miss from a translation
    // equal to its source.
    if (found)
        *found = false;
    CGLog(CGLOG_INFO, "I18N Text \"%s\" has no translation to %s", PageValue(text).ForLog().c_str(), CodeOf(m_language.load()));
    return text;
}

I18N::NamespaceMap ParseTranslationDictionaries(const std::string& text, std::string* error)
{
    I18N::NamespaceMap out;
    // Tested before parsing, so oversized text never gets a parsed tree built for it.
    if (text.size() > kMaxDictionaryBytes) {
        *error = "dictionary text of " + std::to_string(text.size()) + " bytes is over the limit";
        return out;
    }
    // The error must be empty on entry, because any text in it after the parse counts as a
    // failure.
    const json11::Json parsed = json11::Json::parse(text, *error);
    if (!error->empty())
        return out;
    size_t count = 0;
    // A namespace counts as one entry besides its translations: two namespaces with 3 and 5
    // translations make 10. The total is known before anything is copied into the result.
    for (const auto& [space, entries] : parsed.object_items())
        count += 1 + entries.object_items().size();
    if (count > kMaxDictionaryEntries) {
        *error = "dictionary set of " + std::to_string(count) + " entries is over the limit";
        return out;
    }
    for (const auto& [space, entries] : parsed.object_items()) {
        // Indexing creates the namespace even when it has no translations. A value that is not an
        // object yields no items, and a translation that is not a string is stored as empty text.
        I18N::Dictionary& dictionary = out[space];
        for (const auto& [from, to] : entries.object_items())
            dictionary[from] = to.string_value();
    }
    return out;
}

namespace {

struct PreparedDictionaries : PreparedCall {
    I18N::NamespaceMap dictionaries;
};

// A log line shows its first 4095 bytes (CGLog's bound), so more of the
// text than that is never read for it.
constexpr size_t kShownDictionaryBytes = 4096;

}  // namespace

std::shared_ptr<PreparedCall> PrepareTranslationDictionaries(const std::u16string& command)
{
    auto prepared = std::make_shared<PreparedDictionaries>();
    const PageValue page = PageValue::Parameter(command, u"dictionary");
    const std::string& text = page.Use();
    prepared->Log(CGLOG_INFO, "Received new translation dictionaries: " + page.ForLog(kShownDictionaryBytes));
    std::string error;
    prepared->dictionaries = ParseTranslationDictionaries(text, &error);
    // A failed parse still returns a prepared call, with empty dictionaries, so the handler then
    // replaces the current set with nothing.
    if (!error.empty())
        prepared->Log(CGLOG_ERROR, "Error parsing translation dictionaries, using an empty one: " + error);
    return prepared;
}

void ReceiveTranslationDictionaries(const std::u16string& command)
{
    if (auto prepared = TakePreparedCallAs<PreparedDictionaries>("translationDictionaries", command,
                                                                 PrepareTranslationDictionaries)) {
        // Written first, so the log shows the receipt and any parse error ahead of the lines
        // SetDictionaries writes.
        prepared->LogLines();
        I18N::GetInstance().SetDictionaries(std::move(prepared->dictionaries));
    }
}
