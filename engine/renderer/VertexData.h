#pragma once
// Vertex streams of the 3D code: one buffer and one attribute layout per
// semantic (the attribute index). Using the data binds each stream and
// records the attribute flags in the state cache; the GL calls have no device.
#include "engine/base/Ref.h"

#include <cstdint>
#include <map>

namespace engine2d {

class VertexBuffer;

struct VertexStreamAttribute {
    int offset = 0;
    int semantic = 0; // the attribute index, 0 to 31
    uint32_t type = 0;
    int size = 0;
    bool normalize = false;
};

class VertexData : public Ref {
public:
    static VertexData* create();
    ~VertexData() override;

    // Replaces the stream of the same semantic; false for no buffer or a
    // semantic outside 0 to 31 (the state cache's flag bits).
    bool setStream(VertexBuffer* buffer, const VertexStreamAttribute& attribute);
    void removeStream(int semantic);
    int getStreamCount() const { return static_cast<int>(streams_.size()); }
    VertexBuffer* getStreamBuffer(int semantic) const;
    const VertexStreamAttribute* getStreamAttribute(int semantic) const;

    void use();

private:
    VertexData() = default;

    struct Stream {
        VertexBuffer* buffer; // retained
        VertexStreamAttribute attribute;
    };
    std::map<int, Stream> streams_;
};

} // namespace engine2d
