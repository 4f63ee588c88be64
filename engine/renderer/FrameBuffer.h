#pragma once
// Frame buffers as an OpenGL engine keeps them. Only the default one exists
// here, and its clear is what starts every drawn frame on the device.
#include "engine/base/Color.h"
#include "engine/base/Ref.h"

#include <cstdint>

namespace engine2d {

class GLView;

namespace experimental {

class FrameBuffer : public Ref {
public:
    // The default frame buffer; none, and none kept, without a view.
    static FrameBuffer* getOrCreateDefaultFBO(GLView* view);
    // Clears every frame buffer, in creation order.
    static void clearAllFBOs();

    ~FrameBuffer() override;

    // Starts the device frame with this buffer's clear colour.
    void clearFBO();
    void setClearColor(const Color4F& colour) { clearColor_ = colour; }
    const Color4F& getClearColor() const { return clearColor_; }
    void setClearDepth(float depth) { clearDepth_ = depth; }
    bool isDefaultFBO() const { return isDefault_; }

private:
    FrameBuffer();

    Color4F clearColor_{0, 0, 0, 1};
    float clearDepth_ = 1.0f;
    bool isDefault_ = false;
};

} // namespace experimental
} // namespace engine2d
