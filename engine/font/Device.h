#pragma once
// The device text rasteriser: draws a string with a system font (or a
// TrueType file named by path) and returns its pixels as RGBA8888 for
// Texture2D::initWithString. Fonts come from fontconfig and are drawn with
// FreeType at em = size pixels; line breaking follows the word-break rules
// of the Windows text call it stands in for. Also the screen's DPI.
// Main thread only: the process-wide drawing context is not locked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/Color.h"
#include "engine/base/Data.h"
#include "engine/base/Size.h"

namespace engine2d {

struct FontDefinition;

// Format bits of the text layout (the values of the Windows call).
enum TextFormat : unsigned {
    kTextLeft = 0x0,
    kTextCenter = 0x1,
    kTextRight = 0x2,
    kTextWordBreak = 0x10,
    kTextNoClip = 0x100,
    kTextCalcRect = 0x400,
};

class BitmapDC {
public:
    // Bitmaps larger than this on either side are refused: the reported
    // sizes are 16-bit, and nothing on screen needs more.
    static constexpr int kMaxSide = 16384;
    // The stock default GUI font's character height in pixels.
    static constexpr int kDefaultFontHeight = 11;

    BitmapDC();
    ~BitmapDC();
    BitmapDC(const BitmapDC&) = delete;
    BitmapDC& operator=(const BitmapDC&) = delete;

    // Selects a font by face name, or a ".ttf" file by path, at `size`
    // pixels (0 keeps the current height). False when it cannot be made:
    // the default font is current then.
    bool setFont(const std::string& fontName, int size);
    void removeCustomFont();
    // Measures UTF-8 text; with widthLimit >= 1 lines break between words.
    Size sizeWithText(const std::string& text, unsigned format, int widthLimit);
    // A fresh, cleared bitmap; 0 or less on a side leaves none and succeeds.
    bool prepareBitmap(int width, int height);
    // Draws `text` white on black; `size` in is the box (0 = fit the text),
    // out the bitmap's size. Returns the drawn height, 0 on failure.
    int drawText(const char* text, Size& size, int alignment);

    const std::string& customFontPath() const { return m_customFontPath; }
    const std::string& faceName() const { return m_faceName; }
    int fontHeight() const { return m_height; }
    int bitmapWidth() const { return m_bitmapWidth; }
    int bitmapHeight() const { return m_bitmapHeight; }
    // Coverage per pixel, rows top-down (what the Windows bitmap's first byte holds).
    const std::vector<uint8_t>& coverage() const { return m_coverage; }

private:
    struct Line {
        std::u32string text;
        int width = 0;
    };
    bool loadFace(const std::string& path, int index);
    bool selectDefault();
    int advanceOf(char32_t c);
    int lineHeight() const;
    std::vector<Line> layout(const std::u32string& text, unsigned format, int widthLimit);
    void render(const std::vector<Line>& lines, int left, int top, int right, int bottom, unsigned format);

    struct FreeTypeState;
    std::unique_ptr<FreeTypeState> m_ft;
    std::string m_faceName;
    std::string m_customFontPath;
    int m_height = kDefaultFontHeight;
    bool m_isDefault = true;
    int m_bitmapWidth = 0;
    int m_bitmapHeight = 0;
    std::vector<uint8_t> m_coverage;
};

class Device {
public:
    // The text as RGBA8888 (fill colour, coverage x alpha / 255 as alpha),
    // empty on failure. `alignment`: low nibble 1 left, 2 right, 3 centre;
    // high nibble 1 top, 2 bottom, 3 centre.
    static Data getTextureDataForText(const char* text, const std::string& fontName, float fontSize,
                                      const Size& dimensions, const Color3B& fillColor, uint8_t fontAlpha,
                                      int alignment, int& width, int& height, bool& premultiplied);

    // The same for a texture's font definition: the shape of the image
    // layer's text-rasteriser hook, which the start-up code points here.
    static Data getTextureDataForText(const char* text, const FontDefinition& definition, int alignment,
                                      int& width, int& height, bool& premultiplied);

    // Screen width in pixels and millimetres; false when unknown.
    using DisplayMetricsSource = std::function<bool(int& widthPixels, int& widthMillimetres)>;
    // The window layer installs the monitor's metrics; this forgets the DPI
    // computed so far.
    static void setDisplayMetricsSource(DisplayMetricsSource source);
    // Computed once; 96 when the physical width is unknown or 0.
    static int getDpi();

    // The process-wide drawing context (made on first use).
    static BitmapDC& sharedBitmapDC();
};

}  // namespace engine2d
