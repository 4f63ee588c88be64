#pragma once
// The CELT 0.11 custom-mode calls the audio stage makes (mode and decoder
// creation, decoding into 16-bit PCM, reset), served by libopus's custom
// modes. The bitstream is libopus's CELT layer, not CELT 0.11's own.
//
// Threading: a mode may be shared by any number of decoders; a decoder is used
// by one thread at a time. A mode must outlive every decoder made from it.
#include <cstdint>

struct CELTMode;
struct CELTDecoder;

// Error codes, as CELT 0.11 numbers them.
enum : int {
    CELT_OK = 0,
    CELT_BAD_ARG = -1,
    CELT_BUFFER_TOO_SMALL = -2,
    CELT_INTERNAL_ERROR = -3,
    CELT_CORRUPTED_DATA = -4,
    CELT_UNIMPLEMENTED = -5,
    CELT_INVALID_STATE = -6,
    CELT_ALLOC_FAIL = -7,
};

// The one decoder request in use: back to the freshly created state.
constexpr int CELT_RESET_STATE = 8;

// A mode for frames of frameSize samples per channel at sampleRate; null
// with *error set when the pair is not supported. libopus supports even frame
// sizes whose other factors are 3 and 5 only (64, 120, 240, 256, 480, 512 ...
// but not 448 or 66), of at least 1 ms.
CELTMode* celt_mode_create(int32_t sampleRate, int frameSize, int* error);
void celt_mode_destroy(CELTMode* mode);

// A decoder of 1 or 2 channels; null with *error set on failure.
CELTDecoder* celt_decoder_create_custom(const CELTMode* mode, int channels, int* error);
void celt_decoder_destroy(CELTDecoder* decoder);

// Decodes one packet into frameSize interleaved samples per channel. CELT_OK
// only when a whole frame of exactly frameSize samples was produced; an error
// code otherwise.
int celt_decode(CELTDecoder* decoder, const unsigned char* data, int length, int16_t* pcm, int frameSize);

// CELT_RESET_STATE resets the decoder; any other request is CELT_UNIMPLEMENTED.
int celt_decoder_ctl(CELTDecoder* decoder, int request);
