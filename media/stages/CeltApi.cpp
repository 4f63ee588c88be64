#include "media/stages/CeltApi.h"

#include <opus_custom.h>

#include <initializer_list>

// The CELT handles are the libopus objects themselves (the CELT types stay
// incomplete); the layer renames the calls and turns libopus's sample-count
// answer into CELT's error code.

namespace {

OpusCustomMode* ToOpus(CELTMode* mode)
{
    return reinterpret_cast<OpusCustomMode*>(mode);
}

const OpusCustomMode* ToOpus(const CELTMode* mode)
{
    return reinterpret_cast<const OpusCustomMode*>(mode);
}

OpusCustomDecoder* ToOpus(CELTDecoder* decoder)
{
    return reinterpret_cast<OpusCustomDecoder*>(decoder);
}

// libopus's FFT takes only sizes made of the factors 2, 3 and 5, and on any
// other size it frees uninitialised pointers while backing out of the mode
// (1.3.1). Such sizes are refused before libopus sees them.
bool HasOnlyFftFactors(int frameSize)
{
    if (frameSize <= 0)
        return false;
    for (int factor : {2, 3, 5})
        while (frameSize % factor == 0)
            frameSize /= factor;
    return frameSize == 1;
}

}  // namespace

CELTMode* celt_mode_create(int32_t sampleRate, int frameSize, int* error)
{
    if (!HasOnlyFftFactors(frameSize)) {
        if (error)
            *error = CELT_BAD_ARG;
        return nullptr;
    }
    int status = OPUS_OK;
    OpusCustomMode* mode = opus_custom_mode_create(sampleRate, frameSize, &status);
    if (error)
        *error = mode ? CELT_OK : (status != OPUS_OK ? status : CELT_INTERNAL_ERROR);
    return reinterpret_cast<CELTMode*>(mode);
}

void celt_mode_destroy(CELTMode* mode)
{
    if (mode)
        opus_custom_mode_destroy(ToOpus(mode));
}

CELTDecoder* celt_decoder_create_custom(const CELTMode* mode, int channels, int* error)
{
    if (!mode) {
        if (error)
            *error = CELT_BAD_ARG;
        return nullptr;
    }
    int status = OPUS_OK;
    OpusCustomDecoder* decoder = opus_custom_decoder_create(ToOpus(mode), channels, &status);
    if (error)
        *error = decoder ? CELT_OK : (status != OPUS_OK ? status : CELT_INTERNAL_ERROR);
    return reinterpret_cast<CELTDecoder*>(decoder);
}

void celt_decoder_destroy(CELTDecoder* decoder)
{
    if (decoder)
        opus_custom_decoder_destroy(ToOpus(decoder));
}

int celt_decode(CELTDecoder* decoder, const unsigned char* data, int length, int16_t* pcm, int frameSize)
{
    if (!decoder || !pcm || length < 0)
        return CELT_BAD_ARG;
    // libopus answers the number of samples per channel it produced.
    const int produced = opus_custom_decode(ToOpus(decoder), data, length, pcm, frameSize);
    if (produced < 0)
        return produced;
    return produced == frameSize ? CELT_OK : CELT_INTERNAL_ERROR;
}

int celt_decoder_ctl(CELTDecoder* decoder, int request)
{
    if (!decoder)
        return CELT_BAD_ARG;
    if (request != CELT_RESET_STATE)
        return CELT_UNIMPLEMENTED;
    return opus_custom_decoder_ctl(ToOpus(decoder), OPUS_RESET_STATE) == OPUS_OK ? CELT_OK : CELT_INTERNAL_ERROR;
}
