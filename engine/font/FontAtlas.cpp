/*
 * Packs rasterised glyphs row by row into texture pages and keeps a table of where each character
 * landed. For a TrueType font, prepareLetters picks the characters not yet in the table, draws
 * them into one memory buffer that mirrors the current page, and uploads the changed rows.
 * Successive pages share that buffer, so a page must be uploaded before the next one is opened. A
 * purge returns the packing state to that of a new atlas and announces it by events. For other
 * fonts the creator supplies pages and definitions.
 */
#include "engine/font/FontAtlas.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/font/FontAtlasCache.h"
#include "engine/font/FontEnvironment.h"
#include "engine/font/FontFreeType.h"
#include "engine/image/Texture2D.h"

namespace engine2d {

namespace {

constexpr int kEdgeExtend = 2;

Texture2D::PixelFormat pageFormat(int bytesPerPixel)
{
    return bytesPerPixel == 2 ? Texture2D::PixelFormat::AI88 : Texture2D::PixelFormat::A8;
}

// The code page 936 code of one character: two bytes give first x 256 +
// second. Each character is converted on its own, so one that code page 936
// lacks is skipped without shifting the codes of the characters after it.
bool gb2312Code(iconv_t converter, char32_t c, uint64_t& code)
{
    // Codes up to 0xFF go to the font as they are, without a conversion.
    if (c <= 0xFF) {
        code = c;
        return true;
    }
    char16_t utf16[2];
    size_t inBytes = 2;
    if (c >= 0x10000) {
        if (c > 0x10FFFF) {
            return false;
        }
        // Splits a code beyond the 16-bit range into a surrogate pair: U+1F600 leaves 0xF600,
        // which gives 0xD83D and 0xDE00.
        utf16[0] = char16_t(0xD800 + ((c - 0x10000) >> 10));
        utf16[1] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        inBytes = 4;
    } else {
        utf16[0] = char16_t(c);
    }
    char* in = reinterpret_cast<char*>(utf16);
    unsigned char out[8];
    char* outPtr = reinterpret_cast<char*>(out);
    size_t outBytes = sizeof(out);
    // A call without input resets the converter, so state left by a failed character cannot affect
    // this one.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in, &inBytes, &outPtr, &outBytes) == size_t(-1)) {
        return false;
    }
    const size_t produced = sizeof(out) - outBytes;
    if (produced == 1) {
        code = out[0];
    } else if (produced == 2) {
        // Bytes 0xB0 and 0xA1 give 176 x 256 + 161 = 45217, which is 0xB0A1.
        code = uint64_t(out[0]) * 256 + out[1];
    } else {
        return false;
    }
    return true;
}

}  // namespace

FontAtlas::FontAtlas(Font* font) : m_font(font)
{
    m_font->retain();
    m_fontFreeType = dynamic_cast<FontFreeType*>(font);
    // Another kind of font leaves here with no page and a line height of 0; FontCharMap, for one,
    // then sets both itself.
    if (m_fontFreeType == nullptr) {
        return;
    }
    m_lineHeight = float(m_fontFreeType->getFontMaxHeight());
    m_fontAscender = m_fontFreeType->getFontAscender();
    m_letterEdgeExtend = kEdgeExtend;
    m_letterPadding = m_fontFreeType->isDistanceFieldEnabled() ? 2 * FontFreeType::kDistanceMapSpread : 0;
    const float outline = m_fontFreeType->getOutlineSize();
    if (outline > 0) {
        // Has to be settled before the buffer is sized and the first page made, since both depend
        // on the bytes per pixel.
        m_bytesPerPixel = 2;
        m_lineHeight += 2 * outline;
    }
    m_pageData.assign(size_t(kPageSize) * kPageSize * size_t(m_bytesPerPixel), 0);
    addEmptyPage(0);
}

// Uploads m_pageData as it stands, so callers zero the buffer first. The texture ends up owned by
// m_pages alone: addTexture retains it and the creation reference is dropped here.
void FontAtlas::addEmptyPage(int pageIndex)
{
    auto* texture = new Texture2D();
    if (m_antialiasEnabled) {
        texture->setAntiAliasTexParameters();
    } else {
        texture->setAliasTexParameters();
    }
    texture->initWithData(m_pageData.data(), ssize_t(m_pageData.size()), pageFormat(m_bytesPerPixel), kPageSize,
                          kPageSize, Size(kPageSize, kPageSize));
    addTexture(texture, pageIndex);
    texture->release();
}

FontAtlas::~FontAtlas()
{
    m_font->release();
    for (auto& page : m_pages) {
        page.second->release();
    }
}

void FontAtlas::addLetterDefinition(char32_t character, const LetterDefinition& definition)
{
    m_letters[character] = definition;
}

bool FontAtlas::getLetterDefinition(char32_t character, LetterDefinition& out) const
{
    const auto it = m_letters.find(character);
    if (it == m_letters.end()) {
        return false;
    }
    // Filled even when the flag is false, so a caller can still read the advance of a character
    // without pixels.
    out = it->second;
    return out.validDefinition;
}

void FontAtlas::addTexture(Texture2D* texture, int pageIndex)
{
    // Retained before the old texture is released, so storing the same texture again under its
    // index cannot free it.
    texture->retain();
    auto& slot = m_pages[pageIndex];
    if (slot != nullptr) {
        slot->release();
    }
    slot = texture;
}

Texture2D* FontAtlas::getTexture(int pageIndex) const
{
    const auto it = m_pages.find(pageIndex);
    return it == m_pages.end() ? nullptr : it->second;
}

// U and V are left alone, since the glyphs do not move on their pages. The advance is cut to a
// whole pixel: 7 by 0.5 gives 3. Letters added later are not scaled.
void FontAtlas::scaleLetterDefinitions(float factor)
{
    for (auto& entry : m_letters) {
        LetterDefinition& d = entry.second;
        d.width *= factor;
        d.height *= factor;
        d.offsetX *= factor;
        d.offsetY *= factor;
        d.xAdvance = int(float(d.xAdvance) * factor);
    }
}

void FontAtlas::setAntiAliasTexParameters()
{
    // Remembered so that pages opened later by addEmptyPage get the same filter.
    m_antialiasEnabled = true;
    for (auto& page : m_pages) {
        page.second->setAntiAliasTexParameters();
    }
}

void FontAtlas::setAliasTexParameters()
{
    m_antialiasEnabled = false;
    for (auto& page : m_pages) {
        page.second->setAliasTexParameters();
    }
}

void FontAtlas::purgeTexturesAtlas()
{
    if (m_fontFreeType == nullptr) {
        return;
    }
    // The purge event's handlers give their references back to the cache,
    // which can free this atlas before the reset event has carried it: keep
    // it alive for the whole call.
    retain();
    for (auto& page : m_pages) {
        page.second->release();
    }
    m_pages.clear();
    m_letters.clear();
    m_penX = m_penY = m_rowHeight = m_firstDirtyRow = 0;
    m_currentPage = 0;
    // Cleared before the events go out, so a handler that calls prepareLetters does not start a
    // second purge.
    m_purgePending = false;
    // The new page is uploaded from this buffer, so the old glyph pixels must be gone first.
    std::fill(m_pageData.begin(), m_pageData.end(), 0);
    // Texts prepared after the purge need a page to be packed into, as a
    // new atlas has.
    addEmptyPage(0);
    FontEnvironment::dispatchCustomEvent(kPurgeEvent, this);
    FontEnvironment::dispatchCustomEvent(kResetEvent, this);
    // Through the cache, so that an entry whose last user left meanwhile goes too.
    if (!FontAtlasCache::releaseAtlas(this)) {
        // The cache does not hold this atlas, so the reference taken above is given back directly.
        release();
    }
}

// Needs m_fontFreeType, which prepareLetters checks first. Characters that cannot be converted are
// left out and stay undefined, so they are tried again with the next text that has them.
std::vector<FontAtlas::Pending> FontAtlas::collectNewCharacters(const std::u32string& text) const
{
    std::vector<Pending> pending;
    const uint32_t encoding = m_fontFreeType->getEncoding();
    if (encoding != FontFreeType::kEncodingUnicode && encoding != FontFreeType::kEncodingGb2312) {
        return pending;
    }
    iconv_t converter = iconv_t(-1);
    if (encoding == FontFreeType::kEncodingGb2312) {
        converter = iconv_open("CP936", "UTF-16LE");
        if (converter == iconv_t(-1)) {
            return pending;
        }
    }
    std::unordered_set<char32_t> seen;
    for (char32_t c : text) {
        // With 'a' already defined, the text "abb" yields a single 'b'.
        if (m_letters.count(c) != 0 || !seen.insert(c).second) {
            continue;
        }
        uint64_t code = c;
        if (converter != iconv_t(-1) && !gb2312Code(converter, c, code)) {
            continue;
        }
        pending.push_back({c, code});
    }
    if (converter != iconv_t(-1)) {
        iconv_close(converter);
    }
    return pending;
}

// Sends the rows from fromRow up to, but not including, toRow to the current page; an empty range
// does nothing.
void FontAtlas::uploadRows(int fromRow, int toRow)
{
    toRow = std::min(toRow, kPageSize);
    Texture2D* page = getTexture(m_currentPage);
    if (page == nullptr || toRow <= fromRow) {
        return;
    }
    page->updateWithData(m_pageData.data(), 0, fromRow, kPageSize, toRow - fromRow, m_pageData.size());
}

// At the page cap this returns false and leaves pen, buffer and current page as they were.
bool FontAtlas::openNextPage()
{
    if (m_currentPage + 1 >= kMaxPages) {
        return false;
    }
    // Must come before the fill and the page change, because the buffer is about to lose this
    // page's pixels.
    uploadRows(m_firstDirtyRow, kPageSize);
    m_penY = m_firstDirtyRow = 0;
    m_penX = 0;
    m_rowHeight = 0;
    std::fill(m_pageData.begin(), m_pageData.end(), 0);
    ++m_currentPage;
    addEmptyPage(m_currentPage);
    return true;
}

bool FontAtlas::prepareLetters(const std::u32string& text)
{
    if (m_fontFreeType == nullptr) {
        return false;
    }
    // Done before the new characters are collected: the purge empties m_letters, so the whole text
    // counts as new again.
    if (m_purgePending) {
        purgeTexturesAtlas();
    }
    const std::vector<Pending> pending = collectNewCharacters(text);
    if (pending.empty()) {
        return false;
    }
    // Padding and extension are split evenly between opposite sides, so half of each shifts the
    // glyph's origin.
    const int adjustForDistanceMap = m_letterPadding / 2;
    const int adjustForExtend = m_letterEdgeExtend / 2;
    const float scale = FontEnvironment::contentScaleFactor();
    const int spread = m_fontFreeType->isDistanceFieldEnabled() ? 2 * FontFreeType::kDistanceMapSpread : 0;
    bool full = false;

    for (const Pending& p : pending) {
        long bitmapWidth = 0;
        long bitmapHeight = 0;
        Rect rect;
        int advance = 0;
        const unsigned char* bitmap = m_fontFreeType->getGlyphBitmap(p.code, bitmapWidth, bitmapHeight, rect, advance);
        LetterDefinition def;
        if (bitmap != nullptr && bitmapWidth > 0 && bitmapHeight > 0) {
            def.validDefinition = true;
            def.width = rect.size.width + float(m_letterPadding + m_letterEdgeExtend);
            def.height = rect.size.height + float(m_letterPadding + m_letterEdgeExtend);
            def.offsetX = rect.origin.x - float(adjustForDistanceMap + adjustForExtend);
            def.offsetY = float(m_fontAscender) + rect.origin.y - float(adjustForDistanceMap + adjustForExtend);

            // The cell the glyph's pixels take on the page: its bitmap (as a
            // distance map when there is one) after the edge extension.
            const int cellWidth =
                std::max(int(def.width), adjustForExtend + int(bitmapWidth) + spread);
            // Without a distance field, a 10 x 10 rectangle and bitmap give a cell max(12, 11) =
            // 12 wide and 10 + 0 + 2 = 12 high.
            const int cellHeight = int(bitmapHeight) + m_letterPadding + m_letterEdgeExtend;
            if (full) {
                // Past the page cap: no pixels, only the advance.
            } else if (m_penX + cellWidth > kPageSize) {
                // The next row starts below the tallest cell of this one. If a full text line or
                // this cell would not fit there, a new page is opened instead.
                m_penY += m_rowHeight;
                m_rowHeight = 0;
                m_penX = 0;
                if (m_penY + m_lineHeight + m_letterPadding + m_letterEdgeExtend >= kPageSize ||
                    m_penY + cellHeight > kPageSize) {
                    full = !openNextPage();
                }
            } else if (m_penY + cellHeight > kPageSize && m_penY > 0) {
                // Reached when the row has width left but the cell is too tall for the rest of the
                // page. At m_penY 0 a new page would offer no more height, so none is opened.
                full = !openNextPage();
            }
            // A cell that cannot fit even an empty page, or a page past the
            // cap, gets no pixels: written, it would run past the page.
            if (full || cellWidth > kPageSize || m_penY + cellHeight > kPageSize) {
                // The emptied definition is still stored below with its advance, so the character
                // is not tried again before a purge.
                def = LetterDefinition{};
                m_penX += 1;
            } else {
                m_rowHeight = std::max(m_rowHeight, cellHeight);
                m_fontFreeType->drawGlyphIntoPage(m_pageData.data(), kPageSize, m_penX + adjustForExtend,
                                                  m_penY + adjustForExtend, bitmap, bitmapWidth, bitmapHeight);
                def.U = float(m_penX);
                def.V = float(m_penY);
                def.textureID = m_currentPage;
                // One spare column separates neighbouring cells.
                m_penX += cellWidth + 1;
                // Packing counts in pixels, the definition in points: at scale 2 a cell at pixel
                // 100 gets U 50. Offsets and advance stay in pixels.
                def.width /= scale;
                def.height /= scale;
                def.U /= scale;
                def.V /= scale;
            }
        } else {
            // A glyph without a bitmap, such as a space, is valid as long as it moves the pen.
            def.validDefinition = advance != 0;
            m_penX += 1;
        }
        def.xAdvance = advance;
        m_letters[p.character] = def;
    }
    // Covers the rows touched on the current page; pages filled on the way were sent by
    // openNextPage. A row of height 12 at 0 followed by one of height 14 uploads rows 0 to 25.
    uploadRows(m_firstDirtyRow, m_penY + m_rowHeight);
    // Rows above the current one are final; the current row may still grow.
    m_firstDirtyRow = m_penY;
    if (full) {
        // Purging here would drop the definitions just made for this text, so it waits for the
        // next call.
        m_purgePending = true;
    }
    return true;
}

}  // namespace engine2d
