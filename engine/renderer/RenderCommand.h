#pragma once
// A draw request queued by a node while the scene is visited; the renderer
// holds plain pointers to commands until its render pass ends, so a command
// (a member of its node) must live that long.
#include "engine/base/Mat4.h"

#include <cstdint>

namespace engine2d {

// What a 3D command's depth is measured from: the camera being visited. The
// scene layer sets it while it visits a camera and clears it afterwards.
class VisitingCamera {
public:
    virtual ~VisitingCamera() = default;
    virtual float getDepthInView(const Mat4& transform) const = 0;
};

class RenderCommand {
public:
    enum class Type : int32_t {
        UNKNOWN_COMMAND = 0,
        CUSTOM_COMMAND = 2,
        BATCH_COMMAND = 3,
        GROUP_COMMAND = 4,
        MESH_COMMAND = 5,
        PRIMITIVE_COMMAND = 6,
        TRIANGLES_COMMAND = 7,
    };
    static constexpr uint32_t FLAGS_RENDER_AS_3D = 8;

    virtual ~RenderCommand() = default;

    // The 3D flag measures the depth from the visiting camera, if any.
    void init(float globalOrder, const Mat4& modelView, uint32_t flags);

    Type getType() const { return type_; }
    float getGlobalOrder() const { return globalOrder_; }
    bool isTransparent() const { return isTransparent_; }
    void setTransparent(bool on) { isTransparent_ = on; }
    bool isSkipBatching() const { return skipBatching_; }
    void setSkipBatching(bool on) { skipBatching_ = on; }
    bool is3D() const { return is3D_; }
    void set3D(bool on) { is3D_ = on; }
    float getDepth() const { return depth_; }

    static void setVisitingCamera(const VisitingCamera* camera);

protected:
    RenderCommand() = default;

    Type type_ = Type::UNKNOWN_COMMAND;
    float globalOrder_ = 0;
    bool isTransparent_ = true;
    bool skipBatching_ = false;
    bool is3D_ = false;
    float depth_ = 0;
};

} // namespace engine2d
