#pragma once
// The vocabulary of the "DRD" control stream, parsed from the method-string
// parameters, e.g. "41[S](1:0,0:-1,0:-h,1:m3)": version 4, count mode 1, a
// seek symbol, then the copy symbols. Symbol i of the list is what a control
// byte with the symbol bit set and (byte >> 1) & mask == i means.
#include <cstdint>
#include <string>

// One kind of run the stream can ask for.
struct SymbolSpec {
    enum : int32_t {
        KIND_FIXED = 1,      // copy from a fixed pixel offset
        KIND_ROWS = 2,       // copy from rows x picture width + extra
        KIND_MTABLE_LOAD = 4,
        KIND_MTABLE_REF = 8, // copy from an offset taken from the symbol's table
        KIND_SEEK = 16,
    };
    static constexpr int kMaxTable = 9;

    int32_t digit = 0;  // 0 the picture being decoded, k the k-th previous one
    int32_t rows = 0;
    int32_t extra = 0;
    int32_t offset = 0;  // pixels, relative to the current position
    int32_t index = 0;
    int32_t kind = 0;
    int32_t mValue = 0;
    int32_t tableCount = 0;
    int32_t table[kMaxTable] = {};
    // Statistics.
    uint32_t runs = 0;
    uint32_t length = 0;
};

class CDiffRLEparameters {
public:
    static constexpr int kMaxSymbols = 64;

    // False for any text outside the grammar; the object is then unusable.
    bool Parse(const std::string& text);

    const std::string& GetText() const { return m_text; }
    int GetVersion() const { return m_version; }
    int GetMode() const { return m_mode; }
    // The number of reference pictures the stream can name (at least 1).
    int GetLargestDigit() const { return m_largestDigit; }
    int GetSymbolCount() const { return m_symbolCount; }
    uint16_t GetSymbolMask() const { return m_symbolMask; }
    uint16_t GetCountShift() const { return m_countShift; }
    // The number of values the count field of a control holds.
    uint16_t GetEscapeLimit() const { return m_escapeLimit; }
    int GetSeekSymbol() const { return m_seekSymbol; }
    int GetMTableSymbol() const { return m_mTableSymbol; }
    // The m-reference symbol of a digit, -1 when there is none.
    int GetMSymbolOfDigit(int digit) const;
    int GetOptionC() const { return m_optionC; }

    SymbolSpec& Symbol(int index) { return m_symbols[index]; }
    const SymbolSpec& Symbol(int index) const { return m_symbols[index]; }

private:
    bool AddSymbol(const SymbolSpec& spec);
    bool ParseSpec(const char* begin, const char* end);
    void ComputeCountField();

    std::string m_text;
    int m_version = 0;
    int m_mode = 0;
    int m_largestDigit = 1;
    int m_largestMDigit = 0;
    int m_largestMValue = 0;
    int m_mTableSymbol = -1;
    int m_seekSymbol = -1;
    bool m_seekOption = false;
    int m_optionC = 0;
    uint16_t m_symbolMask = 0;
    uint16_t m_symbolCount = 0;
    uint16_t m_countShift = 0;
    uint16_t m_escapeLimit = 0;
    SymbolSpec m_symbols[kMaxSymbols];
    int m_mSymbolOfDigit[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};
