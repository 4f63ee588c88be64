#pragma once
// A node holding a projection whose view matrix follows its own world
// transform. Visiting and the widgets' hit test consult the camera being
// visited. Main thread only.
#include <cstdint>

#include "engine/base/Mat4.h"
#include "engine/base/Size.h"
#include "engine/base/Vec3.h"
#include "engine/renderer/RenderCommand.h"
#include "engine/scene/Node.h"

namespace engine2d {

class Scene;

struct Viewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

class Camera : public Node, public VisitingCamera {
public:
    // A camera after initDefault, autoreleased, depth 0.
    static Camera* create();
    ~Camera() override;

    void onEnter() override;
    void onExit() override;
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
    // Aims the camera from its position at the target. Refused (false, the
    // rotation kept) when the target is the position or up is parallel to the view.
    virtual bool lookAt(const Vec3& target, const Vec3& up);

    // From the Director's window size and projection. Refused (false, the last
    // good projection kept) with a zero window size, which gives no finite matrix.
    bool initDefault();
    bool initOrthographic(float zoomX, float zoomY, float nearPlane, float farPlane);
    bool initPerspective(float fieldOfView, float aspectRatio, float nearPlane, float farPlane);

    const Mat4& getProjectionMatrix() const { return m_projection; }
    const Mat4& getViewMatrix() const;
    const Mat4& getViewProjectionMatrix() const;

    int getRenderOrder() const;
    void setDepth(int8_t depth);
    int8_t getDepth() const { return m_depth; }
    uint16_t getCameraFlag() const { return m_cameraFlag; }
    void setCameraFlag(uint16_t flag) { m_cameraFlag = flag; }
    void setScene(Scene* scene);
    Scene* getRegisteredScene() const { return m_scene; }

    void apply();
    void restore();

    // Screen point (x, y, depth in -1..1) through the inverse view-projection.
    // False, dst untouched, for a zero size or a singular matrix.
    bool unprojectGL(const Size& size, const Vec3& src, Vec3* dst) const;
    // With the Director's window size; the source unchanged when it fails.
    Vec3 unprojectGL(const Vec3& src) const;

    float getDepthInView(const Mat4& transform) const override;

    // Multiplies the projection from the left: a scene rendering for an eye
    // passes the eye's projection times the inverse of this camera's own.
    void setAdditionalProjection(const Mat4& additional);

    static const Camera* getVisitingCamera() { return s_visitingCamera; }
    static void setVisitingCamera(const Camera* camera);
    static const Viewport& getDefaultViewport() { return s_defaultViewport; }
    static void setDefaultViewport(const Viewport& viewport) { s_defaultViewport = viewport; }

protected:
    Camera() = default;

    Scene* m_scene = nullptr;  // not retained
    Mat4 m_projection;
    mutable Mat4 m_view;
    mutable Mat4 m_cachedWorld = Mat4::ZERO;  // differs from any first world matrix
    mutable Mat4 m_viewProjection;
    float m_fieldOfView = 0.0f;
    float m_aspectRatio = 0.0f;
    float m_zoomX = 0.0f;
    float m_zoomY = 0.0f;
    float m_nearPlane = 0.0f;
    float m_farPlane = 0.0f;
    mutable bool m_viewProjectionDirty = true;
    bool m_viewProjectionUpdated = false;
    uint16_t m_cameraFlag = 1;
    int8_t m_depth = -1;
    Viewport m_viewport{0.0f, 0.0f, 1.0f, 1.0f};
    Viewport m_savedViewport;

    static const Camera* s_visitingCamera;
    static Viewport s_defaultViewport;
};

}  // namespace engine2d
