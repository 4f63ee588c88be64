/*
 * Turns the bytes of a bitmap-font description into lookup tables for glyphs and kerning, and
 * caches the results by file name. A cache miss checks the file size, reads the bytes and parses
 * them; the first bytes decide between the text and the binary reader. Both readers fill the same
 * tables and report failure to the factory, which then drops the half-filled object. The cache
 * holds one reference per entry until it is purged.
 */
#include "engine/font/BMFontConfiguration.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/platform/FileUtils.h"

namespace engine2d {

namespace {

// strtol-style number at the start of `text` (leading blanks skipped, as
// sscanf does); false when there is none.
bool readLong(std::string_view text, long long& out)
{
    // strtoll needs a terminated string, which a view into a longer line is not. The copy supplies
    // the terminator, and the cut at 32 characters keeps it small however long the rest of the
    // line is.
    const std::string copy(text.substr(0, 32));
    const char* begin = copy.c_str();
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(begin, &end, 10);
    // An end pointer that has not moved means no digits were found, which tells a missing number
    // from a real 0.
    return end != begin;
}

bool readFloat(std::string_view text, float& out)
{
    const std::string copy(text.substr(0, 64));
    const char* begin = copy.c_str();
    char* end = nullptr;
    out = std::strtof(begin, &end);
    return end != begin;
}

// Finds `key` at or after `from`; the value starts right after it.
bool findKey(std::string_view line, std::string_view key, size_t& from)
{
    // The search only moves forward, so keys read with one cursor must appear in the order they
    // are asked for. On a miss the cursor keeps its old place.
    const size_t at = line.find(key, from);
    if (at == std::string_view::npos) {
        return false;
    }
    from = at + key.size();
    return true;
}

bool keyInt(std::string_view line, std::string_view key, size_t& from, long long& out)
{
    // The cursor is left at the start of the value, not after it; the next key search simply runs
    // over the digits.
    return findKey(line, key, from) && readLong(line.substr(from), out);
}

uint16_t le16(const unsigned char* p)
{
    // The low byte comes first: bytes 0x34 0x12 give 0x1234.
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char* p)
{
    // Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 as a
    // signed int would reach the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Hands out the pointer itself by reference, so that the cache can create the table on demand and
// set it back to null on purge.
std::unordered_map<std::string, BMFontConfiguration*>*& cache()
{
    static std::unordered_map<std::string, BMFontConfiguration*>* instance = nullptr;
    return instance;
}

}  // namespace

BMFontConfiguration* BMFontConfiguration::create(const std::string& fntFile)
{
    FileUtils* files = FileUtils::getInstance();
    const std::string fullPath = files->fullPathFor(fntFile);
    if (fullPath.empty() || files->getFileSize(fullPath) > kMaxFileBytes) {
        return nullptr;
    }
    const std::string bytes = files->readString(fullPath);
    auto* config = new BMFontConfiguration();
    if (!config->parse(bytes)) {
        // Releasing gives up the new object's reference, along with whatever definitions were read
        // before the failure.
        config->release();
        return nullptr;
    }
    // The page name is known only after parsing, and it is resolved against the name as the caller
    // gave it, not against fullPath.
    config->atlasName = files->fullPathRelativeTo(config->atlasName, fntFile);
    return config;
}

BMFontConfiguration* BMFontConfiguration::createFromBytes(const std::string& bytes)
{
    auto* config = new BMFontConfiguration();
    if (!config->parse(bytes)) {
        config->release();
        return nullptr;
    }
    return config;
}

bool BMFontConfiguration::parse(const std::string& bytes)
{
    if (bytes.empty()) {
        return false;
    }
    // This test comes before the text reader, which would find no known line starts in binary data
    // and could accept it as an empty font.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "BMF") == 0) {
        return parseBinary(bytes);
    }
    if (bytes[0] == '\0') {
        return false;
    }
    return parseText(bytes);
}

void BMFontConfiguration::addDefinition(const BMFontDef& def)
{
    // A character listed twice keeps its last definition, and the set holds its id once.
    fontDefDictionary[def.charID] = def;
    characterSet.insert(def.charID);
}

bool BMFontConfiguration::parseText(const std::string& bytes)
{
    const std::string_view all(bytes);
    size_t start = 0;
    for (;;) {
        const size_t newline = all.find('\n', start);
        // A last part without a newline is not a line.
        if (newline == std::string_view::npos) {
            break;
        }
        const std::string_view line = all.substr(start, newline - start);
        start = newline + 1;
        if (line.size() > kMaxLineLength) {
            return false;
        }
        // This cursor starts afresh on every line, so key order matters within a line but not
        // between lines.
        size_t at = 0;
        long long value = 0;
        if (line.rfind("info face", 0) == 0) {
            if (!keyInt(line, "size=", at, value)) {
                return false;
            }
            fontSize = int(value);
            // Padding has a cursor of its own starting at 0, so it may stand before or after the
            // size, and it may be absent.
            size_t p = 0;
            if (findKey(line, "padding=", p)) {
                long long sides[4] = {};
                std::string_view rest = line.substr(p);
                for (int i = 0; i < 4; ++i) {
                    if (!readLong(rest, sides[i])) {
                        return false;
                    }
                    // Three commas must separate the four sides; none is needed after the last.
                    // The order is top, right, bottom, left, so 1,2,3,4 gives top 1 and left 4.
                    const size_t comma = rest.find(',');
                    if (i < 3) {
                        if (comma == std::string_view::npos) {
                            return false;
                        }
                        rest = rest.substr(comma + 1);
                    }
                }
                padding.top = int(sides[0]);
                padding.right = int(sides[1]);
                padding.bottom = int(sides[2]);
                padding.left = int(sides[3]);
            }
        } else if (line.rfind("common lineHeight", 0) == 0) {
            if (!keyInt(line, "lineHeight=", at, value)) {
                return false;
            }
            commonHeight = int(value);
        } else if (line.rfind("page id", 0) == 0) {
            const size_t open = line.find('"');
            // Without an opening quote, close becomes npos as well, so the test below refuses the
            // line before its subtraction is used.
            const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
            if (close == std::string_view::npos || close - open - 1 > kMaxPageNameLength) {
                return false;
            }
            atlasName = std::string(line.substr(open + 1, close - open - 1));
        } else if (line.rfind("chars c", 0) == 0) {
            // The line with the character count must be caught before the shorter "char" test,
            // which would also match it and then demand an id. The count is not needed, as the
            // tables grow by themselves.
            continue;
        } else if (line.rfind("char", 0) == 0) {
            BMFontDef def;
            long long id = 0;
            long long offsets[3] = {};
            float box[4] = {};
            if (!keyInt(line, "id=", at, id)) {
                return false;
            }
            // The order of these names is the order required in the line, and also that of the
            // Rect arguments below.
            static const char* const kBox[4] = {"x=", "y=", "width=", "height="};
            for (int i = 0; i < 4; ++i) {
                if (!findKey(line, kBox[i], at) || !readFloat(line.substr(at), box[i])) {
                    return false;
                }
            }
            static const char* const kOffsets[3] = {"xoffset=", "yoffset=", "xadvance="};
            for (int i = 0; i < 3; ++i) {
                if (!keyInt(line, kOffsets[i], at, offsets[i])) {
                    return false;
                }
            }
            def.charID = uint32_t(id);
            def.rect = Rect(box[0], box[1], box[2], box[3]);
            def.xOffset = int16_t(offsets[0]);
            def.yOffset = int16_t(offsets[1]);
            def.xAdvance = int16_t(offsets[2]);
            addDefinition(def);
        } else if (line.rfind("kerning first", 0) == 0) {
            long long first = 0;
            long long second = 0;
            long long amount = 0;
            if (!keyInt(line, "first=", at, first) || !keyInt(line, "second=", at, second) ||
                !keyInt(line, "amount=", at, amount)) {
                return false;
            }
            // A repeated pair overwrites the earlier amount. Lines with an unknown start fall
            // through the whole chain and are skipped.
            kerningDictionary[kerningKey(uint32_t(first), uint32_t(second))] = int(amount);
        }
    }
    return true;
}

bool BMFontConfiguration::parseBinary(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 4) {
        return false;
    }
    // Blocks start after the three tag bytes and one further byte, whose value is not examined.
    size_t at = 4;
    while (at < size) {
        // Each block's header and payload must lie inside the data.
        if (size - at < 5) {
            return false;
        }
        const uint8_t type = data[at];
        const uint32_t length = le32(data + at + 1);
        at += 5;
        // Comparing with the bytes left avoids at + length, which could wrap where size_t has 32
        // bits. The position never exceeds size here, so the subtraction cannot wrap either.
        if (length > size - at) {
            return false;
        }
        const unsigned char* block = data + at;
        switch (type) {
        case 1:
            // The highest byte read below is block[10], hence at least 11 bytes.
            if (length < 11) {
                return false;
            }
            fontSize = le16(block);
            padding.top = block[7];
            padding.right = block[8];
            padding.bottom = block[9];
            padding.left = block[10];
            break;
        case 2:
            if (length < 2) {
                return false;
            }
            commonHeight = le16(block);
            break;
        case 3: {
            // The search stays inside the block, so an unterminated name is refused instead of
            // being read past its end. The first name is taken; further ones in the same block are
            // ignored.
            const void* nul = std::memchr(block, 0, length);
            if (nul == nullptr) {
                return false;
            }
            const size_t nameLength = size_t(static_cast<const unsigned char*>(nul) - block);
            if (nameLength > kMaxPageNameLength) {
                return false;
            }
            atlasName.assign(reinterpret_cast<const char*>(block), nameLength);
            break;
        }
        case 4:
            // Records are 20 bytes long; a length of 45 gives two, and the 5 bytes over are
            // ignored.
            for (uint32_t i = 0; i < length / 20; ++i) {
                const unsigned char* r = block + i * 20;
                BMFontDef def;
                def.charID = le32(r);
                def.rect = Rect(le16(r + 4), le16(r + 6), le16(r + 8), le16(r + 10));
                // The cast brings back the sign: bytes 0xFE 0xFF read as 65534 and become -2.
                def.xOffset = int16_t(le16(r + 12));
                def.yOffset = int16_t(le16(r + 14));
                def.xAdvance = int16_t(le16(r + 16));
                addDefinition(def);
            }
            break;
        case 5:
            for (uint32_t i = 0; i < length / 10; ++i) {
                const unsigned char* r = block + i * 10;
                kerningDictionary[kerningKey(le32(r), le32(r + 4))] = int16_t(le16(r + 8));
            }
            break;
        // Unknown block types are stepped over by their length.
        default:
            break;
        }
        at += length;
    }
    return true;
}

BMFontConfiguration* BMFontConfigurationCache::get(const std::string& fntFile)
{
    auto*& table = cache();
    if (table == nullptr) {
        table = new std::unordered_map<std::string, BMFontConfiguration*>();
    }
    const auto it = table->find(fntFile);
    if (it != table->end()) {
        return it->second;
    }
    BMFontConfiguration* config = BMFontConfiguration::create(fntFile);
    // A failure is not remembered, so the next request for this name tries the file again.
    if (config == nullptr) {
        return nullptr;
    }
    // The table takes over the reference from create. Callers get a borrowed pointer and must
    // retain it if they need it beyond a purge.
    table->emplace(fntFile, config);
    return config;
}

void BMFontConfigurationCache::purge()
{
    auto*& table = cache();
    if (table == nullptr) {
        return;
    }
    for (auto& entry : *table) {
        entry.second->release();
    }
    delete table;
    // Null makes the next get build a new table.
    table = nullptr;
}

}  // namespace engine2d
