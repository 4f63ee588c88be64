/*
 * Builds decoder stages from one constant table that ties each type code to a name entry, the
 * media it serves and a creating function. The two table accessors expose the name entries by
 * index, while CreateStage searches by type code, checks the media type, and only then creates,
 * configures and flags the stage.
 */
#include "media/stages/CDecoder.h"

#include "core/log/CGLog.h"
#include "media/stages/CCoderStageAudioDecCelt.h"
#include "media/stages/CCoderStageDecDiff.h"
#include "media/stages/CCoderStageDecH264.h"
#include "media/stages/CCoderStageDecLZ4.h"
#include "media/stages/CCoderStageDecMoveToFront.h"
#include "media/stages/CCoderStageDecTemporalXOR.h"
#include "media/stages/CCoderStageDecZlib.h"
#include "media/stages/CCoderStageDecZstandard.h"
#include "media/stages/CCoderStageFrameDecimate.h"
#include "media/stages/CCoderStageInput.h"

namespace {

// Which media a stage decodes.
enum class StageMedia : uint8_t { kAudioAndVideo, kVideo, kAudio };

// Keeps the entry given out by GetStageTableEntry beside what only the factory needs, so one row
// describes a stage fully.
struct DecoderStageRow {
    StageTableEntry entry;  // what the method string names
    StageMedia media;
    std::unique_ptr<CCoderStage> (*create)();  // null: named, but there is no such stage here
};

// Gives the stages one common function signature, so that a plain function pointer can sit in the
// table.
template <typename Stage>
std::unique_ptr<CCoderStage> Create()
{
    return std::make_unique<Stage>();
}

std::unique_ptr<CCoderStage> CreateCelt()
{
    auto stage = std::make_unique<CCoderStageAudioDecCelt>();
    CGLog(CGLOG_IMPORTANT, "Celt: Decoder created");
    return stage;
}

// Matched by name in this order; "T" has no stage, so naming it fails.
const DecoderStageRow kStageRows[] = {
    {{STAGE_INPUT, "I", 0x10}, StageMedia::kAudioAndVideo, Create<CCoderStageInput>},
    {{STAGE_DEC_ZLIB, "ZD", 0x18}, StageMedia::kAudioAndVideo, Create<CCoderStageDecZlib>},
    {{STAGE_DEC_LZ4, "LZD", 0x18}, StageMedia::kAudioAndVideo, Create<CCoderStageDecLZ4>},
    {{STAGE_DEC_ZSTANDARD, "ZSD", 0x18}, StageMedia::kAudioAndVideo, Create<CCoderStageDecZstandard>},
    {{STAGE_DEC_TEMPORAL_XOR, "TXD", 0}, StageMedia::kAudioAndVideo, Create<CCoderStageDecTemporalXOR>},
    {{STAGE_DEC_MOVE_TO_FRONT, "MFD", 0}, StageMedia::kAudioAndVideo, Create<CCoderStageDecMoveToFront>},
    {{STAGE_DEC_DIFF, "DRD", 0}, StageMedia::kVideo, Create<CCoderStageDecDiff>},
    {{STAGE_DEC_H264, "HD", 0}, StageMedia::kVideo, Create<CCoderStageDecH264>},
    {{STAGE_AUDIO_DEC_CELT, "ACD", 0x10}, StageMedia::kAudio, CreateCelt},
    {{STAGE_FRAME_DECIMATE, "FD", 0}, StageMedia::kAudioAndVideo, Create<CCoderStageFrameDecimate>},
    {{STAGE_TEST, "T", 0x10}, StageMedia::kAudioAndVideo, nullptr},
};

// Taken from the array itself, so an added row is counted without a second edit.
constexpr int kStageRowCount = static_cast<int>(sizeof(kStageRows) / sizeof(kStageRows[0]));

// A media type that is neither audio nor video is served by no row, not even by kAudioAndVideo.
bool Serves(StageMedia media, int mediaType)
{
    switch (media) {
    case StageMedia::kAudioAndVideo: return mediaType == CG_MEDIA_AUDIO || mediaType == CG_MEDIA_VIDEO;
    case StageMedia::kVideo: return mediaType == CG_MEDIA_VIDEO;
    case StageMedia::kAudio: return mediaType == CG_MEDIA_AUDIO;
    }
    return false;
}

// The first match wins, so a type code must appear in one row only.
const DecoderStageRow* FindRow(uint32_t type)
{
    for (const DecoderStageRow& row : kStageRows)
        if (row.entry.type == type)
            return &row;
    return nullptr;
}

}  // namespace

// The index must lie from 0 to GetStageTableCount() - 1. The reference stays valid because the
// table is static.
const StageTableEntry& CDecoder::GetStageTableEntry(int index) const
{
    return kStageRows[index].entry;
}

int CDecoder::GetStageTableCount() const
{
    return kStageRowCount;
}

std::unique_ptr<CCoderStage> CDecoder::CreateStage(int mediaType, uint32_t type, const std::string& parameters,
                                                   uint32_t flags)
{
    CGLog(CGLOG_IMPORTANT, "Decoder::CreateStage : %d %ld '%s' %lx", mediaType, static_cast<long>(type),
          parameters.c_str(), static_cast<unsigned long>(flags));
    const DecoderStageRow* row = FindRow(type);
    // A row with a null create, such as STAGE_TEST, is found but ends like an unknown type; this
    // test has to precede the call through the pointer.
    if (!row || !row->create) {
        CGLog(CGLOG_CRITICAL, "Cannot create decoder %lu. This game will not start.", static_cast<unsigned long>(type));
        return nullptr;
    }
    if (!Serves(row->media, mediaType))
        return nullptr;
    std::unique_ptr<CCoderStage> stage = row->create();
    // Has to come before Configure: CCoderStageInput, for one, reads the media type there to
    // choose between a video and an audio format.
    stage->SetMediaType(mediaType);
    // On refusal the unique_ptr destroys the new stage, so the caller never gets one that is not
    // configured.
    if (!stage->Configure(parameters))
        return nullptr;
    stage->SetStageFlags(flags);
    return stage;
}
