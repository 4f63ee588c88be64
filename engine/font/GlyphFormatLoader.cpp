/*
 * Turns glyph records read from two font tables into a placed, grid-fitted outline. An open call
 * must return kOk first: it parses the header into the size, origin, width and grid-fit fields
 * that the const loading methods read. A load then decodes the glyph recursively into a flat list
 * of records, each carrying the transform accumulated through its references, with one budget
 * shared by the whole recursion. A first pass over that list places and fits the points, and a
 * second adds relative points to their anchors and emits contours. Errors travel up as return
 * codes.
 */
#include "engine/font/GlyphFormatLoader.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <limits>

namespace engine2d {

namespace {

// No single table of a real font comes near this; a larger one is refused
// rather than read into memory.
constexpr FT_ULong kMaxTableBytes = 64u << 20;

// Placed coordinates are kept within 32 bits: composed transforms of deep
// references grow quickly, and nothing larger can be rendered anyway.
constexpr int64_t kCoordinateLimit = std::numeric_limits<int32_t>::max();

// The range is symmetric, so -2147483648 becomes -2147483647 and any result can be negated within
// 32 bits.
int64_t clampCoordinate(__int128 value)
{
    if (value > kCoordinateLimit) {
        return kCoordinateLimit;
    }
    if (value < -kCoordinateLimit) {
        return -kCoordinateLimit;
    }
    return static_cast<int64_t>(value);
}

// Arithmetic right shift of a wide product, clamped.
int64_t shiftDown(__int128 value, int shift)
{
    // The shift rounds towards minus infinity, not towards zero: 100 >> 6 gives 1, while -100 >> 6
    // gives -2.
    return clampCoordinate(value >> shift);
}

// Big-endian read without a bounds check: the caller must know that four bytes exist at `at`.
// Going through uint8_t stops a signed char such as 0x80 from smearing its sign over the higher
// bytes.
uint32_t readU32(const std::string& bytes, size_t at)
{
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

uint16_t readU16(const std::string& bytes, size_t at)
{
    return uint16_t((uint8_t(bytes[at]) << 8) | uint8_t(bytes[at + 1]));
}

// Asks FreeType for the size with a null buffer, then fills a string of that size. An empty table
// counts as success and leaves `out` empty. False means absent, too large or unreadable.
bool loadTable(FT_Face face, FT_ULong tag, std::string& out)
{
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length > kMaxTableBytes) {
        return false;
    }
    out.assign(length, '\0');
    // A zero length would make the second call another size query, so there is nothing left to
    // load.
    if (length == 0) {
        return true;
    }
    return FT_Load_Sfnt_Table(face, tag, 0, reinterpret_cast<FT_Byte*>(out.data()), &length) == 0;
}

// Each entry is four bytes and only the first two, the advance, are kept. The count comes from
// another table, so it is also limited by the bytes present: a count of 10 over a 20-byte table
// yields 5 advances.
std::vector<uint16_t> readMetrics(const std::string& table, unsigned count)
{
    std::vector<uint16_t> advances;
    const size_t available = table.size() / 4;
    advances.reserve(std::min<size_t>(count, available));
    for (size_t i = 0; i < count && i < available; ++i) {
        advances.push_back(readU16(table, i * 4));
    }
    return advances;
}

// Without metrics the advance is 0. With three stored advances, glyph 7 gets the third.
uint16_t advanceOf(const std::vector<uint16_t>& advances, uint32_t glyph)
{
    if (advances.empty()) {
        return 0;
    }
    return glyph < advances.size() ? advances[glyph] : advances.back();
}

// Pixel-centre snap and round-to-edge on 26.6 values.
int64_t snapCentre(int64_t v)
{
    // Masking floors negative values too: 70 becomes 96 (pixel 1, centre), and -10 becomes -32.
    return (v & ~int64_t(63)) + 32;
}
int64_t roundEdge(int64_t v)
{
    // Halves go up: 95 becomes 64, 96 becomes 128.
    return (v + 32) & ~int64_t(63);
}

// One axis of an anchor or relative point under a mode byte. `snapAll` is
// bits 6-7 of the mode; `perPoint` says whether the point's anchor allows the
// per-point rule, whose method is `method`.
int64_t fitAxis(int64_t v, bool snapAll, bool perPoint, int method)
{
    // Snapping everything takes precedence over the per-point rule. Methods 0 and 3 match neither
    // case below, so the value passes through unchanged.
    if (snapAll) {
        return snapCentre(v);
    }
    if (perPoint) {
        if (method == 1) {
            return snapCentre(v);
        }
        if (method == 2) {
            return roundEdge(v);
        }
    }
    return v;
}

}  // namespace

// A cursor limited to one glyph's byte range, with a sticky failure flag. Once a read runs out of
// bytes, it and later ones supply zero bytes, so callers may read a whole group of fields and test
// `failed` once afterwards. It refers to the table string rather than copying it, so the string
// must outlive the reader.
struct GlyphFormatLoader::Reader {
    const std::string& bytes;
    size_t pos;
    size_t end;
    bool failed = false;

    // `pos` advances only after this check and so stays at or below `end`, which keeps the
    // unsigned subtraction from wrapping.
    bool has(size_t n) const { return !failed && end - pos >= n; }
    uint8_t u8()
    {
        if (!has(1)) {
            failed = true;
            return 0;
        }
        return uint8_t(bytes[pos++]);
    }
    uint16_t u16()
    {
        const uint16_t hi = u8();
        return uint16_t((hi << 8) | u8());
    }
    // A signed value of the header's width: one byte for width 1, else two.
    int64_t value(int width)
    {
        if (width == 1) {
            // The narrow signed type extends the sign: byte 0xFF reads as -1.
            return int8_t(u8());
        }
        return int16_t(u16());
    }
};

bool GlyphFormatLoader::isGlyphFormatFace(FT_FaceRec_* face)
{
    if (face == nullptr || !FT_IS_SFNT(face)) {
        return false;
    }
    const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    return head != nullptr && uint16_t(head->Glyph_Data_Format) == kGlyphDataFormat;
}

// The two glyph tables, `head` and `loca` are required. The metrics tables are optional, and
// leaving them out only makes the advances 0. Nothing in the loader changes until the other
// overload takes the collected tables.
int GlyphFormatLoader::open(FT_FaceRec_* face)
{
    Tables tables;
    if (!loadTable(face, FT_MAKE_TAG('F', 'T', 'F', 'H'), tables.header) ||
        !loadTable(face, FT_MAKE_TAG('F', 'T', 'F', 'G'), tables.glyphs)) {
        return kTableMissing;
    }
    const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    std::string loca;
    if (head == nullptr || !loadTable(face, TTAG_loca, loca)) {
        return kTableMissing;
    }
    // One more entry than there are glyphs, because a glyph's end is the next glyph's start.
    const size_t entries = size_t(face->num_glyphs) + 1;
    const bool longOffsets = head->Index_To_Loc_Format != 0;
    const size_t entrySize = longOffsets ? 4 : 2;
    // A short `loca` simply gives fewer entries; decodeInto rejects glyphs whose pair of offsets
    // is not there. Two-byte entries hold half the offset, so a stored 5 means byte 10.
    for (size_t i = 0; i < entries && (i + 1) * entrySize <= loca.size(); ++i) {
        tables.loca.push_back(longOffsets ? readU32(loca, i * 4) : uint32_t(readU16(loca, i * 2)) * 2);
    }
    std::string metrics;
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (hhea != nullptr && loadTable(face, TTAG_hmtx, metrics)) {
        tables.advances = readMetrics(metrics, hhea->number_Of_HMetrics);
    }
    const auto* vhea = static_cast<const TT_VertHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_VHEA));
    if (vhea != nullptr && loadTable(face, TTAG_vmtx, metrics)) {
        tables.verticalAdvances = readMetrics(metrics, vhea->number_Of_VMetrics);
    }
    return open(std::move(tables));
}

// The header is 18 fixed bytes, one grid-fit mode byte per ppem, a four-byte override count and,
// if that is not zero, the first overridden glyph and one byte per override. Fields are assigned
// while the checks run, so they are consistent with one another only when kOk is returned.
int GlyphFormatLoader::open(Tables tables)
{
    m_tables = std::move(tables);
    const std::string& h = m_tables.header;
    if (h.size() < 18) {
        return kInvalidTable;
    }
    const uint32_t version = readU32(h, 0);
    m_glyphCount = readU32(h, 4);
    m_unitsPerEm = readU16(h, 8);
    // Scaling by units per em is done as a right shift by this exponent, so the two must agree:
    // 2048 units need a shift of 11.
    m_shift = uint8_t(h[10]);
    const uint8_t widths = uint8_t(h[11]);
    m_originX = int16_t(readU16(h, 12));
    m_originY = int16_t(readU16(h, 14));
    m_firstPpem = uint8_t(h[16]);
    m_lastPpem = uint8_t(h[17]);
    // The shift is checked before it is used: 1 << 16 and above cannot equal
    // a 16-bit units-per-em, and larger shifts are undefined.
    if (m_shift >= 16 || m_unitsPerEm != (1u << m_shift)) {
        return kInvalidPpem;
    }
    if (version != 0x00010000u) {
        return kInvalidVersion;
    }
    if (m_lastPpem < m_firstPpem) {
        return kInvalidTable;
    }
    // Both ends are included: ppem 9 to 12 gives 4 mode bytes. The size test also covers the
    // override count that follows them.
    const size_t modes = size_t(m_lastPpem) - m_firstPpem + 1;
    size_t at = 18;
    if (h.size() < at + modes + 4) {
        return kInvalidTable;
    }
    m_gridFit.assign(h.begin() + long(at), h.begin() + long(at + modes));
    at += modes;
    const uint32_t overrides = readU32(h, at);
    at += 4;
    // Cleared even when the count is zero, so that opening a second font does not keep the
    // overrides of the first.
    m_overrides.clear();
    m_firstOverride = 0;
    if (overrides > 0) {
        // The count comes from the file: it must fit in the table.
        if (h.size() < at + 4 || h.size() - at - 4 < overrides) {
            return kInvalidTable;
        }
        m_firstOverride = readU32(h, at);
        at += 4;
        m_overrides.assign(h.begin() + long(at), h.begin() + long(at + overrides));
    }
    // The high four bits size transform coefficients, the low four coordinates: 0x12 means
    // one-byte coefficients and two-byte coordinates.
    m_coefficientWidth = widths >> 4;
    m_coordinateWidth = widths & 0x0F;
    return kOk;
}

GlyphFormatLoader::Transform GlyphFormatLoader::compose(const Transform& a, const Transform& b)
{
    using W = __int128;
    Transform r;
    r.xx = shiftDown(W(a.xx) * b.xx + W(a.xy) * b.yx, 6);
    r.xy = shiftDown(W(a.xx) * b.xy + W(a.xy) * b.yy, 6);
    r.yx = shiftDown(W(a.yx) * b.xx + W(a.yy) * b.yx, 6);
    r.yy = shiftDown(W(a.yx) * b.xy + W(a.yy) * b.yy, 6);
    r.dx = clampCoordinate(W(shiftDown(W(a.xx) * b.dx + W(a.xy) * b.dy, 6)) + a.dx);
    r.dy = clampCoordinate(W(shiftDown(W(a.yx) * b.dx + W(a.yy) * b.dy, 6)) + a.dy);
    // Shifted like the other products, so that 64 stays 1.0.
    r.scale = shiftDown(W(a.scale) * b.scale, 6);
    r.presence = b.presence;
    return r;
}

// One fresh budget covers the glyph and everything it refers to. On failure the records gathered
// so far are dropped, so the caller gets a full list or an empty one.
int GlyphFormatLoader::decode(uint32_t glyphIndex, std::vector<Record>& out) const
{
    out.clear();
    Budget budget;
    const int error = decodeInto(glyphIndex, Transform{}, 0, out, budget);
    if (error != kOk) {
        out.clear();
    }
    return error;
}

// Checks the limits, finds the glyph's bytes through `loca` and hands them to readRecords, which
// calls back here for references. The index is 64 bits wide because a reference may spell it in up
// to seven bytes; it is compared before it is used as a subscript.
int GlyphFormatLoader::decodeInto(uint64_t glyphIndex, const Transform& transform, int depth,
                                  std::vector<Record>& out, Budget& budget) const
{
    if (depth > kMaxReferenceDepth || --budget.decodes < 0) {
        return kInvalidComposite;
    }
    if (glyphIndex >= m_glyphCount || glyphIndex + 1 >= m_tables.loca.size()) {
        return kInvalidGlyphIndex;
    }
    const uint32_t start = m_tables.loca[glyphIndex];
    const uint32_t end = m_tables.loca[glyphIndex + 1];
    // `loca` comes from the file too: its range must lie inside FTFG.
    if (end < start || end > m_tables.glyphs.size()) {
        return kInvalidTable;
    }
    // Equal offsets mean an empty glyph, which succeeds with no records but has still used up one
    // decode.
    if (end == start) {
        return kOk;
    }
    Reader reader{m_tables.glyphs, start, end};
    return readRecords(reader, transform, depth, out, budget);
}

// Reads records until one lacks the 0x40 continuation bit. Lead bit 0x80 marks an outline stored
// in place; otherwise the record refers to another glyph, whose decoded records are modified here
// before being appended. Output order follows data order.
int GlyphFormatLoader::readRecords(Reader& reader, const Transform& transform, int depth,
                                   std::vector<Record>& out, Budget& budget) const
{
    // Bits 0 to 6 tell which fields follow, with yx stored before xy; absent fields keep their
    // identity defaults. Offsets are multiplied by 64 to match a coefficient times a coordinate:
    // an offset of 10 is held as 640, just as a point at 10 times 1.0 (64) is 640.
    auto readTransform = [&](Transform& t) {
        t.presence = reader.u8();
        for (int bit = 0; bit < 7; ++bit) {
            if ((t.presence & (1 << bit)) == 0) {
                continue;
            }
            switch (bit) {
            case 0: t.xx = reader.value(m_coefficientWidth); break;
            case 1: t.yx = reader.value(m_coefficientWidth); break;
            case 2: t.xy = reader.value(m_coefficientWidth); break;
            case 3: t.yy = reader.value(m_coefficientWidth); break;
            case 4: t.dx = reader.value(m_coordinateWidth) * 64; break;
            case 5: t.dy = reader.value(m_coordinateWidth) * 64; break;
            default: t.scale = reader.value(m_coefficientWidth); break;
            }
        }
    };

    // One change to one point. `index` counts anchors first, then relative points; `a` and `b` are
    // an x and y shift, or the position of an inserted point.
    struct Edit {
        uint8_t kind;
        int index;
        int64_t a = 0;
        int64_t b = 0;
    };
    // The changes a reference makes to one record of the glyph it names. `contour` is a position
    // in that glyph's list of decoded records, not a contour of the final outline.
    struct Item {
        int contour;
        uint8_t flags;
        Transform transform;
        std::vector<Edit> edits;
    };

    for (;;) {
        const uint8_t lead = reader.u8();
        if (reader.failed) {
            return kInvalidComposite;
        }
        if (lead & 0x80) {
            Record record;
            record.anchors = reader.u8();
            record.relative = reader.u16();
            if (reader.failed) {
                return kInvalidComposite;
            }
            // Only relative points are charged, since anchors are not emitted; a record without
            // anchors counts all its points as relative. Checking before the arrays are sized
            // bounds the allocation.
            if (record.relative > budget.points || --budget.records < 0) {
                return kInvalidOutline;
            }
            budget.points -= record.relative;
            const int total = record.anchors + record.relative;
            record.points.resize(size_t(total));
            // The data is stored by kind: all positions, then all flags, then the anchor indices.
            for (auto& p : record.points) {
                p.x = reader.value(m_coordinateWidth);
                p.y = reader.value(m_coordinateWidth);
            }
            record.flags.resize(size_t(total));
            for (auto& f : record.flags) {
                f = reader.u8();
            }
            // Anchor indices exist only when there are both anchors and points to attach. The
            // range test on each one lets later code use them as subscripts unchecked.
            if (record.anchors > 0 && record.relative > 0) {
                record.anchorIndices.resize(size_t(record.relative));
                for (auto& a : record.anchorIndices) {
                    a = reader.u8();
                    if (a >= record.anchors && !reader.failed) {
                        return kInvalidOutline;
                    }
                }
            }
            if (reader.failed) {
                return kInvalidComposite;
            }
            record.transform = transform;
            out.push_back(std::move(record));
        } else {
            uint64_t index = 0;
            // The low three bits give the number of index bytes, highest first: two bytes 0x01
            // 0x2C name glyph 300, and no bytes at all name glyph 0.
            for (int i = 0; i < (lead & 7); ++i) {
                index = (index << 8) | reader.u8();
            }
            Transform local;
            readTransform(local);
            std::vector<Item> items;
            // Bit 7 of the presence byte is no field but announces a list of items, in which each
            // lead byte's 0x80 bit says another follows.
            if (local.presence & 0x80) {
                for (;;) {
                    Item item;
                    const uint8_t itemLead = reader.u8();
                    item.contour = itemLead & 0x3F;
                    if (itemLead & 0x40) {
                        item.contour += reader.u8() * 256;
                    }
                    item.flags = reader.u8();
                    // The top three bits pick the item's transform: 2 to 6 carry a single field, 7
                    // a full one with its own presence byte, 0 and 1 none. Of the rest, 0x10
                    // reverses the record, 0x08 widens the edit indices and the low three bits
                    // count the edits.
                    switch (item.flags >> 5) {
                    case 2: item.transform.xx = reader.value(m_coefficientWidth); break;
                    case 3: item.transform.yy = reader.value(m_coefficientWidth); break;
                    case 4: item.transform.dx = reader.value(m_coordinateWidth) * 64; break;
                    case 5: item.transform.dy = reader.value(m_coordinateWidth) * 64; break;
                    case 6: item.transform.scale = reader.value(m_coefficientWidth); break;
                    case 7: readTransform(item.transform); break;
                    default: break;
                    }
                    for (int e = 0; e < (item.flags & 7); ++e) {
                        Edit edit;
                        const uint8_t code = reader.u8();
                        // Masked for now so that the comparisons below see only the operation,
                        // which decides how many operands to read. Codes under 0x80 have none.
                        edit.kind = code & 0xF0;
                        edit.index = code & 0x0F;
                        if (item.flags & 0x08) {
                            edit.index += reader.u8() * 256;
                        }
                        if (edit.kind >= 0x80 && edit.kind < 0x90) {
                            edit.a = reader.value(m_coordinateWidth);
                            edit.b = reader.value(m_coordinateWidth);
                        } else if (edit.kind == 0x90) {
                            edit.a = reader.value(m_coordinateWidth);
                        } else if (edit.kind == 0xA0) {
                            edit.b = reader.value(m_coordinateWidth);
                        } else if (edit.kind == 0xB0) {
                            edit.a = edit.b = reader.value(m_coordinateWidth);
                        } else if (edit.kind >= 0xC0) {
                            edit.a = reader.value(m_coordinateWidth);
                            edit.b = reader.value(m_coordinateWidth);
                        }
                        edit.kind = code;  // insertions read bits 4 and 5 of the whole byte
                        item.edits.push_back(edit);
                    }
                    if (reader.failed) {
                        return kInvalidComposite;
                    }
                    items.push_back(std::move(item));
                    if ((itemLead & 0x80) == 0) {
                        break;
                    }
                }
            }
            if (reader.failed) {
                return kInvalidComposite;
            }
            // The referenced glyph is decoded into its own list so that item numbers count from
            // its first record, whatever `out` already holds.
            std::vector<Record> sub;
            const int error = decodeInto(index, compose(transform, local), depth + 1, sub, budget);
            if (error != kOk) {
                return error;
            }
            for (const Item& item : items) {
                // An item naming a record that does not exist is ignored rather than failing the
                // glyph.
                if (item.contour >= int(sub.size())) {
                    continue;
                }
                Record& rec = sub[size_t(item.contour)];
                // Toggled, not set: reversals at two levels of reference cancel out.
                if (item.flags & 0x10) {
                    rec.reverse = !rec.reverse;
                }
                // The item's transform is the right-hand operand, so it acts on the record's own
                // coordinates before the transform accumulated from the references.
                if ((item.flags >> 5) >= 2) {
                    rec.transform = compose(rec.transform, item.transform);
                }
                for (const Edit& edit : item.edits) {
                    // Recomputed for each edit because an insertion lengthens the record, and
                    // later indices count the new point. With 3 anchors and 5 relative points,
                    // indices 3 to 7 are relative.
                    const int total = rec.anchors + rec.relative;
                    const bool relative = rec.anchors > 0 && edit.index >= rec.anchors && edit.index < total;
                    const uint8_t code = edit.kind;
                    if (code < 0x40) {
                        if (!relative) {
                            continue;
                        }
                        // The point is made to coincide with its neighbour instead of being
                        // erased, so later indices do not shift. The first relative point copies
                        // the next one, the others the one before.
                        const int neighbour = edit.index == rec.anchors ? edit.index + 1 : edit.index - 1;
                        // A record with one relative point has no neighbour to copy.
                        if (neighbour >= total) {
                            continue;
                        }
                        // Positions are offsets from an anchor, so the anchor index must be copied
                        // along with the position for the two points to coincide.
                        rec.anchorIndices[size_t(edit.index - rec.anchors)] =
                            rec.anchorIndices[size_t(neighbour - rec.anchors)];
                        rec.flags[size_t(edit.index)] = rec.flags[size_t(neighbour)];
                        rec.points[size_t(edit.index)] = rec.points[size_t(neighbour)];
                    } else if (code < 0x80) {
                        if (edit.index < total) {
                            // Replaces the whole flag byte with bit 4 of the code: 0x50 stores 1,
                            // 0x40 stores 0.
                            rec.flags[size_t(edit.index)] = (code >> 4) & 1;
                        }
                    } else if (code < 0xC0) {
                        if (edit.index < total) {
                            // Anchors may be moved too. Their relative points follow, because the
                            // anchor's position is added only on output.
                            auto& p = rec.points[size_t(edit.index)];
                            p.x = clampCoordinate(__int128(p.x) + edit.a);
                            p.y = clampCoordinate(__int128(p.y) + edit.b);
                        }
                    } else {
                        if (!relative) {
                            continue;
                        }
                        // Inserted points draw on the same allowance as decoded ones, which keeps
                        // the final point count within kMaxPoints.
                        if (--budget.points < 0) {
                            return kInvalidOutline;
                        }
                        const size_t at = size_t(edit.index - rec.anchors);
                        uint8_t anchor;
                        // With bit 5 set the new point shares the anchor of the point it follows.
                        // Otherwise it takes the next point's anchor, and after the last point
                        // that of the first relative point.
                        if (code & 0x20) {
                            anchor = rec.anchorIndices[at];
                        } else if (edit.index + 1 < total) {
                            anchor = rec.anchorIndices[at + 1];
                        } else {
                            anchor = rec.anchorIndices[0];
                        }
                        // The three arrays must grow together. Flags and points also hold the
                        // anchors, so their insertion position is larger by the anchor count.
                        rec.anchorIndices.insert(rec.anchorIndices.begin() + long(at + 1), anchor);
                        rec.flags.insert(rec.flags.begin() + long(edit.index + 1), uint8_t((code >> 4) & 1));
                        rec.points.insert(rec.points.begin() + long(edit.index + 1), Outline::Point{edit.a, edit.b});
                        ++rec.relative;
                    }
                }
            }
            if (out.size() + sub.size() > size_t(kMaxRecords)) {
                return kInvalidComposite;
            }
            for (Record& rec : sub) {
                out.push_back(std::move(rec));
            }
        }
        if ((lead & 0x40) == 0) {
            return kOk;
        }
    }
}

// Sizes outside the header's range use the mode at the nearest end: with modes for ppem 9 to 12,
// size 20 gets that of 12. A per-glyph override may then replace both modes at small sizes.
void GlyphFormatLoader::gridFitModes(uint32_t glyphIndex, int xPpem, int yPpem, uint8_t& xMode,
                                     uint8_t& yMode) const
{
    xMode = yMode = 0;
    // Before a successful open there may be no modes, and the clamp below needs an upper bound of
    // at least 0.
    if (m_gridFit.empty()) {
        return;
    }
    auto modeFor = [&](int ppem) {
        const int at = std::clamp(ppem - int(m_firstPpem), 0, int(m_gridFit.size()) - 1);
        return m_gridFit[size_t(at)];
    };
    xMode = modeFor(xPpem);
    yMode = modeFor(yPpem);
    if (glyphIndex < m_firstOverride || uint64_t(glyphIndex) - m_firstOverride >= m_overrides.size()) {
        return;
    }
    // The low six bits are the largest ppem the override covers, and the top bits select the axis
    // tested. 0x94 applies up to y ppem 20, turning off x fitting and giving y the per-point rule
    // with method 1 (5 is 0x04 plus 1). Likewise 0x28 is 0x20 plus method 1 for x.
    const uint8_t o = m_overrides[glyphIndex - m_firstOverride];
    if (o & 0x80) {
        if (yPpem <= (o & 0x3F)) {
            xMode = 0;
            yMode = 5;
        }
    } else if (o & 0x40) {
        if (xPpem <= (o & 0x3F)) {
            xMode = 0x28;
            yMode = 0;
        }
    }
}

int GlyphFormatLoader::loadGlyph(FT_FaceRec_* face, uint32_t glyphIndex, bool noScale, Outline& out) const
{
    Placement placement;
    placement.noScale = noScale;
    if (noScale || face->size == nullptr) {
        // This size makes the scaling cancel out: 2048 units give 32 ppem, the coefficient becomes
        // 32 * 64 = 2048, and the shift by 11 returns the original coordinate.
        placement.xPpem = placement.yPpem = m_unitsPerEm >> 6;
        placement.ascender = face->ascender;
        placement.noScale = true;
    } else {
        placement.xPpem = face->size->metrics.x_ppem;
        placement.yPpem = face->size->metrics.y_ppem;
        // Clearing the low six bits floors to whole pixels: 700 becomes 640.
        placement.ascender = face->size->metrics.ascender & ~FT_Pos(63);
    }
    return loadGlyph(glyphIndex, placement, out);
}

// Places and fits the decoded records in place, then emits them. Anchors go through the full
// transform, whereas relative points stay offsets until output, so each is fitted separately
// before the two are summed.
int GlyphFormatLoader::loadGlyph(uint32_t glyphIndex, const Placement& placement, Outline& out) const
{
    out = Outline{};
    std::vector<Record> records;
    const int error = decode(glyphIndex, records);
    if (error != kOk) {
        return error;
    }
    const int64_t xPpem = placement.xPpem;
    const int64_t yPpem = placement.yPpem;
    Transform place;
    place.xx = xPpem * 64;
    // Negative because y grows downwards in the data and upwards in the output, measured from the
    // ascender. At 16 ppem with 1024 units, ascender 768 and origin 0, a point at y 128 lands at
    // 768 - 128 = 640. The ascender is shifted up beforehand to survive the final shift down.
    place.yy = -(yPpem * 64);
    place.dx = m_originX * 64 * xPpem;
    place.dy = clampCoordinate((__int128(placement.ascender) << m_shift) - __int128(m_originY) * 64 * yPpem);

    uint8_t xMode = 0;
    uint8_t yMode = 0;
    gridFitModes(glyphIndex, placement.xPpem, placement.yPpem, xMode, yMode);
    // The top two bits of a mode: 1 snaps anchors only, 2 snaps anchors and relative points, while
    // 0 and 3 leave it to the per-point rule.
    const int xSnapAll = (xMode >> 6) & 3;
    const int ySnapAll = (yMode >> 6) & 3;

    for (Record& rec : records) {
        const Transform t = compose(place, rec.transform);
        rec.transform = t;
        // Without anchors, the points are absolute and all take the full transform.
        const int placedAnchors = rec.anchors > 0 ? rec.anchors : int(rec.points.size());
        for (int i = 0; i < placedAnchors; ++i) {
            auto& p = rec.points[size_t(i)];
            const __int128 x = __int128(t.xx) * p.x + __int128(t.xy) * p.y + t.dx;
            const __int128 y = __int128(t.yx) * p.x + __int128(t.yy) * p.y + t.dy;
            p.x = shiftDown(x, m_shift);
            p.y = shiftDown(y, m_shift);
        }
        if (rec.anchors > 0) {
            for (size_t i = size_t(rec.anchors); i < rec.points.size(); ++i) {
                auto& p = rec.points[i];
                // An offset takes only the record's uniform scale, not its matrix or translation,
                // so a stretched matrix moves the anchors without distorting what hangs on them.
                // Scale 64 at 16 ppem gives 1024, the same factor an unscaled anchor gets.
                p.x = shiftDown(__int128(p.x) * t.scale * xPpem, m_shift);
                p.y = shiftDown(-(__int128(p.y) * t.scale * yPpem), m_shift);
            }
        }
        if (placement.noScale || rec.anchors == 0) {
            continue;
        }
        for (int i = 0; i < rec.anchors; ++i) {
            auto& p = rec.points[size_t(i)];
            const uint8_t f = rec.flags[size_t(i)];
            p.x = fitAxis(p.x, xSnapAll == 1 || xSnapAll == 2, (f & 1) && (xMode & 0x20), (xMode >> 3) & 3);
            p.y = fitAxis(p.y, ySnapAll == 1 || ySnapAll == 2, (f & 2) && (yMode & 0x04), yMode & 3);
        }
        for (int j = 0; j < rec.relative; ++j) {
            auto& p = rec.points[size_t(rec.anchors + j)];
            // A relative point obeys the x and y permission bits of its anchor, not its own flags.
            const uint8_t f = rec.flags[rec.anchorIndices[size_t(j)]];
            p.x = fitAxis(p.x, xSnapAll == 2, (f & 1) && (xMode & 0x20), (xMode >> 3) & 3);
            p.y = fitAxis(p.y, ySnapAll == 2, (f & 2) && (yMode & 0x04), yMode & 3);
        }
    }

    for (const Record& rec : records) {
        // A zero scale hides the record, and one holding only anchors has nothing to draw.
        if (rec.transform.scale == 0 || rec.relative == 0) {
            continue;
        }
        const int count = rec.anchors > 0 ? rec.relative : int(rec.points.size());
        for (int k = 0; k < count; ++k) {
            const int j = rec.reverse ? count - 1 - k : k;
            const size_t at = size_t(rec.anchors > 0 ? rec.anchors + j : j);
            Outline::Point p = rec.points[at];
            if (rec.anchors > 0) {
                const auto& anchor = rec.points[rec.anchorIndices[size_t(j)]];
                p.x = clampCoordinate(__int128(p.x) + anchor.x);
                p.y = clampCoordinate(__int128(p.y) + anchor.y);
            }
            const uint8_t flag = rec.flags[at];
            out.points.push_back(p);
            out.tags.push_back(flag & 3);
            // Reversed, each contour runs backwards and so ends at the
            // point that began it in the data.
            bool ends;
            // Example: five points with the end bit on index 2 come out as 4, 3 and then 2, 1, 0.
            // The contour closes at 3 because the point before it in the data carries the bit.
            if (rec.reverse) {
                ends = j == 0 || (rec.flags[at - 1] & 0x80) != 0;
            } else {
                ends = (flag & 0x80) != 0 || k == count - 1;
            }
            // The last point closes its contour even if its flag does not, so contours do not run
            // from one record into the next.
            if (k == count - 1) {
                ends = true;
            }
            if (ends) {
                // The cast fits because the point budget keeps the last index at 32766 or below.
                out.contours.push_back(int16_t(out.points.size() - 1));
            }
        }
    }

    // Advances are scaled directly, without the glyph's transform or grid fitting. An advance of
    // 512 in 2048 units at 16 ppem gives 16 * 64 * 512 / 2048 = 256, or 4 pixels. Dividing last
    // keeps the fraction, and a successful open guarantees a nonzero divisor.
    const int64_t upem = m_unitsPerEm;
    out.advance = xPpem * 64 * advanceOf(m_tables.advances, glyphIndex) / upem;
    out.verticalAdvance = yPpem * 64 * advanceOf(m_tables.verticalAdvances, glyphIndex) / upem;
    return kOk;
}

}  // namespace engine2d
