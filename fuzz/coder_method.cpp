// The coder's method-string parser (and the format records and stage
// parameters it reads) on untrusted text, for both media types; a pipeline
// that sets up is run over one small packet.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/buffers/CAudioBuffer.h"
#include "media/stages/CDecoder.h"
#include "media/buffers/CVideoBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view method(reinterpret_cast<const char*>(data), size);
    const uint8_t bytes[] = {0x4C, 0x5A, 1, 0, 0, 0, 1, 0, 0, 0, 0x10};
    for (int mediaType : {CG_MEDIA_AUDIO, CG_MEDIA_VIDEO}) {
        CDecoder decoder;
        decoder.SetMediaType(mediaType);
        if (!decoder.Setup(method))
            continue;
        (void)decoder.GetEncoderDescription();
        (void)decoder.WantsWholeFrame();
        std::unique_ptr<CDataBuffer> packet;
        if (mediaType == CG_MEDIA_AUDIO)
            packet = std::make_unique<CAudioBuffer>();
        else
            packet = std::make_unique<CVideoBuffer>();
        packet->Reserve(sizeof(bytes));
        for (size_t i = 0; i < sizeof(bytes); ++i)
            packet->GetData()[i] = bytes[i];
        packet->SetSize(sizeof(bytes));
        decoder.Code(0, packet.get(), CF_RESET);
        decoder.EndFrame();
        std::vector<std::string> lines;
        decoder.PrintStats(lines);
    }
    return 0;
}
