// The front end's translation dictionaries: any text parses to a bounded
// namespace map or to none with an error, and a parsed map's texts translate
// to exactly what it holds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Translations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    I18N::NamespaceMap map = ParseTranslationDictionaries(text, &error);
    if (!error.empty() && !map.empty())
        std::abort();
    size_t bytes = 0;
    for (const auto& [space, entries] : map)
        for (const auto& [from, to] : entries)
            bytes += from.size() + to.size();
    if (bytes > text.size())
        std::abort();
    const I18N::NamespaceMap copy = map;
    I18N& i18n = I18N::GetInstance();
    i18n.SetDictionaries(std::move(map));
    for (const char* space : {"native", "challenge_script"}) {
        auto it = copy.find(space);
        if (it == copy.end())
            continue;
        for (const auto& [from, to] : it->second) {
            bool found = false;
            if (i18n.Translate(std::string(space) == "challenge_script", from, &found) != to || !found)
                std::abort();
        }
    }
    return 0;
}
