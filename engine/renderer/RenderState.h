#pragma once
// Depth, blend and cull settings kept the way an OpenGL engine keeps them.
// The Direct3D-shaped renderer's states are fixed, so none of this changes a
// pixel: binding only updates what the default block records.
#include "engine/base/Ref.h"

#include <cstdint>

namespace engine2d {

class RenderState {
public:
    class StateBlock : public Ref {
    public:
        enum DirtyBits : uint32_t {
            RS_BLEND = 1, RS_BLEND_FUNC = 2, RS_CULL_FACE = 4, RS_DEPTH_TEST = 8, RS_DEPTH_WRITE = 0x10,
            RS_DEPTH_FUNC = 0x20, RS_CULL_FACE_SIDE = 0x40, RS_FRONT_FACE = 0x800,
        };
        static constexpr int kLess = 513, kLequal = 515;

        static StateBlock* create();
        // The process-wide default block, created on demand; released by the director's reset.
        static StateBlock* getDefault();
        static void releaseDefault();

        void setBlend(bool enabled);
        void setBlendFunc(int source, int destination);
        void setCullFace(bool enabled);
        void setDepthTest(bool enabled);
        void setDepthWrite(bool enabled);
        void setDepthFunction(int function);

        // Restores the default's settings this block leaves alone, then applies its own.
        void bind();
        void bindNoRestore();
        // Puts every changed default setting outside keepBits back.
        static void restore(uint32_t keepBits);

        uint32_t dirtyBits() const { return dirtyBits_; }
        bool blendEnabled() const { return blendEnabled_; }
        bool cullFaceEnabled() const { return cullFaceEnabled_; }
        bool depthTestEnabled() const { return depthTestEnabled_; }
        bool depthWriteEnabled() const { return depthWriteEnabled_; }
        int depthFunction() const { return depthFunction_; }
        int blendSource() const { return blendSource_; }
        int blendDestination() const { return blendDestination_; }

    private:
        StateBlock() = default;
        void setBit(uint32_t bit, bool on) { dirtyBits_ = on ? (dirtyBits_ | bit) : (dirtyBits_ & ~bit); }

        bool cullFaceEnabled_ = false;
        bool depthTestEnabled_ = true;
        bool depthWriteEnabled_ = false;
        int depthFunction_ = kLess;
        bool blendEnabled_ = true;
        int blendSource_ = 1, blendDestination_ = 0;
        // Cull side (back), front face (counter-clockwise) and the stencil
        // settings keep their defaults: nothing here sets them.
        uint32_t dirtyBits_ = 0;
    };
};

} // namespace engine2d
