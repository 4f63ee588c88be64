/*
 * Lays out and draws text into an 8-bit coverage bitmap, then expands that into RGBA pixels.
 * Choosing a font resolves a name or path to a font file and opens it; measuring and drawing then
 * use that face. Lines are broken and measured first, which settles the bitmap size, and rendered
 * afterwards with the same advances. The shared drawing context keeps its font and bitmap between
 * calls, so each drawing replaces the previous bitmap. The screen's DPI is computed separately and
 * remembered.
 */
#include "engine/font/Device.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/EngineLog.h"
#include "engine/base/TextUtils.h"
#include "engine/image/Texture2D.h"
#include "engine/platform/FileUtils.h"

namespace engine2d {

// Holds one open face at a time. The path, index and pixel height describe that face, so loadFace
// can tell whether there is anything to change.
struct BitmapDC::FreeTypeState {
    // A configuration of our own rather than fontconfig's process default,
    // which is never freed.
    FcConfig* fonts = nullptr;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string path;
    int index = 0;
    // 0 means that no size has been set on the current face yet.
    int pixelHeight = 0;

    ~FreeTypeState()
    {
        // The face goes before the library: FT_Done_FreeType also destroys the faces still open in
        // it, and the pointer would then be dangling.
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
        if (fonts != nullptr) {
            FcConfigDestroy(fonts);
        }
    }
};

namespace {

// The file fontconfig picks for a family ("sans-serif" when none is named).
bool matchFont(FcConfig* fonts, const std::string& family, std::string& path, int& index)
{
    if (fonts == nullptr) {
        return false;
    }
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) {
        return false;
    }
    FcPatternAddString(pattern, FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(family.empty() ? "sans-serif" : family.c_str()));
    // Both substitutions have to run before the match; they apply the configured aliases and fill
    // in the properties the pattern leaves open.
    FcConfigSubstitute(fonts, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The match is the closest font, not necessarily the family asked for, so an unknown name
    // usually still yields a file.
    FcPattern* match = FcFontMatch(fonts, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return false;
    }
    FcChar8* file = nullptr;
    int faceIndex = 0;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr;
    if (found) {
        // The string belongs to the match pattern, so it is copied before the pattern is destroyed
        // below.
        path = reinterpret_cast<const char*>(file);
        // A font file may hold several faces; without an index the first one is meant.
        if (FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex) != FcResultMatch) {
            faceIndex = 0;
        }
        index = faceIndex;
    }
    FcPatternDestroy(match);
    return found;
}

Device::DisplayMetricsSource& displayMetricsSource()
{
    static Device::DisplayMetricsSource source;
    return source;
}

// Negative means not computed yet.
int g_dpi = -1;

}  // namespace

BitmapDC::BitmapDC() : m_ft(std::make_unique<FreeTypeState>())
{
    m_ft->fonts = FcInitLoadConfigAndFonts();
    if (FT_Init_FreeType(&m_ft->library) != 0) {
        // Null is what loadFace tests for. Without the library no face is opened, and measuring
        // then gives widths and line heights of 0.
        m_ft->library = nullptr;
    }
    selectDefault();
}

// Defined here because destroying the unique_ptr needs the complete FreeTypeState.
BitmapDC::~BitmapDC()
{
    removeCustomFont();
}

// Makes the given face current at m_height, which must be set before the call. Reopening is
// skipped when the file and index are unchanged, and resizing when the height is.
bool BitmapDC::loadFace(const std::string& path, int index)
{
    if (m_ft->library == nullptr) {
        return false;
    }
    if (m_ft->face == nullptr || m_ft->path != path || m_ft->index != index) {
        // The new face is opened before the old one is closed, so a failure leaves the old face
        // and its recorded path in agreement.
        FT_Face face = nullptr;
        if (FT_New_Face(m_ft->library, path.c_str(), index, &face) != 0) {
            return false;
        }
        if (m_ft->face != nullptr) {
            FT_Done_Face(m_ft->face);
        }
        m_ft->face = face;
        m_ft->path = path;
        m_ft->index = index;
        // A newly opened face has no size selected; 0 differs from any valid height and forces the
        // call below.
        m_ft->pixelHeight = 0;
    }
    if (m_ft->pixelHeight != m_height) {
        // Em = n pixels, as the Windows character height asks.
        if (FT_Set_Pixel_Sizes(m_ft->face, 0, FT_UInt(m_height)) != 0) {
            return false;
        }
        m_ft->pixelHeight = m_height;
    }
    return true;
}

bool BitmapDC::selectDefault()
{
    // The fields are reset first because loadFace reads m_height; they describe the default font
    // even if loading fails.
    m_faceName.clear();
    m_height = kDefaultFontHeight;
    m_isDefault = true;
    std::string path;
    int index = 0;
    return matchFont(m_ft->fonts, "", path, index) && loadFace(path, index);
}

void BitmapDC::removeCustomFont()
{
    if (!m_isDefault) {
        selectDefault();
    }
    m_customFontPath.clear();
}

bool BitmapDC::setFont(const std::string& fontName, int size)
{
    std::string faceName;
    std::string fontPath;
    if (!fontName.empty()) {
        FileUtils* files = FileUtils::getInstance();
        if (files->getFileExtension(fontName) == ".ttf") {
            fontPath = files->fullPathFor(fontName);
            // For a font file the face name is the bare file name: "fonts/Title.ttf" gives
            // "Title".
            const size_t slash = fontName.find_last_of("/\\");
            faceName = slash == std::string::npos ? fontName : fontName.substr(slash + 1);
            faceName = faceName.substr(0, faceName.find_last_of('.'));
        } else {
            const size_t slash = fontName.find_last_of('/');
            faceName = slash == std::string::npos ? fontName : fontName.substr(slash + 1);
        }
    }
    // A size of 0 or less (an edit box under 12 pixels high asks for that)
    // would make no font; one pixel is the smallest that can be drawn.
    const int height = size == 0 ? m_height : std::max(1, size);
    // The same request again costs nothing. The default font is excluded, so its empty name cannot
    // pass for a font that was chosen explicitly.
    if (!m_isDefault && height == m_height && faceName == m_faceName) {
        return true;
    }
    // This can put m_height back to 11, which is why the wanted height was worked out beforehand:
    // a size of 0 would otherwise lose the current height.
    removeCustomFont();
    std::string path;
    int index = 0;
    if (!fontPath.empty()) {
        m_customFontPath = fontPath;
        path = fontPath;
    } else if (!matchFont(m_ft->fonts, faceName, path, index)) {
        selectDefault();
        return false;
    }
    // Set before loading, since loadFace sizes the face from it; selectDefault undoes it on
    // failure.
    m_height = height;
    if (!loadFace(path, index)) {
        selectDefault();
        return false;
    }
    // The name and flag change only after a successful load, so the shortcut above cannot match a
    // font that failed.
    m_faceName = faceName;
    m_isDefault = false;
    return true;
}

int BitmapDC::advanceOf(char32_t c)
{
    if (m_ft->face == nullptr || FT_Load_Char(m_ft->face, c, FT_LOAD_DEFAULT) != 0) {
        return 0;
    }
    // Advances are in 1/64 pixel, and adding 32 rounds to the nearest: 500 becomes 532 >> 6 = 8.
    // The render loop rounds the same way, so measured and drawn widths agree.
    return int((m_ft->face->glyph->advance.x + 32) >> 6);
}

int BitmapDC::lineHeight() const
{
    if (m_ft->face == nullptr) {
        return 0;
    }
    const FT_Size_Metrics& m = m_ft->face->size->metrics;
    // Both parts round outwards. An ascender of 700 gives 11 and a descender of -150 gives -3, so
    // the line is 14 pixels high. The font's extra line gap is not included.
    return int(((m.ascender + 63) >> 6) - (m.descender >> 6));
}

// Splits the text at newlines and, when wrapping, between words. Each word is measured together
// with the blanks before it, so the blanks inside a line count towards its width.
std::vector<BitmapDC::Line> BitmapDC::layout(const std::u32string& text, unsigned format, int widthLimit)
{
    std::vector<Line> lines;
    const bool wrap = (format & kTextWordBreak) != 0 && widthLimit >= 1;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(U'\n', start);
        std::u32string paragraph = text.substr(start, end == std::u32string::npos ? std::u32string::npos : end - start);
        // A carriage return before the newline would otherwise be measured and drawn as a
        // character.
        if (!paragraph.empty() && paragraph.back() == U'\r') {
            paragraph.pop_back();
        }
        Line line;
        size_t i = 0;
        while (i < paragraph.size()) {
            // One word with the blanks before it.
            size_t j = i;
            while (j < paragraph.size() && paragraph[j] == U' ') {
                ++j;
            }
            while (j < paragraph.size() && paragraph[j] != U' ') {
                ++j;
            }
            int width = 0;
            for (size_t k = i; k < j; ++k) {
                width += advanceOf(paragraph[k]);
            }
            // At 10 pixels a character and a limit of 50, "aaa bbb" has 30 and then 40 more, so it
            // breaks and the second line is 30 wide without its blank. A word wider than the limit
            // stays whole, because an empty line is not broken.
            if (wrap && !line.text.empty() && line.width + width > widthLimit) {
                lines.push_back(std::move(line));
                // The moved-from line must be reset before it is filled again.
                line = Line{};
                // The blanks at a break belong to neither line.
                while (i < j && paragraph[i] == U' ') {
                    width -= advanceOf(paragraph[i]);
                    ++i;
                }
            }
            line.text.append(paragraph, i, j - i);
            line.width += width;
            i = j;
        }
        // Empty paragraphs count as lines too: a text ending in a newline gets an empty last line,
        // and an empty text gives one line.
        lines.push_back(std::move(line));
        if (end == std::u32string::npos) {
            break;
        }
        // This may equal the text's length; the next search then finds nothing and the substring
        // is empty, which ends the loop.
        start = end + 1;
    }
    return lines;
}

Size BitmapDC::sizeWithText(const std::string& text, unsigned format, int widthLimit)
{
    if (text.empty()) {
        return Size(0, 0);
    }
    std::u32string utf32;
    // Text that fails the conversion measures 0 by 0, like empty text.
    if (!TextUtils::utf8ToUtf32(text, utf32)) {
        return Size(0, 0);
    }
    const std::vector<Line> lines = layout(utf32, format, widthLimit);
    int width = 0;
    for (const Line& line : lines) {
        width = std::max(width, line.width);
    }
    return Size(float(width), float(int(lines.size()) * lineHeight()));
}

bool BitmapDC::prepareBitmap(int width, int height)
{
    // The old bitmap is dropped before the checks, so a refused size leaves no stale pixels or
    // dimensions behind.
    m_coverage.clear();
    m_bitmapWidth = m_bitmapHeight = 0;
    if (width <= 0 || height <= 0) {
        return true;
    }
    if (width > kMaxSide || height > kMaxSide) {
        return false;
    }
    // One byte per pixel; the product is formed in size_t, and at the largest sides it is
    // 268435456.
    m_coverage.assign(size_t(width) * size_t(height), 0);
    m_bitmapWidth = width;
    m_bitmapHeight = height;
    return true;
}

void BitmapDC::render(const std::vector<Line>& lines, int left, int top, int right, int bottom, unsigned format)
{
    if (m_ft->face == nullptr) {
        return;
    }
    const bool clip = (format & kTextNoClip) == 0;
    // Even without clipping to the box, the limits remain those of the bitmap, since the pixel
    // write below has no bounds check of its own.
    const int clipLeft = clip ? std::max(0, left) : 0;
    const int clipTop = clip ? std::max(0, top) : 0;
    const int clipRight = clip ? std::min(m_bitmapWidth, right) : m_bitmapWidth;
    const int clipBottom = clip ? std::min(m_bitmapHeight, bottom) : m_bitmapHeight;
    const int ascender = int((m_ft->face->size->metrics.ascender + 63) >> 6);
    const int height = lineHeight();
    int lineTop = top;
    for (const Line& line : lines) {
        int pen = left;
        if (format & kTextRight) {
            // Each line is aligned by its own width within the box, so a line of 60 centred in 100
            // starts at 20.
            pen = right - line.width;
        } else if (format & kTextCenter) {
            pen = left + (right - left - line.width) / 2;
        }
        for (char32_t c : line.text) {
            if (FT_Load_Char(m_ft->face, c, FT_LOAD_RENDER) != 0) {
                // The pen stays put, matching the advance of 0 that layout counted for such a
                // character.
                continue;
            }
            const FT_GlyphSlot slot = m_ft->face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            const int x0 = pen + slot->bitmap_left;
            // The baseline lies one ascender below the line's top, and bitmap_top counts upwards
            // from it, hence the subtraction.
            const int y0 = lineTop + ascender - slot->bitmap_top;
            // Glyphs without a grey bitmap, such as a blank, draw nothing but still move the pen.
            if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.pitch > 0) {
                for (unsigned r = 0; r < bitmap.rows; ++r) {
                    const int y = y0 + int(r);
                    if (y < clipTop || y >= clipBottom) {
                        continue;
                    }
                    const unsigned char* src = bitmap.buffer + size_t(bitmap.pitch) * r;
                    for (unsigned col = 0; col < bitmap.width; ++col) {
                        const int x = x0 + int(col);
                        if (x < clipLeft || x >= clipRight) {
                            continue;
                        }
                        uint8_t& dst = m_coverage[size_t(y) * size_t(m_bitmapWidth) + size_t(x)];
                        // Neighbouring glyphs may overlap, so coverage adds up and stops at 255:
                        // 200 and 100 give 255 instead of wrapping to 44.
                        dst = uint8_t(std::min(255, dst + src[col]));
                    }
                }
            }
            pen += int((slot->advance.x + 32) >> 6);
        }
        lineTop += height;
    }
}

int BitmapDC::drawText(const char* text, Size& size, int alignment)
{
    if (text == nullptr) {
        return 0;
    }
    unsigned format = kTextWordBreak;
    // An alignment of 0x32 means horizontal 2 and vertical 3.
    const int horizontal = alignment & 0x0F;
    const int vertical = (alignment >> 4) & 0x0F;
    if (horizontal == 2) {
        format |= kTextRight;
    } else if (horizontal == 3) {
        format |= kTextCenter;
    }
    // Ampersands need no doubling: nothing here treats them as prefix marks.
    std::u32string utf32;
    if (!TextUtils::utf8ToUtf32(text, utf32)) {
        return 0;
    }
    // A width of 0 turns wrapping off in layout, so only newlines break the text.
    const int widthLimit = int(size.width);
    const std::vector<Line> lines = layout(utf32, format, widthLimit);
    int measuredWidth = 0;
    for (const Line& line : lines) {
        measuredWidth = std::max(measuredWidth, line.width);
    }
    const int measuredHeight = utf32.empty() ? 0 : int(lines.size()) * lineHeight();
    int left = 0;
    int top = 0;
    int right = measuredWidth;
    int bottom = measuredHeight;
    if (size.width > 0) {
        int offsetX = 0;
        int offsetY = 0;
        // The offset moves the block formed by the widest line; render then aligns the other lines
        // within it. A block of 120 in a box of 200 moves by 80 to the right edge or by 40 to the
        // centre.
        if (measuredWidth < int(size.width)) {
            if (horizontal == 2) {
                offsetX = int(size.width) - measuredWidth;
            } else if (horizontal == 3) {
                offsetX = (int(size.width) - measuredWidth) / 2;
            }
        }
        // Text taller than the box starts at the top and is cut at the bottom; vertical alignment
        // has no effect here.
        if (size.height > 0 && int(size.height) < measuredHeight) {
            bottom = int(size.height);
        } else if (size.height > 0) {
            // The text fits in height, so parts of glyphs that reach beyond the measured block may
            // still be drawn, up to the bitmap's edge.
            format |= kTextNoClip;
            if (vertical == 2) {
                offsetY = int(size.height) - measuredHeight;
            } else if (vertical == 3) {
                offsetY = (int(size.height) - measuredHeight) / 2;
            }
        } else {
            format |= kTextNoClip;
            // With a width but no height, the box grows to the height of the wrapped text.
            size.height = float(measuredHeight);
        }
        left += offsetX;
        right += offsetX;
        top += offsetY;
        bottom += offsetY;
    } else {
        // Without a width the box follows the text on both sides, and a height passed in is
        // replaced.
        size = Size(float(measuredWidth), float(measuredHeight));
    }
    if (!prepareBitmap(int(size.width), int(size.height))) {
        return 0;
    }
    // A box or text with an empty side prepares successfully but has nothing to draw, which
    // callers see as 0.
    if (m_coverage.empty()) {
        return 0;
    }
    render(lines, left, top, right, bottom, format);
    // This is the full height of the text, even where the bitmap is shorter.
    return measuredHeight;
}

Data Device::getTextureDataForText(const char* text, const std::string& fontName, float fontSize,
                                   const Size& dimensions, const Color3B& fillColor, uint8_t fontAlpha,
                                   int alignment, int& width, int& height, bool& premultiplied)
{
    BitmapDC& dc = sharedBitmapDC();
    if (!dc.setFont(fontName, int(fontSize))) {
        // Not an error: setFont has already gone back to the default font, and drawing continues
        // with it.
        log("Can't found font(%s), use system default", fontName.c_str());
    }
    // Boxes beyond the bitmap limit are refused, not cut to 16 bits.
    if (!(dimensions.width <= BitmapDC::kMaxSide) || !(dimensions.height <= BitmapDC::kMaxSide)) {
        // The negated comparisons also bring NaN here, as any comparison with it is false.
        return Data();
    }
    // Whole pixels keep the box in step with drawText, which converts the sides to int.
    Size size(std::trunc(dimensions.width), std::trunc(dimensions.height));
    if (dc.drawText(text, size, alignment) == 0) {
        return Data();
    }
    const int w = dc.bitmapWidth();
    const int h = dc.bitmapHeight();
    const size_t bytes = size_t(w) * size_t(h) * 4;
    auto* pixels = static_cast<unsigned char*>(malloc(bytes));
    if (pixels == nullptr) {
        return Data();
    }
    const std::vector<uint8_t>& coverage = dc.coverage();
    for (size_t i = 0; i < coverage.size(); ++i) {
        pixels[i * 4] = fillColor.r;
        pixels[i * 4 + 1] = fillColor.g;
        pixels[i * 4 + 2] = fillColor.b;
        // The colour is written at full strength everywhere and only alpha carries the glyph
        // shape, so the result is not premultiplied. Coverage 128 with alpha 200 gives 100.
        pixels[i * 4 + 3] = (unsigned char)(coverage[i] * fontAlpha / 255.0);
    }
    // Neither side exceeds 16384, so both fit 16 bits. The output arguments are written only on
    // success.
    width = int16_t(w);
    height = int16_t(h);
    premultiplied = false;
    Data data;
    data.fastSet(pixels, ptrdiff_t(bytes));
    return data;
}

Data Device::getTextureDataForText(const char* text, const FontDefinition& definition, int alignment, int& width,
                                   int& height, bool& premultiplied)
{
    return getTextureDataForText(text, definition.fontName, float(definition.fontSize), definition.dimensions,
                                 definition.fontFillColor, definition.fontAlpha, alignment, width, height,
                                 premultiplied);
}

void Device::setDisplayMetricsSource(DisplayMetricsSource source)
{
    displayMetricsSource() = std::move(source);
    g_dpi = -1;
}

int Device::getDpi()
{
    if (g_dpi < 0) {
        int pixels = 0;
        int millimetres = 0;
        const auto& source = displayMetricsSource();
        // A display that reports no physical size (0 mm) would divide by
        // zero: the usual desktop 96 stands in.
        if (source && source(pixels, millimetres) && millimetres > 0 && pixels > 0) {
            // This is pixels times 25.4 over millimetres, cut to a whole number: 1920 pixels
            // across 344 mm give 141.
            g_dpi = int(pixels * 254.0 / millimetres / 10);
        } else {
            // The fallback is remembered as well, until another source is installed.
            g_dpi = 96;
        }
    }
    return g_dpi;
}

BitmapDC& Device::sharedBitmapDC()
{
    static BitmapDC instance;
    return instance;
}

}  // namespace engine2d
