#pragma once
// What the renderer layer needs of a texture: its name in the renderer's
// registry and the name of its split alpha texture (0 without one). Texture2D,
// a layer above, is one; commands and program states take it through here.
#include "engine/base/Ref.h"

#include <cstdint>

namespace engine2d {

class DeviceTexture : public Ref {
public:
    virtual uint32_t getName() const = 0;
    virtual uint32_t getAlphaTextureName() const = 0;
};

} // namespace engine2d
