/*
 * Gives the pixel size in bytes of a texture format, or 0 outside the enum.
 */
#include "platform/gfx/RenderDevice.h"

namespace gfx {

int BytesPerPixel(TextureFormat format)
{
    switch (format) {
    case TextureFormat::RGBA8: return 4;
    case TextureFormat::RG8: return 2;
    case TextureFormat::R8: return 1;
    }
    return 0;
}

} // namespace gfx
