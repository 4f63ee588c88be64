#pragma once
// The engine's TrueType/OpenType font over FreeType: opens a font file at one
// size, and gives single-glyph coverage bitmaps (plain, with an outline as
// two-channel glyphs, or as distance maps), metrics and kerning to its atlas.
// Faces in the engine's own glyph format go through GlyphFormatLoader.
// Main thread only: the FreeType library and the shared file bytes are
// process-wide and unguarded.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/Rect.h"
#include "engine/font/Font.h"
#include "engine/font/GlyphFormatLoader.h"

struct FT_FaceRec_;
struct FT_StrokerRec_;

namespace engine2d {

enum class GlyphSet { DYNAMIC = 0, NEHE = 1, ASCII = 2, CUSTOM = 3 };

class FontFreeType : public Font {
public:
    // Page rows are this many pixels wide.
    static constexpr int kPageWidth = 512;
    // Distance maps spread this many pixels beyond the glyph.
    static constexpr int kDistanceMapSpread = 3;
    // Glyphs this large in either direction are not rendered by the engine's
    // own paths (glyph-format outlines, outlines); they could never fit a page.
    static constexpr int kMaxGlyphSide = 2048;
    static constexpr uint32_t kEncodingUnicode = 0x756E6963;  // "unic"
    static constexpr uint32_t kEncodingGb2312 = 0x67622020;   // "gb  "

    // Null when the file cannot be read, FreeType cannot start, the face
    // cannot be made, has no usable character map or cannot be sized. The
    // font is not autoreleased; its creator owns the reference.
    static FontFreeType* create(const std::string& fontName, float fontSize, GlyphSet glyphSet,
                                const std::string& customGlyphs, bool distanceFieldEnabled, float outline);
    // Releases the FreeType library and forgets every shared file's bytes.
    static void shutdownFreeType();
    // How many fonts use the shared bytes of this file (0 when none are kept).
    static int sharedFileUseCount(const std::string& fontName);

    // The existing atlas, or a new one (which retains this font, now
    // autoreleased) with the glyph set's characters prepared.
    FontAtlas* createFontAtlas() override;
    std::unique_ptr<int[]> getHorizontalKernings(const std::u32string& text, int& outCount) const override;
    int getFontMaxHeight() const override { return m_lineHeight; }

    int getKerningBetween(char32_t first, char32_t second) const;
    int getFontAscender() const;

    // The glyph's coverage bitmap, or null when it has none (a space) or
    // cannot be loaded (then width, height and advance are 0). Rows are
    // tightly packed: one byte per pixel, two (outline, glyph) with an
    // outline. The buffer belongs to the font and lasts until the next call.
    const unsigned char* getGlyphBitmap(uint64_t code, long& outWidth, long& outHeight, Rect& outRect,
                                        int& xAdvance);
    // Copies a bitmap from getGlyphBitmap into a 512-pixel-wide page of
    // `pageHeight` rows at (x, y), as a distance map for distance-field fonts.
    // Whatever falls outside the page is clipped.
    void drawGlyphIntoPage(unsigned char* page, int pageHeight, int x, int y, const unsigned char* bitmap,
                           long width, long height) const;

    // The w x h coverage bitmap as a (w + 6) x (h + 6) signed distance map.
    static std::vector<unsigned char> makeDistanceMap(const unsigned char* bitmap, int width, int height);

    uint32_t getEncoding() const { return m_encoding; }
    bool isDistanceFieldEnabled() const { return m_distanceFieldEnabled; }
    float getOutlineSize() const { return m_outlineSize; }
    GlyphSet getGlyphSet() const { return m_glyphSet; }
    // The characters the glyph set prepares at once (UTF-8); empty for DYNAMIC.
    std::string getGlyphCollection() const;
    const std::string& getFontName() const { return m_fontName; }
    bool usesGlyphFormat() const { return m_glyphFormat != nullptr; }

    ~FontFreeType() override;

private:
    FontFreeType(bool distanceFieldEnabled, float outline);
    bool createFontObject(const std::string& fontName, float fontSize);
    // Loads the glyph into the face's slot (or, for glyph-format faces, into
    // m_loaded) and copies its coverage into `out`; false when it cannot.
    bool renderGlyph(uint64_t code, std::vector<unsigned char>& out, long& width, long& height, Rect& rect,
                     int& advance);
    bool renderOutline(uint64_t code, std::vector<unsigned char>& out, long& width, long& height, long& minX,
                       long& maxY);

    FT_FaceRec_* m_face = nullptr;
    FT_StrokerRec_* m_stroker = nullptr;
    uint32_t m_encoding = kEncodingUnicode;
    std::string m_fontName;
    bool m_distanceFieldEnabled = false;
    float m_outlineSize = 0.0f;
    int m_lineHeight = 0;
    GlyphSet m_glyphSet = GlyphSet::ASCII;
    std::string m_customGlyphs;
    std::unique_ptr<GlyphFormatLoader> m_glyphFormat;
    FontAtlas* m_atlas = nullptr;  // not retained: the atlas retains this font
    std::vector<unsigned char> m_glyphBuffer;
};

}  // namespace engine2d
