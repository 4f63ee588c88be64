#pragma once
// Decoding of the "DRD" control stream into pixels. The control parsing is
// shared; the run copying is a template per pixel size, chosen once per
// stage, so the inner loops move fixed-size pixels without branching on the
// format.
//
// Every copy source and seek target read from the stream is checked against
// the picture before any pixel moves: a stream can never make the decoder
// read or write outside the picture or a reference.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDiffRLEparameters;

class CDiffDesequencer {
public:
    // What Decode and ReadControl answer.
    enum : int {
        DECODE_NEED_MORE = 0,  // input exhausted (nothing of an incomplete control consumed)
        DECODE_COMPLETE = 1,   // picture full and input used up
        DECODE_ERROR = 2,      // a run past the picture's end, an over-long table
        DECODE_CORRUPT = 3,    // a source, table entry or seek outside the picture
        CONTROL_OK = 4,        // ReadControl only
    };
    // Run states.
    enum : int {
        RUN_LITERAL = 0,
        RUN_COPY = 1,
        RUN_NONE = 2,
        RUN_SEEK = 3,
    };

    // params must outlive the desequencer; pixels is the picture's pixel count.
    CDiffDesequencer(CDiffRLEparameters* params, size_t pixels);
    virtual ~CDiffDesequencer();
    CDiffDesequencer(const CDiffDesequencer&) = delete;
    CDiffDesequencer& operator=(const CDiffDesequencer&) = delete;

    // Decodes from *cursor (*inputLeft bytes) into output (the picture being
    // built) at byte *position with *outputLeft bytes after it; references
    // holds the previous pictures, newest first. Cursor, counts and position
    // advance by what was consumed and written.
    virtual int Decode(const uint8_t** cursor, size_t* inputLeft, uint8_t* output, uint8_t* const* references,
                       size_t* position, size_t* outputLeft) = 0;
    virtual void PrintStats(std::vector<std::string>& lines) const;
    // Reads one control of available bytes at data. On CONTROL_OK *used is its
    // length and the run state says what to do next; otherwise nothing is
    // consumed.
    virtual int ReadControl(const uint8_t* data, size_t available, size_t* used);

    // Forgets a run left unfinished by an incomplete frame.
    void ClearPendingRun();
    int GetRunState() const { return m_runState; }
    uint32_t GetPixelsLeft() const { return m_pixelsLeft; }

    // A desequencer for the picture's pixel format (1, 2, 4 or 5); null for
    // any other.
    static std::unique_ptr<CDiffDesequencer> Create(int pixelFormat, CDiffRLEparameters* params, size_t pixels);

protected:
    // Reads a count in the extended form: value (when given) below the escape
    // is the count, otherwise following bytes are added.
    int ReadExtendedCount(bool hasValue, uint32_t value, const uint8_t* data, size_t available, uint32_t* count,
                          size_t* used) const;
    // One reader per control kind, called by ReadControl with the symbol and
    // the first byte's bits above the count shift; same answers as it.
    int ReadTableCopy(int symbol, uint32_t high, const uint8_t* data, size_t available, size_t* used);
    int ReadFixedCopy(int symbol, uint32_t high, const uint8_t* data, size_t available, size_t* used);
    int ReadSeek(int symbol, uint32_t high, const uint8_t* data, size_t available, size_t* used);
    int LoadTable(uint32_t high, const uint8_t* data, size_t available, size_t* used);
    // Starts a copy run of count + 1 pixels from the symbol's digit.
    int StartCopy(int symbol, int64_t sourceOffset, uint32_t count, size_t length, size_t* used);

    CDiffRLEparameters* m_params;
    size_t m_pixels;
    int m_runState = RUN_NONE;
    uint32_t m_pixelsLeft = 0;
    int m_symbol = -1;
    int m_sourceDigit = 0;
    int64_t m_sourceOffset = 0;  // pixels; for a seek, the target pixel
};
