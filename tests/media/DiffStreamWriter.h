#pragma once
// A test-side writer of the "DRD" control stream, built from the control
// tables: each call appends one control for the vocabulary a parameter text
// defines. Pixels are named by small values; PixelBytes and PictureBytes turn
// them into the stream's and the picture's bytes for a pixel format.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/stages/CDiffRLEparameters.h"

class DiffStreamWriter {
public:
    using Bytes = std::vector<uint8_t>;

    DiffStreamWriter(const std::string& parameters, int pixelFormat) : m_format(pixelFormat)
    {
        if (!m_params.Parse(parameters))
            throw std::invalid_argument("bad parameters: " + parameters);
    }

    // Bytes of one pixel in the stream (literal) and in the picture.
    static Bytes StreamPixel(int pixelFormat, int value)
    {
        const auto v = static_cast<uint8_t>(value);
        if (pixelFormat == 4 || pixelFormat == 5)
            return {v, static_cast<uint8_t>(v * 5 + 1)};
        return {v, static_cast<uint8_t>(v * 3 + 1), static_cast<uint8_t>(v * 7 + 2)};
    }
    static Bytes PicturePixel(int pixelFormat, int value)
    {
        Bytes p = StreamPixel(pixelFormat, value);
        if (pixelFormat == 1)
            p.push_back(0);
        return p;
    }
    static Bytes PictureBytes(int pixelFormat, const std::vector<int>& values)
    {
        Bytes out;
        for (int v : values) {
            const Bytes p = PicturePixel(pixelFormat, v);
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    }

    // A literal run of 1-128 pixels.
    DiffStreamWriter& Literal(const std::vector<int>& values)
    {
        if (values.empty() || values.size() > 128)
            throw std::invalid_argument("literal run of 1-128 pixels");
        m_bytes.push_back(static_cast<uint8_t>((values.size() - 1) << 1));
        for (int v : values) {
            const Bytes p = StreamPixel(m_format, v);
            m_bytes.insert(m_bytes.end(), p.begin(), p.end());
        }
        return *this;
    }

    // A fixed or row-relative copy of `pixels` with the symbol's offset.
    DiffStreamWriter& Copy(int symbol, uint32_t pixels)
    {
        const uint32_t count = pixels - 1;
        const uint32_t limit = m_params.GetEscapeLimit();
        switch (m_params.GetMode()) {
        case 1:
            if (count >= limit)
                throw std::invalid_argument("count beyond the field");
            m_bytes.push_back(Head(symbol, count));
            break;
        case 2: {
            if (count >= limit)
                throw std::invalid_argument("count beyond the field");
            const uint32_t word = 1u | (static_cast<uint32_t>(symbol) << 1) | (count << m_params.GetCountShift());
            m_bytes.push_back(static_cast<uint8_t>(word));
            m_bytes.push_back(static_cast<uint8_t>(word >> 8));
            break;
        }
        default:
            if (count + 1 < limit) {
                m_bytes.push_back(Head(symbol, count));
            } else {
                m_bytes.push_back(Head(symbol, limit - 1));
                Extend(count - (limit - 1));
            }
        }
        return *this;
    }

    // A copy through entry `position` of an m symbol's table.
    DiffStreamWriter& TableCopy(int symbol, uint32_t position, uint32_t pixels)
    {
        const uint32_t count = pixels - 1;
        m_bytes.push_back(Head(symbol, position));
        switch (m_params.GetMode()) {
        case 1:
            m_bytes.push_back(static_cast<uint8_t>(count));
            break;
        case 2:
            m_bytes.push_back(static_cast<uint8_t>(count));
            m_bytes.push_back(static_cast<uint8_t>(count >> 8));
            break;
        default:
            if (count < 255) {
                m_bytes.push_back(static_cast<uint8_t>(count));
            } else {
                m_bytes.push_back(255);
                Extend(count - 255);
            }
        }
        return *this;
    }

    // Loads the table of the m symbol of `digit` (1-9) with signed 15-bit
    // offsets; the last word carries the end mark.
    DiffStreamWriter& LoadTable(int digit, const std::vector<int>& offsets)
    {
        m_bytes.push_back(Head(m_params.GetMTableSymbol(), static_cast<uint32_t>(digit - 1)));
        for (size_t i = 0; i < offsets.size(); ++i) {
            uint32_t word = static_cast<uint32_t>(offsets[i]) & 0x7FFFu;
            if (i + 1 == offsets.size())
                word |= 0x8000u;
            m_bytes.push_back(static_cast<uint8_t>(word));
            m_bytes.push_back(static_cast<uint8_t>(word >> 8));
        }
        return *this;
    }

    // Moves to a pixel index: 0 and values that fit the count field in one
    // byte, anything else as a 24-bit value.
    DiffStreamWriter& Seek(uint32_t pixel, bool forceLong = false)
    {
        const int symbol = m_params.GetSeekSymbol();
        const uint32_t fits = 1u << (8 - m_params.GetCountShift());
        if (!forceLong && (pixel == 0 || (pixel >= 2 && pixel < fits))) {
            m_bytes.push_back(Head(symbol, pixel));
        } else {
            m_bytes.push_back(Head(symbol, 1));
            m_bytes.push_back(static_cast<uint8_t>(pixel));
            m_bytes.push_back(static_cast<uint8_t>(pixel >> 8));
            m_bytes.push_back(static_cast<uint8_t>(pixel >> 16));
        }
        return *this;
    }

    DiffStreamWriter& Raw(const Bytes& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // A control byte with the symbol bit, a symbol index and a high field.
    uint8_t Head(int symbol, uint32_t high) const
    {
        return static_cast<uint8_t>(1u | (static_cast<uint32_t>(symbol) << 1) | (high << m_params.GetCountShift()));
    }

    const Bytes& Stream() const { return m_bytes; }
    const CDiffRLEparameters& Params() const { return m_params; }

private:
    // The bytes after an escape: 255 asks for the next, at most three.
    void Extend(uint32_t rest)
    {
        for (int i = 0; i < 2 && rest >= 255; ++i) {
            m_bytes.push_back(255);
            rest -= 255;
        }
        if (rest > 255)
            throw std::invalid_argument("count beyond the extended form");
        m_bytes.push_back(static_cast<uint8_t>(rest));
    }

    CDiffRLEparameters m_params;
    int m_format;
    Bytes m_bytes;
};
