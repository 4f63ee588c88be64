#pragma once
// The glyph pages and letter definitions of one font at one size and style.
// Bitmap-font and character-map atlases are complete when made; TrueType
// atlases rasterise the characters of each new text on demand and pack them
// into 512 x 512 pages (A8, or AI88 with an outline). Main thread only.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"

namespace engine2d {

class Font;
class FontFreeType;
class Texture2D;

struct LetterDefinition {
    float U = 0;  // top-left of the letter on its page, in points
    float V = 0;
    float width = 0;  // the letter's rectangle, in points
    float height = 0;
    float offsetX = 0;  // placement relative to the pen, in pixels
    float offsetY = 0;
    int textureID = 0;  // page index
    bool validDefinition = false;
    int xAdvance = 0;  // pixels
};

class FontAtlas : public Ref {
public:
    static constexpr int kPageSize = 512;
    // A TrueType atlas grows by pages as texts need new characters. At this
    // many pages it stops growing: the characters that do not fit are left
    // without pixels, and the next prepareLetters purges the atlas (the purge
    // events make every label lay its text out again on the emptied pages).
    static constexpr int kMaxPages = 8;
    static constexpr const char* kPurgeEvent = "__cc_PURGE_FONTATLAS";
    static constexpr const char* kResetEvent = "__cc_RESET_FONTATLAS";

    // Retains the font. A TrueType font's atlas starts with one empty page.
    explicit FontAtlas(Font* font);
    ~FontAtlas() override;

    void addLetterDefinition(char32_t character, const LetterDefinition& definition);
    // False when the character has no definition; otherwise its valid flag.
    bool getLetterDefinition(char32_t character, LetterDefinition& out) const;
    // Rasterises and packs the characters of `text` not yet defined
    // (TrueType atlases only). True when characters were added.
    bool prepareLetters(const std::u32string& text);

    // Retains the texture and stores it under the page index.
    void addTexture(Texture2D* texture, int pageIndex);
    Texture2D* getTexture(int pageIndex) const;
    const std::unordered_map<int, Texture2D*>& getTextures() const { return m_pages; }
    int getPageCount() const { return int(m_pages.size()); }

    float getLineHeight() const { return m_lineHeight; }
    void setLineHeight(float height) { m_lineHeight = height; }
    void scaleLetterDefinitions(float factor);
    // Drops every page and definition (TrueType atlases only), starts again
    // on one empty page and tells the labels through the purge and reset
    // events.
    void purgeTexturesAtlas();

    void setAntiAliasTexParameters();
    void setAliasTexParameters();
    Font* getFont() const { return m_font; }
    int getLetterPadding() const { return m_letterPadding; }

private:
    struct Pending {
        char32_t character;
        uint64_t code;
    };
    // The new characters of `text` with the codes the font understands.
    std::vector<Pending> collectNewCharacters(const std::u32string& text) const;
    bool openNextPage();
    void addEmptyPage(int pageIndex);
    void uploadRows(int fromRow, int toRow);

    std::unordered_map<int, Texture2D*> m_pages;
    std::unordered_map<char32_t, LetterDefinition> m_letters;
    Font* m_font = nullptr;
    FontFreeType* m_fontFreeType = nullptr;
    float m_lineHeight = 0;

    std::vector<unsigned char> m_pageData;
    int m_bytesPerPixel = 1;
    int m_currentPage = 0;
    int m_penX = 0;
    int m_penY = 0;
    int m_rowHeight = 0;
    int m_firstDirtyRow = 0;
    int m_letterPadding = 0;
    int m_letterEdgeExtend = 0;
    int m_fontAscender = 0;
    bool m_antialiasEnabled = true;
    bool m_purgePending = false;
};

}  // namespace engine2d
