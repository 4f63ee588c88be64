/*
 * Builds font and image files in memory as byte strings, so that a test decides what each field
 * holds. The put functions append big-endian integers, the byte order of both sfnt and PNG, and
 * the builders are made from them. For a font in the engine's glyph format, the same list of
 * records goes through join for the glyph data and locaFor for the offsets, buildHeader makes the
 * header table, and buildSfnt wraps the result with the standard tables. The builders do not check
 * their specs, so a test can describe an inconsistent file on purpose.
 */
#pragma once
// Font files the font tests write themselves: a minimal sfnt (head, hhea,
// maxp, cmap, hmtx, loca, name, post and any extra tables), the engine's
// glyph-format tables, BDF bitmap fonts, and the DejaVu fonts of the system.
#include <cstdint>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fontfixtures {

inline void put8(std::string& s, int v)
{
    s += char(uint8_t(v));
}
// Keeps the low 16 bits, high byte first. Negative values come out in two's complement: the
// default descender of -224 becomes FF 20.
inline void put16(std::string& s, int v)
{
    s += char(uint8_t(v >> 8));
    s += char(uint8_t(v));
}
inline void put32(std::string& s, uint32_t v)
{
    put16(s, int(v >> 16));
    put16(s, int(v & 0xFFFF));
}

// The members must agree with each other, as buildSfnt writes them unchecked: loca needs
// glyphCount + 1 entries, and advances.size() is also the metric count that hhea announces for
// hmtx.
struct SfntSpec {
    int unitsPerEm = 1024;
    uint16_t glyphDataFormat = 0;
    int ascender = 800;
    int descender = -224;
    int glyphCount = 2;
    // character -> glyph index
    std::map<uint16_t, uint16_t> cmap;
    // cmap subtable platform and encoding: (3, 1) Unicode, (3, 0) symbol
    int cmapPlatform = 3;
    int cmapEncoding = 1;
    std::vector<uint16_t> advances;  // per glyph
    std::vector<uint32_t> loca;      // glyphCount + 1 offsets (long format)
    // Keyed by four-character tag. A tag that buildSfnt writes itself, such as "head", is replaced
    // by the built table; a tag shorter than four characters would shift the rest of the
    // directory.
    std::map<std::string, std::string> extraTables;
};

// Fills a map from tag to bytes, then lays it out in one pass. The map's ordering gives the
// ascending tags that an sfnt directory requires. Checksums and the directory's search fields stay
// zero, so the result suits readers that do not depend on them.
inline std::string buildSfnt(const SfntSpec& spec)
{
    std::map<std::string, std::string> tables = spec.extraTables;

    std::string head;
    put32(head, 0x00010000);
    put32(head, 0x00010000);
    put32(head, 0);
    put32(head, 0x5F0F3CF5);
    put16(head, 0);
    put16(head, spec.unitsPerEm);
    put32(head, 0);
    put32(head, 0);
    put32(head, 0);
    put32(head, 0);
    put16(head, 0);
    put16(head, spec.descender);
    put16(head, spec.unitsPerEm);
    put16(head, spec.ascender);
    put16(head, 0);
    put16(head, 8);
    put16(head, 2);
    put16(head, 1);  // long loca offsets
    put16(head, spec.glyphDataFormat);
    tables["head"] = head;

    std::string hhea;
    put32(hhea, 0x00010000);
    put16(hhea, spec.ascender);
    put16(hhea, spec.descender);
    put16(hhea, 0);
    put16(hhea, spec.unitsPerEm);
    // Eleven 16-bit fields lie between the largest advance and the metric count. A rise of 1 with
    // a run of 0 describes an upright caret.
    for (int i = 0; i < 11; ++i) {
        put16(hhea, i == 3 ? 1 : 0);  // caret slope rise 1
    }
    put16(hhea, int(spec.advances.size()));
    tables["hhea"] = hhea;

    std::string maxp;
    put32(maxp, 0x00010000);
    put16(maxp, spec.glyphCount);
    for (int i = 0; i < 13; ++i) {
        put16(maxp, i < 4 ? 64 : 1);
    }
    tables["maxp"] = maxp;

    std::string hmtx;
    for (uint16_t a : spec.advances) {
        put16(hmtx, a);
        put16(hmtx, 0);
    }
    tables["hmtx"] = hmtx;

    std::string loca;
    for (uint32_t o : spec.loca) {
        put32(loca, o);
    }
    tables["loca"] = loca;

    // cmap format 4, one segment per mapped character plus the end segment.
    std::string sub;
    const int segments = int(spec.cmap.size()) + 1;
    put16(sub, 4);
    // Seven 16-bit fields and one pad take 16 bytes, and each segment adds four 16-bit values. One
    // mapped character gives two segments, so 16 + 2 * 8 = 32.
    put16(sub, 16 + segments * 8);
    put16(sub, 0);
    put16(sub, segments * 2);
    int power = 1;
    int log2 = 0;
    // Finds the largest power of two that is not above the segment count, for the format's binary
    // search fields. Three segments give power 2 and log2 1, so the fields are 4, 1 and 6 - 4 = 2.
    while (power * 2 <= segments) {
        power *= 2;
        ++log2;
    }
    put16(sub, power * 2);
    put16(sub, log2);
    put16(sub, segments * 2 - power * 2);
    for (const auto& [c, g] : spec.cmap) {
        (void)g;
        put16(sub, c);
    }
    put16(sub, 0xFFFF);
    put16(sub, 0);
    for (const auto& [c, g] : spec.cmap) {
        (void)g;
        put16(sub, c);
    }
    put16(sub, 0xFFFF);
    for (const auto& [c, g] : spec.cmap) {
        // The reader adds this delta to the character modulo 65536. For 'A' (65) and glyph 1 it is
        // 0xFFC0, and 65 + 0xFFC0 wraps to 1.
        put16(sub, (g - c) & 0xFFFF);
    }
    // The closing segment maps 0xFFFF to glyph 0, as 0xFFFF + 1 wraps to zero.
    put16(sub, 1);
    // A zero range offset tells the reader to use the delta alone, so no glyph index array has to
    // follow.
    for (int i = 0; i < segments; ++i) {
        put16(sub, 0);
    }
    std::string cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, spec.cmapPlatform);
    put16(cmap, spec.cmapEncoding);
    put32(cmap, 12);
    cmap += sub;
    tables["cmap"] = cmap;

    std::string name;
    put16(name, 0);
    put16(name, 0);
    put16(name, 6);
    tables["name"] = name;

    std::string post;
    put32(post, 0x00030000);
    for (int i = 0; i < 7; ++i) {
        put32(post, 0);
    }
    tables["post"] = post;

    std::string font;
    const int count = int(tables.size());
    put32(font, 0x00010000);
    put16(font, count);
    put16(font, 0);
    put16(font, 0);
    put16(font, 0);
    // Table data starts after the 12-byte header and one 16-byte entry per table; ten tables give
    // 172. The sum is a multiple of 4, so padding the body alone keeps each table aligned.
    uint32_t offset = uint32_t(12 + 16 * count);
    std::string body;
    for (const auto& [tag, data] : tables) {
        font += tag.substr(0, 4);
        put32(font, 0);
        put32(font, offset + uint32_t(body.size()));
        put32(font, uint32_t(data.size()));
        body += data;
        while (body.size() % 4 != 0) {
            body += '\0';
        }
    }
    return font + body;
}

// FTFH: version, glyph count, units per em and shift, widths, origin, the
// grid-fit table and the overrides.
struct HeaderSpec {
    uint32_t version = 0x00010000;
    uint32_t glyphCount = 2;
    int unitsPerEm = 16;
    // Both defaults fit 1 << shift == unitsPerEm (1 << 4 is 16), and so do the 10 and 1024 of the
    // test font. Change the two together.
    int shift = 4;
    int widths = 0x22;  // two-byte coefficients and coordinates
    int originX = 0;
    int originY = 0;
    int firstPpem = 8;
    int lastPpem = 8;
    // Written without a count of its own; the defaults pair a single size, 8 to 8, with a single
    // mode.
    std::vector<uint8_t> modes = {0};
    uint32_t firstOverride = 0;
    std::vector<uint8_t> overrides;
    int overrideCountDelta = 0;  // a count that lies about the bytes that follow
};

inline std::string buildHeader(const HeaderSpec& h)
{
    std::string s;
    put32(s, h.version);
    put32(s, h.glyphCount);
    put16(s, h.unitsPerEm);
    put8(s, h.shift);
    put8(s, h.widths);
    put16(s, h.originX);
    put16(s, h.originY);
    put8(s, h.firstPpem);
    put8(s, h.lastPpem);
    for (uint8_t m : h.modes) {
        put8(s, m);
    }
    put32(s, uint32_t(int(h.overrides.size()) + h.overrideCountDelta));
    // With no overrides and no delta the table ends at the zero count, and firstOverride is left
    // out. A delta of 3 with two overrides announces five but still writes two bytes.
    if (!h.overrides.empty() || h.overrideCountDelta != 0) {
        put32(s, h.firstOverride);
        for (uint8_t o : h.overrides) {
            put8(s, o);
        }
    }
    return s;
}

// Glyph records with two-byte coordinates.
struct Pt {
    int x;
    int y;
};
// The anchor count takes one byte and the point count two. Flags and anchor indices get no count
// in the record, so the caller has to pass as many as the reader will expect, such as one flag per
// point in squareRecord.
inline std::string outlineRecord(bool more, const std::vector<Pt>& anchors, const std::vector<Pt>& points,
                                 const std::vector<uint8_t>& flags, const std::vector<uint8_t>& anchorIndices = {})
{
    std::string s;
    put8(s, 0x80 | (more ? 0x40 : 0));
    put8(s, int(anchors.size()));
    put16(s, int(points.size()));
    for (const Pt& p : anchors) {
        put16(s, p.x);
        put16(s, p.y);
    }
    for (const Pt& p : points) {
        put16(s, p.x);
        put16(s, p.y);
    }
    for (uint8_t f : flags) {
        put8(s, f);
    }
    for (uint8_t a : anchorIndices) {
        put8(s, a);
    }
    return s;
}

// A square, 0..size in both directions (y down in the data), one contour.
inline std::string squareRecord(int size, bool more = false)
{
    return outlineRecord(more, {}, {{0, 0}, {size, 0}, {size, size}, {0, size}}, {1, 1, 1, 0x81});
}

// loca offsets for glyphs stored back to back.
inline std::vector<uint32_t> locaFor(const std::vector<std::string>& glyphs)
{
    // Yields one more offset than there are glyphs, and an empty glyph repeats its offset. An
    // empty glyph followed by a 24-byte square gives 0, 0, 24.
    std::vector<uint32_t> loca{0};
    for (const auto& g : glyphs) {
        loca.push_back(loca.back() + uint32_t(g.size()));
    }
    return loca;
}

inline std::string join(const std::vector<std::string>& parts)
{
    std::string s;
    for (const auto& p : parts) {
        s += p;
    }
    return s;
}

// Returns an empty string when the font is not installed, which callers take as the signal to
// skip.
inline std::string dejaVu(const char* name)
{
    const std::string path = std::string("/usr/share/fonts/truetype/dejavu/") + name;
    return std::filesystem::exists(path) ? path : std::string();
}

// A greyscale-with-alpha PNG of w x h pixels, every pixel (255, alpha).
inline std::string buildPng(int w, int h, uint8_t alpha = 255)
{
    // The length field counts the data alone, while the CRC covers the type and the data but not
    // the length.
    auto chunk = [](const char* type, const std::string& data) {
        std::string c;
        put32(c, uint32_t(data.size()));
        std::string body = std::string(type, 4) + data;
        c += body;
        put32(c, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
        return c;
    };
    std::string ihdr;
    put32(ihdr, uint32_t(w));
    put32(ihdr, uint32_t(h));
    put8(ihdr, 8);  // bit depth
    put8(ihdr, 4);  // grey + alpha
    put8(ihdr, 0);
    put8(ihdr, 0);
    put8(ihdr, 0);
    std::string raw;
    for (int y = 0; y < h; ++y) {
        // Each PNG row begins with a filter type byte, 0 for unfiltered, so raw holds h * (1 + 2 *
        // w) bytes.
        raw += '\0';
        for (int x = 0; x < w; ++x) {
            raw += char(255);
            raw += char(alpha);
        }
    }
    // compress needs the worst-case room up front and then stores the real length in size, which
    // the resize below uses to drop the unused tail.
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    packed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

}  // namespace fontfixtures
