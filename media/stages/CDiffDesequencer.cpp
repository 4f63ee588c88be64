/*
 * Turns a byte stream of run controls into the pixels of one picture. Decode alternates between
 * reading a control and carrying it out: ReadControl picks a reader from the first byte, and that
 * reader leaves the run in the member fields for Decode to act on. A literal run may continue over
 * several Decode calls through those fields, while a copy is done in one go. Copy offsets and run
 * statistics live in the CDiffRLEparameters object, which is changed during decoding.
 */
#include "media/stages/CDiffDesequencer.h"

#include <cstdio>
#include <cstring>

#include "core/text/WireBytes.h"
#include "media/stages/CDiffRLEparameters.h"
#include "media/buffers/CVideoBufferInfo.h"

namespace {

// Pixel accessors: the bytes a pixel takes in the stream or in the picture.
struct CAccessorRGB {
    static constexpr size_t kSize = 3;
};
struct CAccessorXRGB {
    static constexpr size_t kSize = 4;
};
struct CAccessorWord {
    static constexpr size_t kSize = 2;
};

// Literal conversions from the stream's pixel to the picture's.
struct CConvertRGBtoXRGB {
    static void Convert(const uint8_t* in, uint8_t* out)
    {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        // The stream carries only three bytes per pixel, so the fourth has to be set here.
        out[3] = 0;
    }
};
// Stream and picture pixels are both three bytes here, whatever the converter's name suggests.
struct CConvertNullULong {
    static void Convert(const uint8_t* in, uint8_t* out) { std::memcpy(out, in, 3); }
};
struct CConvertNullUShort {
    static void Convert(const uint8_t* in, uint8_t* out) { std::memcpy(out, in, 2); }
};

// The input size matters for literals only; positions, bounds and copies count in picture pixels.
// A literal run of 10 pixels from CAccessorRGB to CAccessorXRGB takes 30 bytes of input and fills
// 40.
template <typename InAccessor, typename OutAccessor, typename Converter>
class CDiffDesequencerFixed final : public CDiffDesequencer {
public:
    using CDiffDesequencer::CDiffDesequencer;

    // Works on local copies of the caller's cursor and counts and writes them back at the end,
    // also after an error. The caller has to pass the same position and remaining size again when
    // a literal run continues, because the run was checked against them when it began.
    int Decode(const uint8_t** cursor, size_t* inputLeft, uint8_t* output, uint8_t* const* references,
               size_t* position, size_t* outputLeft) override
    {
        constexpr size_t kIn = InAccessor::kSize;
        constexpr size_t kOut = OutAccessor::kSize;
        const uint8_t* in = *cursor;
        size_t inLeft = *inputLeft;
        size_t pos = *position;
        size_t outLeft = *outputLeft;
        // -1 means no verdict yet; 0 cannot serve, as it is DECODE_NEED_MORE.
        int answer = -1;

        while (inLeft > 0) {
            // Pixels left over from the previous call belong to a literal run, so the input then
            // starts with pixel data and not with a control.
            if (m_pixelsLeft == 0) {
                size_t used = 0;
                const int read = ReadControl(in, inLeft, &used);
                if (read != CONTROL_OK) {
                    answer = read;
                    break;
                }
                in += used;
                inLeft -= used;
                if (m_runState == RUN_SEEK) {
                    m_runState = RUN_NONE;
                    // A target equal to m_pixels is accepted: it puts the position at the very end
                    // with nothing left to fill, so a stream can finish with a seek.
                    if (m_sourceOffset < 0 || static_cast<uint64_t>(m_sourceOffset) > m_pixels) {
                        answer = DECODE_CORRUPT;
                        break;
                    }
                    // Both values are rebuilt from the target, since a seek may go backwards as
                    // well as forwards. Pixel 100 in a four-byte picture gives pos = 400.
                    pos = static_cast<size_t>(m_sourceOffset) * kOut;
                    outLeft = m_pixels * kOut - pos;
                    continue;
                }
                // A table load leaves no run behind, so the next control follows directly.
                if (m_runState == RUN_NONE)
                    continue;
                // Checked once for literals and copies alike, before any pixel of the run is
                // written. Later parts of a literal run need no new check, because m_pixelsLeft
                // and outLeft shrink together.
                if (static_cast<uint64_t>(m_pixelsLeft) * kOut > outLeft) {
                    answer = DECODE_ERROR;
                    break;
                }
                if (m_runState == RUN_COPY) {
                    if (!CopyRun(output, references, pos)) {
                        answer = DECODE_CORRUPT;
                        break;
                    }
                    const size_t bytes = static_cast<size_t>(m_pixelsLeft) * kOut;
                    pos += bytes;
                    outLeft -= bytes;
                    m_pixelsLeft = 0;
                    m_runState = RUN_NONE;
                    continue;
                }
            }
            // A literal run: as many whole pixels as the input holds.
            size_t n = inLeft / kIn;
            // The input may hold more than this run; what follows it is the next control.
            if (n > m_pixelsLeft)
                n = m_pixelsLeft;
            // Less than one whole pixel of input is left. Those bytes stay unconsumed and must be
            // offered again with more behind them: 7 bytes of three-byte pixels in a longer run
            // give n = 2, then this exit with 1 byte left.
            if (n == 0) {
                answer = DECODE_NEED_MORE;
                break;
            }
            uint8_t* out = output + pos;
            for (size_t i = 0; i < n; ++i)
                Converter::Convert(in + i * kIn, out + i * kOut);
            in += n * kIn;
            inLeft -= n * kIn;
            pos += n * kOut;
            outLeft -= n * kOut;
            m_pixelsLeft -= static_cast<uint32_t>(n);
            if (m_pixelsLeft == 0)
                m_runState = RUN_NONE;
        }
        *cursor = in;
        *inputLeft = inLeft;
        *position = pos;
        *outputLeft = outLeft;
        // Tested after the write-back, so the caller also learns how far decoding got before it
        // stopped.
        if (answer >= 0)
            return answer;
        // Reached when the input ran out between runs or inside a literal. outLeft is 0 when the
        // position is at the picture's end; pixels passed over by a seek keep what output already
        // held.
        return (outLeft == 0 && inLeft == 0) ? DECODE_COMPLETE : DECODE_NEED_MORE;
    }

private:
    // Copies the pending run to pos from the source the control named; false
    // (nothing written) when the source reaches outside its picture.
    bool CopyRun(uint8_t* output, uint8_t* const* references, size_t pos)
    {
        constexpr size_t kOut = OutAccessor::kSize;
        const int64_t count = m_pixelsLeft;
        // The offset is relative to the pixel being written, not to the start of the picture, so
        // the source is worked out in pixels and scaled to bytes afterwards.
        const int64_t target = static_cast<int64_t>(pos / kOut);
        const int64_t source = target + m_sourceOffset;
        // Both ends are tested in signed 64-bit arithmetic, so a negative offset cannot wrap. In a
        // picture of 100 pixels, source 95 with count 6 is refused and count 5 is accepted.
        if (source < 0 || source + count > static_cast<int64_t>(m_pixels))
            return false;
        uint8_t* dst = output + pos;
        // Digit 0 names the picture being built; digit 1 is references[0], digit 2 is
        // references[1]. The caller must supply a picture for every digit the symbols use.
        if (m_sourceDigit == 0) {
            const uint8_t* src = output + static_cast<size_t>(source) * kOut;
            // With offset -1 and count 5, each step reads the pixel the step before wrote, so one
            // pixel is repeated five times. A memmove would instead copy the old content of the
            // target.
            if (source < target && target - source < count) {
                // Overlapping its own output: pixels repeat, one at a time in
                // increasing order.
                for (int64_t i = 0; i < count; ++i)
                    std::memcpy(dst + i * kOut, src + i * kOut, kOut);
            } else if (source != target) {
                // The source lies ahead, or far enough behind not to overlap. If it lies ahead and
                // overlaps, memmove still delivers the pixels as they were before the run.
                std::memmove(dst, src, static_cast<size_t>(count) * kOut);
            }
        } else {
            const uint8_t* src = references[m_sourceDigit - 1] + static_cast<size_t>(source) * kOut;
            std::memcpy(dst, src, static_cast<size_t>(count) * kOut);
        }
        if (m_symbol >= 0) {
            SymbolSpec& spec = m_params->Symbol(m_symbol);
            ++spec.runs;
            spec.length += static_cast<uint32_t>(count);
        }
        return true;
    }
};

}  // namespace

// params is written as well as read: CopyRun adds to its statistics and LoadTable replaces its
// offsets. Desequencers given the same object would therefore share tables.
CDiffDesequencer::CDiffDesequencer(CDiffRLEparameters* params, size_t pixels) : m_params(params), m_pixels(pixels) {}

CDiffDesequencer::~CDiffDesequencer() = default;

// Decode looks at m_pixelsLeft alone to tell whether a run is pending, so a leftover value would
// make it take the next frame's first control as pixel data.
void CDiffDesequencer::ClearPendingRun()
{
    m_runState = RUN_NONE;
    m_pixelsLeft = 0;
}

std::unique_ptr<CDiffDesequencer> CDiffDesequencer::Create(int pixelFormat, CDiffRLEparameters* params,
                                                           size_t pixels)
{
    switch (pixelFormat) {
    case CG_FORMAT_BGRX:
        return std::make_unique<CDiffDesequencerFixed<CAccessorRGB, CAccessorXRGB, CConvertRGBtoXRGB>>(params,
                                                                                                       pixels);
    case CG_FORMAT_BGR:
        return std::make_unique<CDiffDesequencerFixed<CAccessorRGB, CAccessorRGB, CConvertNullULong>>(params,
                                                                                                      pixels);
    // Both 16-bit formats share one instance, since pixels are moved whole and their colour bits
    // are never looked at.
    case CG_FORMAT_RGB565:
    case CG_FORMAT_RGB555:
        return std::make_unique<CDiffDesequencerFixed<CAccessorWord, CAccessorWord, CConvertNullUShort>>(params,
                                                                                                        pixels);
    default:
        return nullptr;
    }
}

int CDiffDesequencer::ReadExtendedCount(bool hasValue, uint32_t value, const uint8_t* data, size_t available,
                                        uint32_t* count, size_t* used) const
{
    const uint32_t limit = m_params->GetEscapeLimit();
    // The highest value the field can hold is the escape. With a limit of 32, values 0 to 30 are
    // counts themselves, and 31 followed by bytes 255 and 4 gives 31 + 255 + 4 = 290.
    if (hasValue && value + 1 < limit) {
        *count = value;
        *used = 0;
        return CONTROL_OK;
    }
    size_t at = 0;
    if (!hasValue) {
        // Without a starting value the first byte takes its place, with 255 as the escape: bytes
        // 255 and 45 give 300.
        if (available < 1)
            return DECODE_NEED_MORE;
        value = data[at++];
        if (value != 255) {
            *count = value;
            *used = at;
            return CONTROL_OK;
        }
    }
    // Up to three more bytes, each 255 asking for the next.
    for (int i = 0; i < 3; ++i) {
        if (at >= available)
            return DECODE_NEED_MORE;
        const uint8_t b = data[at++];
        value += b;
        if (b != 255)
            break;
    }
    *count = value;
    *used = at;
    return CONTROL_OK;
}

// Members and tables change only when the answer is CONTROL_OK. After DECODE_NEED_MORE the same
// bytes can thus be offered again with more input behind them.
int CDiffDesequencer::ReadControl(const uint8_t* data, size_t available, size_t* used)
{
    if (available < 1)
        return DECODE_NEED_MORE;
    const uint32_t b0 = data[0];
    // A clear lowest bit marks a literal run, with its length less one in the upper seven bits:
    // 0x06 means 4 pixels, and the range is 1 to 128.
    if ((b0 & 1) == 0) {
        m_runState = RUN_LITERAL;
        m_pixelsLeft = (b0 >> 1) + 1;
        m_symbol = -1;
        *used = 1;
        return CONTROL_OK;
    }
    // With symbol mask 3 and count shift 3, byte 0x2B (binary 00101011) gives symbol 1 and high =
    // 5.
    const int symbol = static_cast<int>((b0 >> 1) & m_params->GetSymbolMask());
    // The mask is rounded up to whole bits, so it can name symbols that do not exist: with 5
    // symbols the mask is 7, and 5 to 7 are refused here.
    if (symbol >= m_params->GetSymbolCount())
        return DECODE_CORRUPT;
    const uint32_t high = b0 >> m_params->GetCountShift();
    switch (m_params->Symbol(symbol).kind) {
    case SymbolSpec::KIND_MTABLE_REF: return ReadTableCopy(symbol, high, data, available, used);
    case SymbolSpec::KIND_SEEK: return ReadSeek(symbol, high, data, available, used);
    case SymbolSpec::KIND_MTABLE_LOAD: return LoadTable(high, data, available, used);
    case SymbolSpec::KIND_FIXED:
    case SymbolSpec::KIND_ROWS: return ReadFixedCopy(symbol, high, data, available, used);
    default: return DECODE_CORRUPT;
    }
}

// The first byte's upper bits choose the table entry, so the count needs bytes of its own: one in
// mode 1, two in mode 2, the extended form otherwise.
int CDiffDesequencer::ReadTableCopy(int symbol, uint32_t high, const uint8_t* data, size_t available, size_t* used)
{
    const SymbolSpec& spec = m_params->Symbol(symbol);
    // Entries past those last loaded are refused, so offsets left from a longer, earlier table are
    // never used.
    if (high >= static_cast<uint32_t>(spec.tableCount))
        return DECODE_CORRUPT;
    const int mode = m_params->GetMode();
    uint32_t count = 0;
    size_t length;
    if (mode == 1) {
        if (available < 2)
            return DECODE_NEED_MORE;
        count = data[1];
        length = 2;
    } else if (mode == 2) {
        if (available < 3)
            return DECODE_NEED_MORE;
        count = ReadLE16(data + 1);
        length = 3;
    } else {
        size_t extra = 0;
        const int read = ReadExtendedCount(false, 0, data + 1, available - 1, &count, &extra);
        if (read != CONTROL_OK)
            return read;
        length = 1 + extra;
    }
    return StartCopy(symbol, spec.table[high], count, length, used);
}

// The offset comes from the symbol, which frees the upper bits for the count. KIND_ROWS symbols
// are read through offset too; rows and extra play no part here.
int CDiffDesequencer::ReadFixedCopy(int symbol, uint32_t high, const uint8_t* data, size_t available, size_t* used)
{
    const SymbolSpec& spec = m_params->Symbol(symbol);
    const int mode = m_params->GetMode();
    uint32_t count = 0;
    size_t length = 1;
    if (mode == 1) {
        count = high;
    } else if (mode == 2) {
        if (available < 2)
            return DECODE_NEED_MORE;
        // The word includes the first byte, so its low bits are shifted out again. With shift 3,
        // bytes 2B 01 form 0x012B, giving count 37 and a run of 38 pixels.
        count = ReadLE16(data) >> m_params->GetCountShift();
        length = 2;
    } else {
        size_t extra = 0;
        const int read = ReadExtendedCount(true, high, data + 1, available - 1, &count, &extra);
        if (read != CONTROL_OK)
            return read;
        length = 1 + extra;
    }
    return StartCopy(symbol, spec.offset, count, length, used);
}

int CDiffDesequencer::StartCopy(int symbol, int64_t sourceOffset, uint32_t count, size_t length, size_t* used)
{
    m_sourceDigit = m_params->Symbol(symbol).digit;
    m_sourceOffset = sourceOffset;
    m_runState = RUN_COPY;
    // The stream stores the length less one, so a copy run is never empty and m_pixelsLeft cannot
    // be 0 here.
    m_pixelsLeft = count + 1;
    m_symbol = symbol;
    *used = length;
    return CONTROL_OK;
}

int CDiffDesequencer::ReadSeek(int symbol, uint32_t high, const uint8_t* data, size_t available, size_t* used)
{
    int64_t target = high;
    size_t length = 1;
    // The value 1 announces a three-byte target, low byte first: 10 27 00 is pixel 10000. Any
    // other value is the target itself, so 0 goes back to the first pixel.
    if (high == 1) {
        if (available < 4)
            return DECODE_NEED_MORE;
        target = static_cast<int64_t>(ReadLE16(data + 1)) | (static_cast<int64_t>(data[3]) << 16);
        length = 4;
    }
    m_runState = RUN_SEEK;
    m_pixelsLeft = 0;
    m_sourceOffset = target;
    m_symbol = symbol;
    *used = length;
    return CONTROL_OK;
}

int CDiffDesequencer::LoadTable(uint32_t high, const uint8_t* data, size_t available, size_t* used)
{
    // The upper bits hold the digit less one: high = 0 loads the table of digit 1.
    const int target = m_params->GetMSymbolOfDigit(static_cast<int>(high) + 1);
    if (target < 0)
        return DECODE_CORRUPT;
    // Find the end mark first, so an incomplete table consumes nothing.
    int words = 0;
    for (;;) {
        // Tested before the next word is read, so a table of exactly kMaxTable entries is still
        // accepted and the writes below stay inside the array.
        if (words == SymbolSpec::kMaxTable)
            return DECODE_ERROR;
        if (available < 1 + 2 * static_cast<size_t>(words + 1))
            return DECODE_NEED_MORE;
        const uint32_t word = ReadLE16(data + 1 + 2 * words);
        ++words;
        if (word & 0x8000u)
            break;
    }
    SymbolSpec& table = m_params->Symbol(target);
    table.tableCount = words;
    for (int i = 0; i < words; ++i) {
        // A signed 15-bit offset below the end mark.
        int32_t v = static_cast<int32_t>(ReadLE16(data + 1 + 2 * i) & 0x7FFFu);
        // Bit 14 is the sign. The word 0xFFFB has the end mark set; its lower bits 0x7FFB are
        // 32763, and less 32768 that is -5.
        if (v & 0x4000)
            v -= 0x8000;
        table.table[i] = v;
    }
    m_runState = RUN_NONE;
    m_pixelsLeft = 0;
    *used = 1 + 2 * static_cast<size_t>(words);
    return CONTROL_OK;
}

void CDiffDesequencer::PrintStats(std::vector<std::string>& lines) const
{
    char line[256];
    for (int i = 0; i < m_params->GetSymbolCount(); ++i) {
        const SymbolSpec& s = m_params->Symbol(i);
        // CopyRun raises runs and length together and by at least 1, so a nonzero length means
        // that runs is nonzero too.
        const double average = s.length == 0 ? 0.0 : static_cast<double>(s.length) / s.runs;
        const char digit = static_cast<char>('0' + s.digit);
        if (s.kind == SymbolSpec::KIND_FIXED) {
            std::snprintf(line, sizeof(line), "   * %03d: Runs %10lu, Len %10lu, Avg. run %10.2f   (%c:%ld)", s.index,
                          static_cast<unsigned long>(s.runs), static_cast<unsigned long>(s.length), average, digit,
                          static_cast<long>(s.offset));
        } else if (s.kind == SymbolSpec::KIND_ROWS) {
            std::snprintf(line, sizeof(line), "   * %03d: Runs %10lu, Len %10lu, Avg. run %10.2f   (%c:%ld h %ld)",
                          s.index, static_cast<unsigned long>(s.runs), static_cast<unsigned long>(s.length), average,
                          digit, static_cast<long>(s.rows), static_cast<long>(s.extra));
        } else if (s.kind == SymbolSpec::KIND_MTABLE_REF) {
            std::snprintf(line, sizeof(line), "   * %03d: Runs %10lu, Len %10lu, Avg. run %10.2f   (%c:m%d)", s.index,
                          static_cast<unsigned long>(s.runs), static_cast<unsigned long>(s.length), average, digit,
                          static_cast<int>(s.mValue));
        } else {
            // Seek and table-load symbols never reach CopyRun, so they have no runs to report.
            continue;
        }
        lines.emplace_back(line);
    }
}
