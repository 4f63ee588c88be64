/*
 * Opens font files through FreeType and renders single glyphs as tight coverage bitmaps for an
 * atlas. One library handle and one table of file bytes serve all fonts here, and each font counts
 * its use of the bytes until its destructor. create builds the object, then createFontObject loads
 * the bytes, makes the face, picks a character map and sets the size, in that order. For each
 * glyph, getGlyphBitmap calls renderGlyph and, with an outline, renderOutline, and merges the two
 * into m_glyphBuffer; drawGlyphIntoPage copies such a bitmap into an atlas page.
 */
#include "engine/font/FontFreeType.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "engine/base/Data.h"
#include "engine/base/TextUtils.h"
#include "engine/font/FontAtlas.h"
#include "engine/font/FontEnvironment.h"
#include "engine/platform/FileUtils.h"

namespace engine2d {

namespace {

FT_Library g_library = nullptr;
bool g_initialised = false;

// The bytes of one font file, shared by the fonts opened under the same name; uses counts those
// fonts, and the entry is erased when it falls to zero.
struct SharedFile {
    Data bytes;
    int uses = 0;
};

std::unordered_map<std::string, SharedFile>& sharedFiles()
{
    static std::unordered_map<std::string, SharedFile> files;
    return files;
}

bool initFreeType()
{
    if (!g_initialised) {
        if (FT_Init_FreeType(&g_library) != 0) {
            return false;
        }
        g_initialised = true;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t c)
{
    // Two bytes reach up to 0x7FF, which covers the callers' highest character, 0xFE. For example,
    // 0xE9 becomes 0xC3 0xA9.
    if (c < 0x80) {
        out += char(c);
    } else {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    }
}

// Copies any FreeType bitmap as tight 8-bit coverage (0-255). FreeType's rows
// are |pitch| bytes apart, may run bottom-up (negative pitch) and may be
// 1-bit (mono, BDF and bitmap strikes), so a copy that assumed pitch ==
// width would read past the rows or scramble them.
bool copyCoverage(const FT_Bitmap& source, std::vector<unsigned char>& out)
{
    const unsigned width = source.width;
    const unsigned rows = source.rows;
    out.assign(size_t(width) * rows, 0);
    if (width == 0 || rows == 0) {
        return true;
    }
    const int pitch = source.pitch;
    const unsigned stride = unsigned(std::abs(pitch));
    const unsigned char* top = source.buffer;
    // With a negative pitch the top row lies last in memory. For 3 rows at pitch -4, top is buffer
    // + 8 and row(2) steps back to buffer + 0.
    if (pitch < 0) {
        top += size_t(stride) * (rows - 1);
    }
    auto row = [&](unsigned r) { return top + ptrdiff_t(pitch) * ptrdiff_t(r); };
    switch (source.pixel_mode) {
    case FT_PIXEL_MODE_GRAY:
        if (stride < width) {
            return false;
        }
        for (unsigned r = 0; r < rows; ++r) {
            std::memcpy(&out[size_t(r) * width], row(r), width);
        }
        return true;
    case FT_PIXEL_MODE_MONO:
        // Eight pixels share a byte, highest bit first: a width of 10 needs 2 bytes, and column 9
        // is bit 0x40 of the second.
        if (stride < (width + 7) / 8) {
            return false;
        }
        for (unsigned r = 0; r < rows; ++r) {
            const unsigned char* bits = row(r);
            for (unsigned c = 0; c < width; ++c) {
                out[size_t(r) * width + c] = (bits[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
            }
        }
        return true;
    default: {
        // Rarer formats (2- and 4-bit grey, colour) through FreeType's converter.
        FT_Bitmap converted;
        FT_Bitmap_Init(&converted);
        if (FT_Bitmap_Convert(g_library, &source, &converted, 1) != 0 || converted.width != width ||
            converted.rows != rows) {
            FT_Bitmap_Done(g_library, &converted);
            return false;
        }
        // Converted pixels run from 0 to num_grays - 1, so they are stretched to 0-255: with 4
        // levels, 2 becomes 2 * 255 / 3 = 170. The minimum of 2 keeps the divisor from being zero.
        const int levels = std::max(2, int(converted.num_grays));
        for (unsigned r = 0; r < rows; ++r) {
            const unsigned char* src = converted.buffer + ptrdiff_t(converted.pitch) * ptrdiff_t(r);
            for (unsigned c = 0; c < width; ++c) {
                out[size_t(r) * width + c] = (unsigned char)(std::min(255, src[c] * 255 / (levels - 1)));
            }
        }
        FT_Bitmap_Done(g_library, &converted);
        return true;
    }
    }
}

// Renders an outline with the same grid-fitted box FreeType's own renderer
// uses. Gives the tight bitmap, its size and its top-left corner in pixels.
bool renderOutlineBitmap(FT_Outline* outline, std::vector<unsigned char>& out, long& width, long& height,
                         long& left, long& top)
{
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    // Coordinates are in 1/64 pixel, so minima round down and maxima round up to whole pixels. An
    // xMin of -70 becomes -128 and an xMax of 100 becomes 128, giving width 4 and left -2.
    box.xMin &= ~FT_Pos(63);
    box.yMin &= ~FT_Pos(63);
    box.xMax = (box.xMax + 63) & ~FT_Pos(63);
    box.yMax = (box.yMax + 63) & ~FT_Pos(63);
    width = long((box.xMax - box.xMin) >> 6);
    height = long((box.yMax - box.yMin) >> 6);
    left = long(box.xMin >> 6);
    top = long(box.yMax >> 6);
    if (width <= 0 || height <= 0) {
        width = height = 0;
        out.clear();
        return true;
    }
    // Checked before the buffer is sized, so a huge outline fails instead of asking for a huge
    // allocation.
    if (width > FontFreeType::kMaxGlyphSide || height > FontFreeType::kMaxGlyphSide) {
        return false;
    }
    out.assign(size_t(width) * size_t(height), 0);
    FT_Bitmap target;
    FT_Bitmap_Init(&target);
    target.width = unsigned(width);
    target.rows = unsigned(height);
    target.pitch = int(width);
    target.buffer = out.data();
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    // FreeType renders with the outline's origin at the bitmap's lower-left corner, so the box is
    // moved there first and moved back afterwards, which leaves the caller's outline where it was.
    FT_Outline_Translate(outline, -box.xMin, -box.yMin);
    const bool ok = FT_Outline_Get_Bitmap(g_library, outline, &target) == 0;
    FT_Outline_Translate(outline, box.xMin, box.yMin);
    return ok;
}

// A FreeType outline glyph holding the glyph-format loader's outline.
FT_Glyph makeOutlineGlyph(const GlyphFormatLoader::Outline& source)
{
    FT_Glyph glyph = nullptr;
    if (FT_New_Glyph(g_library, FT_GLYPH_FORMAT_OUTLINE, &glyph) != 0) {
        return nullptr;
    }
    FT_Outline& outline = reinterpret_cast<FT_OutlineGlyph>(glyph)->outline;
    if (FT_Outline_New(g_library, FT_UInt(source.points.size()), FT_Int(source.contours.size()), &outline) != 0) {
        FT_Done_Glyph(glyph);
        return nullptr;
    }
    for (size_t i = 0; i < source.points.size(); ++i) {
        outline.points[i].x = FT_Pos(source.points[i].x);
        outline.points[i].y = FT_Pos(source.points[i].y);
        outline.tags[i] = char(source.tags[i]);
    }
    for (size_t i = 0; i < source.contours.size(); ++i) {
        outline.contours[i] = source.contours[i];
    }
    return glyph;
}

}  // namespace

FontFreeType::FontFreeType(bool distanceFieldEnabled, float outline)
    : m_distanceFieldEnabled(distanceFieldEnabled)
{
    if (outline > 0.0f) {
        // The stroke radius is in 1/64 pixel: an outline of 2 at scale factor 2 gives a size of 4
        // and a radius of 256. If the stroker cannot be made, m_stroker stays null and
        // renderOutline refuses each glyph.
        m_outlineSize = outline * FontEnvironment::contentScaleFactor();
        if (initFreeType() && FT_Stroker_New(g_library, &m_stroker) == 0) {
            FT_Stroker_Set(m_stroker, FT_Fixed(m_outlineSize * 64), FT_STROKER_LINECAP_ROUND,
                           FT_STROKER_LINEJOIN_ROUND, 0);
        }
    }
}

FontFreeType::~FontFreeType()
{
    if (g_initialised) {
        if (m_stroker != nullptr) {
            FT_Stroker_Done(m_stroker);
        }
        if (m_face != nullptr) {
            FT_Done_Face(m_face);
        }
    }
    // The face reads straight from the shared bytes, as FreeType does not copy them, so it is
    // closed before this use is given back and the bytes are perhaps erased.
    auto& files = sharedFiles();
    auto it = files.find(m_fontName);
    if (it != files.end() && --it->second.uses <= 0) {
        files.erase(it);
    }
}

FontFreeType* FontFreeType::create(const std::string& fontName, float fontSize, GlyphSet glyphSet,
                                   const std::string& customGlyphs, bool distanceFieldEnabled, float outline)
{
    auto* font = new FontFreeType(distanceFieldEnabled, outline);
    font->m_glyphSet = glyphSet;
    if (glyphSet == GlyphSet::CUSTOM) {
        font->m_customGlyphs = customGlyphs;
    }
    if (!font->createFontObject(fontName, fontSize)) {
        // The destructor undoes whatever createFontObject got done, so a failure at any step needs
        // no other cleanup.
        font->release();
        return nullptr;
    }
    return font;
}

bool FontFreeType::createFontObject(const std::string& fontName, float fontSize)
{
    auto& files = sharedFiles();
    auto it = files.find(fontName);
    if (it == files.end()) {
        Data bytes = FileUtils::getInstance()->readData(fontName);
        if (bytes.isNull()) {
            return false;
        }
        it = files.emplace(fontName, SharedFile{std::move(bytes), 0}).first;
    }
    ++it->second.uses;
    // Owned from here: the destructor gives the use back.
    m_fontName = fontName;

    if (!initFreeType()) {
        return false;
    }
    const Data& bytes = it->second.bytes;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(g_library, bytes.getBytes(), FT_Long(bytes.getSize()), 0, &face) != 0) {
        return false;
    }
    m_face = face;
    // Without a Unicode map, the first map with a known encoding is used and its tag kept in
    // m_encoding. Character codes passed to FreeType are then looked up in that encoding.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        FT_CharMap usable = nullptr;
        for (int i = 0; i < face->num_charmaps; ++i) {
            if (face->charmaps[i]->encoding != FT_ENCODING_NONE) {
                usable = face->charmaps[i];
                break;
            }
        }
        if (usable == nullptr || FT_Set_Charmap(face, usable) != 0) {
            return false;
        }
        m_encoding = uint32_t(usable->encoding);
    }
    // At 72 dpi a point is one pixel, so 24 at scale factor 2 becomes 24 * 64 * 2 = 3072, which is
    // 48 pixels.
    const auto size = FT_F26Dot6(fontSize * 64.0f * FontEnvironment::contentScaleFactor());
    if (FT_Set_Char_Size(face, size, size, 72, 72) != 0) {
        return false;
    }
    if (GlyphFormatLoader::isGlyphFormatFace(face)) {
        m_glyphFormat = std::make_unique<GlyphFormatLoader>();
        if (m_glyphFormat->open(face) != GlyphFormatLoader::kOk) {
            return false;
        }
    }
    // The descender is normally negative, so subtracting it adds the depth below the baseline:
    // 1200 and -300 give 1500 / 64, cut to 23 pixels.
    m_lineHeight = int((face->size->metrics.ascender - face->size->metrics.descender) >> 6);
    return true;
}

void FontFreeType::shutdownFreeType()
{
    if (g_initialised) {
        // Faces read from the shared bytes, so the library, which closes them, goes first and the
        // bytes are dropped after it.
        FT_Done_FreeType(g_library);
        g_library = nullptr;
        sharedFiles().clear();
        g_initialised = false;
    }
}

int FontFreeType::sharedFileUseCount(const std::string& fontName)
{
    const auto& files = sharedFiles();
    const auto it = files.find(fontName);
    return it == files.end() ? 0 : it->second.uses;
}

FontAtlas* FontFreeType::createFontAtlas()
{
    // Returning early also keeps the autorelease below to a single call, since the creator has
    // just one reference to hand over.
    if (m_atlas != nullptr) {
        return m_atlas;
    }
    m_atlas = new FontAtlas(this);
    if (m_glyphSet != GlyphSet::DYNAMIC) {
        std::u32string utf32;
        if (TextUtils::utf8ToUtf32(getGlyphCollection(), utf32)) {
            m_atlas->prepareLetters(utf32);
        }
    }
    autorelease();
    return m_atlas;
}

std::string FontFreeType::getGlyphCollection() const
{
    std::string text;
    switch (m_glyphSet) {
    case GlyphSet::DYNAMIC:
        break;
    case GlyphSet::NEHE:
        for (char32_t c = '!'; c <= '~'; ++c) {
            appendUtf8(text, c);
        }
        text += ' ';
        break;
    case GlyphSet::ASCII:
        // The quote and exclamation mark come first and the loop starts at '#', so each printable
        // ASCII character appears once; the second loop adds 0xA1 to 0xFE, and the space comes
        // last.
        text = "\"!";
        for (char32_t c = '#'; c <= '~'; ++c) {
            appendUtf8(text, c);
        }
        for (char32_t c = 0xA1; c <= 0xFE; ++c) {
            appendUtf8(text, c);
        }
        text += ' ';
        break;
    case GlyphSet::CUSTOM:
        text = m_customGlyphs;
        break;
    }
    return text;
}

std::unique_ptr<int[]> FontFreeType::getHorizontalKernings(const std::u32string& text, int& outCount) const
{
    if (m_face == nullptr) {
        return nullptr;
    }
    outCount = int(text.size());
    if (text.empty()) {
        return nullptr;
    }
    auto kernings = std::make_unique<int[]>(text.size());
    if (FT_HAS_KERNING(m_face)) {
        for (size_t i = 1; i < text.size(); ++i) {
            kernings[i] = getKerningBetween(text[i - 1], text[i]);
        }
    }
    return kernings;
}

int FontFreeType::getKerningBetween(char32_t first, char32_t second) const
{
    if (m_face == nullptr) {
        return 0;
    }
    const FT_UInt left = FT_Get_Char_Index(m_face, first);
    const FT_UInt right = FT_Get_Char_Index(m_face, second);
    // Index 0 is the missing-glyph slot, so a pair with an unknown character gets no kerning.
    if (left == 0 || right == 0) {
        return 0;
    }
    FT_Vector kerning;
    if (FT_Get_Kerning(m_face, left, right, FT_KERNING_DEFAULT, &kerning) != 0) {
        return 0;
    }
    return int(kerning.x >> 6);
}

int FontFreeType::getFontAscender() const
{
    return m_face == nullptr ? 0 : int(m_face->size->metrics.ascender >> 6);
}

// Takes one of two routes: glyph-format faces have their outline loaded and rendered here, while
// others let FreeType render into the face's slot. The rect's y is the negated top edge, so a top
// 18 pixels above the baseline gives -18.
bool FontFreeType::renderGlyph(uint64_t code, std::vector<unsigned char>& out, long& width, long& height,
                               Rect& rect, int& advance)
{
    if (m_face == nullptr) {
        return false;
    }
    if (m_glyphFormat) {
        GlyphFormatLoader::Outline outline;
        const FT_UInt index = FT_Get_Char_Index(m_face, FT_ULong(code));
        if (m_glyphFormat->loadGlyph(m_face, index, false, outline) != GlyphFormatLoader::kOk) {
            return false;
        }
        FT_Glyph glyph = makeOutlineGlyph(outline);
        if (glyph == nullptr) {
            return false;
        }
        long left = 0;
        long top = 0;
        const bool ok = renderOutlineBitmap(&reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, out, width,
                                            height, left, top);
        FT_Done_Glyph(glyph);
        if (!ok) {
            return false;
        }
        rect.setRect(float(left), float(-top), float(width), float(height));
        advance = int(outline.advance >> 6);
        return true;
    }
    // Hinting is turned off for distance-field fonts so that the shape is not bent to the pixel
    // grid; other fonts keep their own hints, with the auto-hinter left out.
    const FT_Int32 flags = m_distanceFieldEnabled ? (FT_LOAD_RENDER | FT_LOAD_NO_HINTING | FT_LOAD_NO_AUTOHINT)
                                                  : (FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT);
    if (FT_Load_Char(m_face, FT_ULong(code), flags) != 0) {
        return false;
    }
    const FT_GlyphSlot slot = m_face->glyph;
    const FT_Glyph_Metrics& metrics = slot->metrics;
    rect.setRect(float(metrics.horiBearingX >> 6), float(-(metrics.horiBearingY >> 6)), float(metrics.width >> 6),
                 float(metrics.height >> 6));
    advance = int(slot->metrics.horiAdvance >> 6);
    // The slot's bitmap lasts only until the next load, such as the one in renderOutline, so the
    // pixels are copied out now.
    if (!copyCoverage(slot->bitmap, out)) {
        return false;
    }
    width = long(slot->bitmap.width);
    height = long(slot->bitmap.rows);
    return true;
}

// Strokes the glyph's outline and renders the result, giving its left and top edges in minX and
// maxY. getGlyphBitmap calls it only after renderGlyph has succeeded, which is where a null face
// is turned away.
bool FontFreeType::renderOutline(uint64_t code, std::vector<unsigned char>& out, long& width, long& height,
                                 long& minX, long& maxY)
{
    if (m_stroker == nullptr) {
        return false;
    }
    FT_Glyph glyph = nullptr;
    if (m_glyphFormat) {
        GlyphFormatLoader::Outline outline;
        const FT_UInt index = FT_Get_Char_Index(m_face, FT_ULong(code));
        if (m_glyphFormat->loadGlyph(m_face, index, false, outline) != GlyphFormatLoader::kOk) {
            return false;
        }
        glyph = makeOutlineGlyph(outline);
    } else {
        // FT_LOAD_NO_BITMAP asks for the outline even where the face has an embedded bitmap,
        // because the stroker works on outlines alone.
        if (FT_Load_Char(m_face, FT_ULong(code), FT_LOAD_NO_BITMAP) != 0 ||
            m_face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || FT_Get_Glyph(m_face->glyph, &glyph) != 0) {
            return false;
        }
    }
    if (glyph == nullptr) {
        return false;
    }
    // The 0 picks the outer border and the 1 lets the call destroy the old glyph when it succeeds.
    // Either way glyph is left pointing at one object, so one FT_Done_Glyph on each path is
    // enough.
    if (FT_Glyph_StrokeBorder(&glyph, m_stroker, 0, 1) != 0 || glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
        FT_Done_Glyph(glyph);
        return false;
    }
    long top = 0;
    const bool ok =
        renderOutlineBitmap(&reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, out, width, height, minX, top);
    maxY = top;
    FT_Done_Glyph(glyph);
    return ok;
}

const unsigned char* FontFreeType::getGlyphBitmap(uint64_t code, long& outWidth, long& outHeight, Rect& outRect,
                                                  int& xAdvance)
{
    outWidth = outHeight = 0;
    std::vector<unsigned char> glyphPixels;
    if (!renderGlyph(code, glyphPixels, outWidth, outHeight, outRect, xAdvance)) {
        outRect.size.width = outRect.size.height = 0;
        outWidth = outHeight = 0;
        xAdvance = 0;
        return nullptr;
    }
    // A space has no pixels but still moves the pen, so xAdvance is kept here, unlike in the
    // failure above.
    if (outWidth == 0 || outHeight == 0) {
        outWidth = outHeight = 0;
        return nullptr;
    }
    if (m_outlineSize <= 0.0f) {
        m_glyphBuffer = std::move(glyphPixels);
        return m_glyphBuffer.data();
    }

    std::vector<unsigned char> outlinePixels;
    long outlineWidth = 0;
    long outlineHeight = 0;
    long outlineMinX = 0;
    long outlineMaxY = 0;
    if (!renderOutline(code, outlinePixels, outlineWidth, outlineHeight, outlineMinX, outlineMaxY)) {
        outRect.size.width = outRect.size.height = 0;
        outWidth = outHeight = 0;
        xAdvance = 0;
        return nullptr;
    }
    // Both boxes come from the bitmaps as rendered: the glyph's metrics can
    // differ from its bitmap by a pixel, and the blend must hold what is copied.
    const long glyphMinX = long(outRect.origin.x);
    const long glyphMaxY = long(-outRect.origin.y);
    const long glyphMaxX = glyphMinX + outWidth;
    const long glyphMinY = glyphMaxY - outHeight;
    const long outlineMaxX = outlineMinX + outlineWidth;
    const long outlineMinY = outlineMaxY - outlineHeight;

    // The blend box is the union of both boxes. A glyph with left 1, top 10 and size 8 x 10 and an
    // outline with left -1, top 12 and size 12 x 14 give a 12 x 14 box, with the glyph placed at
    // (2, 2).
    const long minX = std::min(glyphMinX, outlineMinX);
    const long maxY = std::max(glyphMaxY, outlineMaxY);
    const long blendWidth = std::max(glyphMaxX, outlineMaxX) - minX;
    const long blendHeight = maxY - std::min(glyphMinY, outlineMinY);
    if (blendWidth <= 0 || blendHeight <= 0 || blendWidth > 2 * kMaxGlyphSide || blendHeight > 2 * kMaxGlyphSide) {
        outWidth = outHeight = 0;
        return nullptr;
    }
    m_glyphBuffer.assign(size_t(blendWidth) * size_t(blendHeight) * 2, 0);
    // Writes one bitmap into one channel of the interleaved buffer at (px, py), skipping pixels
    // beyond the box so that no write leaves m_glyphBuffer.
    auto blend = [&](const std::vector<unsigned char>& src, long w, long h, long px, long py, int channel) {
        for (long r = 0; r < h; ++r) {
            const long y = py + r;
            if (y < 0 || y >= blendHeight) {
                continue;
            }
            for (long c = 0; c < w; ++c) {
                const long x = px + c;
                if (x < 0 || x >= blendWidth) {
                    continue;
                }
                m_glyphBuffer[size_t((y * blendWidth + x) * 2 + channel)] = src[size_t(r * w + c)];
            }
        }
    };
    blend(outlinePixels, outlineWidth, outlineHeight, outlineMinX - minX, maxY - outlineMaxY, 0);
    blend(glyphPixels, outWidth, outHeight, glyphMinX - minX, maxY - glyphMaxY, 1);
    // Adding the outline size to the negated top offsets the growth upwards: size 2 and maxY 12
    // give -10, the same as a plain glyph whose own top is 10.
    outRect.setRect(float(minX), m_outlineSize - float(maxY), float(blendWidth), float(blendHeight));
    outWidth = blendWidth;
    outHeight = blendHeight;
    return m_glyphBuffer.data();
}

void FontFreeType::drawGlyphIntoPage(unsigned char* page, int pageHeight, int x, int y, const unsigned char* bitmap,
                                     long width, long height) const
{
    if (page == nullptr || bitmap == nullptr || width <= 0 || height <= 0) {
        return;
    }
    std::vector<unsigned char> distanceMap;
    int bytesPerPixel = 1;
    if (m_distanceFieldEnabled) {
        distanceMap = makeDistanceMap(bitmap, int(width), int(height));
        bitmap = distanceMap.data();
        // The map is larger than the glyph by the spread on both sides, so a 20-pixel width
        // becomes 26.
        width += 2 * kDistanceMapSpread;
        height += 2 * kDistanceMapSpread;
    } else if (m_outlineSize > 0.0f) {
        bytesPerPixel = 2;
    }
    for (long r = 0; r < height; ++r) {
        const long py = y + r;
        if (py < 0 || py >= pageHeight) {
            continue;
        }
        // first and last bound the visible columns: x = -2 skips two columns, and x = 505 with a
        // width of 10 leaves 7, since the page ends at 512. Without this a row would spill into
        // its neighbour.
        const long first = std::max(0L, long(-x));
        const long last = std::min(width, long(kPageWidth - x));
        if (first >= last) {
            continue;
        }
        std::memcpy(page + (py * kPageWidth + x + first) * bytesPerPixel, bitmap + (r * width + first) * bytesPerPixel,
                    size_t(last - first) * size_t(bytesPerPixel));
    }
}

}  // namespace engine2d
