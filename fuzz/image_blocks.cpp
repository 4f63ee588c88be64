// The compressed-texture block decoders on their own: the first byte picks the
// decoder and kind, the next four the level size (up to 255 x 255), the rest
// are blocks. Every decoder must refuse blocks shorter than the level.
#include <cstdint>
#include <vector>

#include "engine/image/BlockDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace engine2d;
    if (size < 5)
        return 0;
    const int which = data[0] % 10;
    const int width = data[1] | ((data[2] & 0x01) << 8);
    const int height = data[3] | ((data[4] & 0x01) << 8);
    const uint8_t* blocks = data + 5;
    const size_t length = size - 5;
    if (width == 0 || height == 0)
        return 0;
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    switch (which) {
    case 0: etc1DecodeImage(blocks, length, out.data(), width, height, 3, static_cast<uint32_t>(width) * 3); break;
    case 1: etc1DecodeImage(blocks, length, out.data(), width, height, 2, static_cast<uint32_t>(width) * 2); break;
    case 2: s3tcDecode(blocks, length, out.data(), width, height, S3TCDecodeFlag::DXT1); break;
    case 3: s3tcDecode(blocks, length, out.data(), width, height, S3TCDecodeFlag::DXT3); break;
    case 4: s3tcDecode(blocks, length, out.data(), width, height, S3TCDecodeFlag::DXT5); break;
    case 5: atitcDecode(blocks, length, out.data(), width, height, ATITCDecodeFlag::ATC_RGB); break;
    case 6: atitcDecode(blocks, length, out.data(), width, height, ATITCDecodeFlag::ATC_EXPLICIT_ALPHA); break;
    case 7: atitcDecode(blocks, length, out.data(), width, height, ATITCDecodeFlag::ATC_INTERPOLATED_ALPHA); break;
    case 8: pvrtcDecompress(blocks, length, false, width, height, out.data()); break;
    default: pvrtcDecompress(blocks, length, true, width, height, out.data()); break;
    }
    return 0;
}
