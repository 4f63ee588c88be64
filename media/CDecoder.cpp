/*
 * Lists the decoding stages by type and name and builds them on request. CreateStage checks that
 * the requested stage serves the media type, constructs it, then sets the media type, configures
 * it from the parameter text and applies the flags. The caller gets either a fully configured
 * stage that it owns or null. The table and the switch in CreateStage are separate lists, so a new
 * stage needs an entry in both.
 */
#include "media/CDecoder.h"

#include "core/CGLog.h"
#include "media/CCoderStageAudioDecCelt.h"
#include "media/CCoderStageDecDiff.h"
#include "media/CCoderStageDecH264.h"
#include "media/CCoderStageDecLZ4.h"
#include "media/CCoderStageDecMoveToFront.h"
#include "media/CCoderStageDecTemporalXOR.h"
#include "media/CCoderStageDecZlib.h"
#include "media/CCoderStageDecZstandard.h"
#include "media/CCoderStageFrameDecimate.h"
#include "media/CCoderStageInput.h"

namespace {

// Matched by name in this order; "T" has no stage, so naming it fails.
const StageTableEntry kStageTable[] = {
    {STAGE_INPUT, "I", 0x10},
    {STAGE_DEC_ZLIB, "ZD", 0x18},
    {STAGE_DEC_LZ4, "LZD", 0x18},
    {STAGE_DEC_ZSTANDARD, "ZSD", 0x18},
    {STAGE_DEC_TEMPORAL_XOR, "TXD", 0},
    {STAGE_DEC_MOVE_TO_FRONT, "MFD", 0},
    {STAGE_DEC_DIFF, "DRD", 0},
    {STAGE_DEC_H264, "HD", 0},
    {STAGE_AUDIO_DEC_CELT, "ACD", 0x10},
    {STAGE_FRAME_DECIMATE, "FD", 0},
    {STAGE_TEST, "T", 0x10},
};

constexpr int kStageTableCount = static_cast<int>(sizeof(kStageTable) / sizeof(kStageTable[0]));

bool ServesAudioAndVideo(int mediaType)
{
    return mediaType == CG_MEDIA_AUDIO || mediaType == CG_MEDIA_VIDEO;
}

// Shared exit for types the switch has no case for: logs at critical level and yields the null
// that CreateStage returns.
std::unique_ptr<CCoderStage> CannotCreate(uint32_t type)
{
    CGLog(CGLOG_CRITICAL, "Cannot create decoder %lu. This game will not start.", static_cast<unsigned long>(type));
    return nullptr;
}

}  // namespace

// The index is not checked; it must lie from 0 to GetStageTableCount() - 1.
const StageTableEntry& CDecoder::GetStageTableEntry(int index) const
{
    return kStageTable[index];
}

int CDecoder::GetStageTableCount() const
{
    return kStageTableCount;
}

// Null has three causes: a media type the stage does not serve, a type without a case, or a failed
// Configure. Only the second logs a critical message here; asking for STAGE_DEC_H264 with
// CG_MEDIA_AUDIO, for example, returns null after just the line below.
std::unique_ptr<CCoderStage> CDecoder::CreateStage(int mediaType, uint32_t type, const std::string& parameters,
                                                   uint32_t flags)
{
    CGLog(CGLOG_IMPORTANT, "Decoder::CreateStage : %d %ld '%s' %lx", mediaType, static_cast<long>(type),
          parameters.c_str(), static_cast<unsigned long>(flags));
    std::unique_ptr<CCoderStage> stage;
    switch (type) {
    case STAGE_INPUT:
        if (!ServesAudioAndVideo(mediaType))
            return nullptr;
        stage = std::make_unique<CCoderStageInput>();
        break;
    case STAGE_DEC_ZLIB:
        if (!ServesAudioAndVideo(mediaType))
            return nullptr;
        stage = std::make_unique<CCoderStageDecZlib>();
        break;
    case STAGE_DEC_LZ4:
        if (!ServesAudioAndVideo(mediaType))
            return nullptr;
        stage = std::make_unique<CCoderStageDecLZ4>();
        break;
    case STAGE_DEC_ZSTANDARD:
        if (!ServesAudioAndVideo(mediaType))
            return nullptr;
        stage = std::make_unique<CCoderStageDecZstandard>();
        break;
    case STAGE_DEC_TEMPORAL_XOR:
        if (!ServesAudioAndVideo(mediaType))
            return nullptr;
        stage = std::make_unique<CCoderStageDecTemporalXOR>();
        break;
    case STAGE_DEC_MOVE_TO_FRONT:
        if (!ServesAudioAndVideo(mediaType))
            return nullptr;
        stage = std::make_unique<CCoderStageDecMoveToFront>();
        break;
    case STAGE_FRAME_DECIMATE:
        if (!ServesAudioAndVideo(mediaType))
            return nullptr;
        stage = std::make_unique<CCoderStageFrameDecimate>();
        break;
    case STAGE_DEC_DIFF:
        // This stage and H264 accept video only, and CELT further down accepts audio only; the
        // cases above take both.
        if (mediaType != CG_MEDIA_VIDEO)
            return nullptr;
        stage = std::make_unique<CCoderStageDecDiff>();
        break;
    case STAGE_DEC_H264:
        if (mediaType != CG_MEDIA_VIDEO)
            return nullptr;
        stage = std::make_unique<CCoderStageDecH264>();
        break;
    case STAGE_AUDIO_DEC_CELT:
        if (mediaType != CG_MEDIA_AUDIO)
            return nullptr;
        stage = std::make_unique<CCoderStageAudioDecCelt>();
        CGLog(CGLOG_IMPORTANT, "Celt: Decoder created");
        break;
    // STAGE_TEST ends up here: it has a table entry but no case.
    default:
        return CannotCreate(type);
    }
    // The media type is in place before Configure runs, while the flags follow only once it has
    // succeeded, so Configure cannot rely on them. On failure the unique_ptr destroys the
    // half-built stage.
    stage->SetMediaType(mediaType);
    if (!stage->Configure(parameters))
        return nullptr;
    stage->SetStageFlags(flags);
    return stage;
}
