#pragma once
// Loader of the engine's own glyph data format: sfnt fonts whose `head` glyph
// data format is 0x4654 keep their glyphs in the `FTFH` (header, grid-fitting
// rules) and `FTFG` (glyph records, located through `loca`) tables.
//
// Debian's FreeType cannot be extended with a driver module (its internal
// headers are not shipped), so FontFreeType calls this loader in place of
// FT_Load_Char for such faces: it decodes the records, places and grid-fits
// them at the face's size and gives back a FreeType-ready outline in 26.6
// pixels (y up) with the glyph's advances. Errors are FreeType error numbers.
//
// All table bytes come from the font file and are checked: reference chains
// are depth-limited, outlines are capped at what FT_Outline can hold, and
// every index is range-checked. Main thread only (one load at a time).
#include <cstdint>
#include <string>
#include <vector>

struct FT_FaceRec_;

namespace engine2d {

class GlyphFormatLoader {
public:
    // FreeType error numbers this loader returns (same values as FreeType's).
    enum Error : int {
        kOk = 0,
        kInvalidVersion = 0x04,
        kInvalidTable = 0x08,
        kInvalidGlyphIndex = 0x10,
        kInvalidGlyphFormat = 0x12,
        kInvalidOutline = 0x14,
        kInvalidComposite = 0x15,
        kTableMissing = 0x8E,
        kInvalidPpem = 0x97,
    };

    static constexpr uint16_t kGlyphDataFormat = 0x4654;
    // References may nest this deep; deeper chains (a glyph that refers to
    // itself, directly or not) end with kInvalidComposite.
    static constexpr int kMaxReferenceDepth = 16;
    // FT_Outline counts points and contours in shorts.
    static constexpr int kMaxPoints = 32767;
    // Records a glyph may gather through references (fan-out bound).
    static constexpr int kMaxRecords = 4096;

    // The raw tables of one face. `loca` holds glyph count + 1 offsets into
    // FTFG; advances are in font units per glyph (missing entries repeat the
    // last one, as hmtx does).
    struct Tables {
        std::string header;  // FTFH
        std::string glyphs;  // FTFG
        std::vector<uint32_t> loca;
        std::vector<uint16_t> advances;
        std::vector<uint16_t> verticalAdvances;
    };

    // One placed glyph: points in 26.6 pixels with y up (font units with
    // noScale), FreeType tags (bits 0-1) and contour end indices.
    struct Outline {
        struct Point {
            int64_t x = 0;
            int64_t y = 0;
        };
        std::vector<Point> points;
        std::vector<uint8_t> tags;
        std::vector<int16_t> contours;
        int64_t advance = 0;          // second phantom point's x
        int64_t verticalAdvance = 0;  // minus the fourth phantom point's y
    };

    // The size a glyph is placed at.
    struct Placement {
        int xPpem = 0;
        int yPpem = 0;
        int64_t ascender = 0;  // 26.6, floored to whole pixels; font units with noScale
        bool noScale = false;  // FT_LOAD_NO_SCALE: font units, no grid fitting
    };

    // Whether the face keeps its glyphs in this format (`head` says 0x4654).
    static bool isGlyphFormatFace(FT_FaceRec_* face);

    // Reads the face's tables through FT_Load_Sfnt_Table and parses the header.
    int open(FT_FaceRec_* face);
    // Parses already read tables (tests and the fuzz target start here).
    int open(Tables tables);

    // Decodes, places, grid-fits and emits one glyph. The face's current
    // size gives the placement.
    int loadGlyph(FT_FaceRec_* face, uint32_t glyphIndex, bool noScale, Outline& out) const;
    int loadGlyph(uint32_t glyphIndex, const Placement& placement, Outline& out) const;

    // The grid-fit modes (x, y) a glyph gets at the given sizes.
    void gridFitModes(uint32_t glyphIndex, int xPpem, int yPpem, uint8_t& xMode, uint8_t& yMode) const;

    uint32_t glyphCount() const { return m_glyphCount; }
    uint16_t unitsPerEm() const { return m_unitsPerEm; }

    // One decoded record (exposed for the tests of decoding).
    struct Transform {
        int64_t xx = 64, yx = 0, xy = 0, yy = 64, dx = 0, dy = 0, scale = 64;
        uint8_t presence = 0;
    };
    struct Record {
        Transform transform;
        bool reverse = false;
        int anchors = 0;
        int relative = 0;
        std::vector<uint8_t> anchorIndices;  // one per relative point
        std::vector<uint8_t> flags;          // anchors, then relative points
        std::vector<Outline::Point> points;  // anchors, then relative points
    };
    // Decodes glyph g (identity transform) into its records, unplaced.
    int decode(uint32_t glyphIndex, std::vector<Record>& out) const;

    // Transform composition, `a` applied after `b` (2.6 products).
    static Transform compose(const Transform& a, const Transform& b);

private:
    struct Reader;
    // What one glyph load may still spend: points, records and glyph decodes
    // (the last bounds fan-out through references to empty glyphs).
    struct Budget {
        int points = kMaxPoints;
        int records = kMaxRecords;
        int decodes = kMaxRecords;
    };
    int decodeInto(uint64_t glyphIndex, const Transform& transform, int depth, std::vector<Record>& out,
                   Budget& budget) const;
    int readRecords(Reader& reader, const Transform& transform, int depth, std::vector<Record>& out,
                    Budget& budget) const;

    Tables m_tables;
    uint32_t m_glyphCount = 0;
    uint16_t m_unitsPerEm = 0;
    uint8_t m_shift = 0;
    int m_coefficientWidth = 2;
    int m_coordinateWidth = 2;
    int64_t m_originX = 0;
    int64_t m_originY = 0;
    uint8_t m_firstPpem = 0;
    uint8_t m_lastPpem = 0;
    std::vector<uint8_t> m_gridFit;
    uint32_t m_firstOverride = 0;
    std::vector<uint8_t> m_overrides;
};

}  // namespace engine2d
