/*
 * Parses the text that describes a control stream into a numbered symbol table and works out how a
 * control's first bits divide between symbol and count. Parse reads version, mode and options,
 * passes each comma-separated item to ParseSpec, and calls ComputeCountField once all symbols are
 * known. Symbol numbers follow the order of adding and are what the stream refers to, so that
 * order must not change. The result is usable only after Parse returns true; a failed parse leaves
 * it partly filled.
 */
#include "media/stages/CDiffRLEparameters.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "media/pipeline/CCoder.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An optionally signed decimal number at [*at, end): its value, saturated to
// the 32-bit range (offsets that large point outside any picture either way).
// False when no digit follows the sign.
bool ReadSigned(const char** at, const char* end, int32_t* value)
{
    const char* p = *at;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // *at is still untouched here, so a lone sign fails without moving the caller's position.
    if (p >= end || !IsDigit(*p))
        return false;
    int64_t v = 0;
    while (p < end && IsDigit(*p)) {
        // Capping at every digit keeps long numbers from overflowing. The cap is one above
        // INT32_MAX so that -2147483648 can still be formed; the positive case is clamped below.
        v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t{INT32_MAX} + 1);
        ++p;
    }
    if (negative)
        v = -v;
    *value = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    *at = p;
    return true;
}

}  // namespace

int CDiffRLEparameters::GetMSymbolOfDigit(int digit) const
{
    if (digit < 0 || digit > 9)
        return -1;
    return m_mSymbolOfDigit[digit];
}

// Overwrites the index in the copied symbol with its place in the table. False when the table is
// full.
bool CDiffRLEparameters::AddSymbol(const SymbolSpec& spec)
{
    if (m_symbolCount >= kMaxSymbols)
        return false;
    SymbolSpec& added = m_symbols[m_symbolCount];
    added = spec;
    added.index = m_symbolCount;
    ++m_symbolCount;
    m_largestDigit = std::max(m_largestDigit, static_cast<int>(spec.digit));
    return true;
}

// Accepts three forms after the source digit: "1:m3" for a loadable table, "1:-2h3" for rows plus
// an extra offset, and "0:-1" for a plain offset. The whole item must be used up, so trailing
// characters make it fail.
bool CDiffRLEparameters::ParseSpec(const char* begin, const char* end)
{
    // d:...
    if (end - begin < 3 || !IsDigit(begin[0]) || begin[1] != ':')
        return false;
    SymbolSpec spec;
    spec.digit = begin[0] - '0';
    const char* at = begin + 2;

    if (*at == 'm') {
        ++at;
        int32_t value = 0;
        // Testing for a digit first rules out a sign, which ReadSigned would accept.
        if (at >= end || !IsDigit(*at) || !ReadSigned(&at, end, &value) || at != end || value > 9)
            return false;
        // The first table item also brings in the one loader symbol that all tables share, placed
        // just before it. In "(1:0,1:m2)" without the seek option, 1:0 is symbol 0, the loader 1
        // and the table 2.
        if (m_mTableSymbol < 0) {
            SymbolSpec loader;
            loader.kind = SymbolSpec::KIND_MTABLE_LOAD;
            if (!AddSymbol(loader))
                return false;
            m_mTableSymbol = m_symbolCount - 1;
        }
        spec.kind = SymbolSpec::KIND_MTABLE_REF;
        spec.mValue = value;
        if (!AddSymbol(spec))
            return false;
        m_mSymbolOfDigit[spec.digit] = m_symbolCount - 1;
        m_largestMDigit = std::max(m_largestMDigit, static_cast<int>(spec.digit));
        m_largestMValue = std::max(m_largestMValue, static_cast<int>(value));
        return true;
    }

    // An 'h' cannot occur in a plain offset, so finding one settles the form.
    const char* h = static_cast<const char*>(std::memchr(at, 'h', static_cast<size_t>(end - at)));
    if (h) {
        // [sign][digits]h[signed digits]: "h" is one row down, "-h" one up.
        if (at == h) {
            spec.rows = 1;
        } else if (*at == '-' && at + 1 == h) {
            spec.rows = -1;
        } else if (*at == '+' && at + 1 == h) {
            // A bare "+h" means the same row, unlike "h" alone.
            spec.rows = 0;
        } else if (!ReadSigned(&at, h, &spec.rows) || at != h) {
            return false;
        }
        at = h + 1;
        if (at < end && (!ReadSigned(&at, end, &spec.extra) || at != end))
            return false;
        spec.kind = SymbolSpec::KIND_ROWS;
        return AddSymbol(spec);
    }

    if (!ReadSigned(&at, end, &spec.offset) || at != end)
        return false;
    spec.kind = SymbolSpec::KIND_FIXED;
    return AddSymbol(spec);
}

void CDiffRLEparameters::ComputeCountField()
{
    if (m_symbolCount < 3) {
        m_symbolMask = 1;
    } else {
        // Grows to the smallest run of one bits that can hold the last symbol number: 4 symbols
        // keep 3, 5 symbols need 7.
        uint32_t mask = 3;
        while (mask < static_cast<uint32_t>(m_symbolCount - 1))
            mask = mask * 2 + 1;
        m_symbolMask = static_cast<uint16_t>(mask);
    }
    // The count sits above the symbol bit and the symbol index: find where the
    // field starts and how many values it holds.
    uint32_t field = (m_mode == 2 ? 0x7FFFu : 0x7Fu) & ~static_cast<uint32_t>(m_symbolMask);
    uint32_t half = field;
    uint16_t shift = 1;
    // Each pass drops one low bit until the field's lowest set bit is the one being shifted out.
    // In mode 1 with mask 3, field 0x7C gives half 0x3E, then 0x1F, and the loop ends with shift 3
    // and a limit of 32.
    for (int guard = 0; guard < 16; ++guard) {
        half = field >> 1;
        ++shift;
        if (field & 2u)
            break;
        field = half;
    }
    m_countShift = shift;
    m_escapeLimit = static_cast<uint16_t>(half + 1);
}

// Starts from a fresh object, so nothing of an earlier text remains. A valid text looks like
// "41[S](0:-1,1:0)": version 4, mode 1, the seek option, two symbols.
bool CDiffRLEparameters::Parse(const std::string& text)
{
    *this = CDiffRLEparameters();
    m_text = text;
    const char* cursor = m_text.c_str();
    if (cursor[0] != '4')
        return false;
    m_version = 4;
    if (cursor[1] < '1' || cursor[1] > '3')
        return false;
    m_mode = cursor[1] - '0';
    m_symbolCount = 0;
    cursor += 2;

    while (*cursor == '[') {
        std::string option;
        if (!ReadDelimited(&cursor, &option) || option.empty())
            return false;
        switch (option[0]) {
        case 'C':
            m_optionC = static_cast<int>(std::strtol(option.c_str() + 1, nullptr, 10));
            break;
        case 'M':
            break;
        case 'S':
            m_seekOption = true;
            break;
        default:
            return false;
        }
    }

    if (*cursor != '(')
        return false;
    std::string list;
    if (!ReadDelimited(&cursor, &list))
        return false;
    // Added ahead of the list wherever the option stood, so seek is symbol 0 and the listed
    // symbols begin at 1.
    if (m_seekOption) {
        SymbolSpec seek;
        seek.kind = SymbolSpec::KIND_SEEK;
        AddSymbol(seek);
        m_seekSymbol = 0;
    }
    const char* begin = list.c_str();
    const char* const listEnd = begin + list.size();
    for (;;) {
        const char* comma = static_cast<const char*>(std::memchr(begin, ',', static_cast<size_t>(listEnd - begin)));
        const char* end = comma ? comma : listEnd;
        // An empty item is refused, so "()" and a trailing comma both fail.
        if (!ParseSpec(begin, end))
            return false;
        if (!comma)
            break;
        begin = comma + 1;
    }

    // Has to follow the last AddSymbol, as the mask depends on the final number of symbols.
    ComputeCountField();
    if (m_largestMValue >= 1) {
        // Table entries and loader digits are picked by the first byte alone, so in mode 2 the
        // limit is scaled down from 16 bits to 8: 8192 becomes 32. In mode 1 with mask 15 it is 8,
        // so a table for digit 9 is refused.
        const uint32_t limit = m_mode == 2 ? (m_escapeLimit >> 8) : m_escapeLimit;
        if (limit < static_cast<uint32_t>(m_largestMDigit) || limit < static_cast<uint32_t>(m_largestMValue))
            return false;
    }
    return true;
}
