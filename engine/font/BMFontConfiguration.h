#pragma once
// One parsed bitmap-font description (BMFont .fnt, text or binary form):
// where each character lies in the page image, its offsets and advance, and
// the kerning pairs. The bytes come from a file; anything malformed (a block
// or line running past its bounds, a missing key, a name too long) refuses
// the whole file rather than leaving half-read definitions.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/base/Rect.h"
#include "engine/base/Ref.h"

namespace engine2d {

struct BMFontDef {
    uint32_t charID = 0;
    Rect rect;
    int16_t xOffset = 0;
    int16_t yOffset = 0;
    int16_t xAdvance = 0;
};

struct BMFontPadding {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class BMFontConfiguration : public Ref {
public:
    // Text lines and page names longer than these are refused.
    static constexpr size_t kMaxLineLength = 511;
    static constexpr size_t kMaxPageNameLength = 255;
    // A description larger than this is refused unread.
    static constexpr long long kMaxFileBytes = 8 << 20;

    // Reads and parses the file; null when it cannot. The caller owns the
    // new reference.
    static BMFontConfiguration* create(const std::string& fntFile);
    // Parses bytes already read; the page name stays as written (unresolved).
    // Null when they do not parse; the caller owns the new reference.
    static BMFontConfiguration* createFromBytes(const std::string& bytes);
    bool parse(const std::string& bytes);

    // Key of a kerning pair: first in the upper 32 bits, second in the lower.
    static uint64_t kerningKey(uint32_t first, uint32_t second) { return (uint64_t(first) << 32) | second; }

    std::unordered_map<uint32_t, BMFontDef> fontDefDictionary;
    std::unordered_map<uint64_t, int> kerningDictionary;
    std::set<uint32_t> characterSet;
    int commonHeight = 0;
    BMFontPadding padding;
    std::string atlasName;
    int fontSize = 0;

private:
    BMFontConfiguration() = default;
    bool parseText(const std::string& bytes);
    bool parseBinary(const std::string& bytes);
    void addDefinition(const BMFontDef& def);
};

// The process-wide cache of parsed descriptions, by file name as given.
class BMFontConfigurationCache {
public:
    // The cached configuration, parsing the file on a miss; null on failure.
    static BMFontConfiguration* get(const std::string& fntFile);
    // Releases every cached configuration.
    static void purge();
};

}  // namespace engine2d
