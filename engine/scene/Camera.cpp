/*
 * Turns a node's place in the scene into the matrices used for drawing and for mapping screen
 * points back into the world. The view is the inverse of the node's world transform; it is
 * combined with the projection on demand and cached behind a dirty flag that the projection
 * setters also raise. Entering and leaving the running tree registers the camera with its scene
 * and removes it again. The camera being visited is held in a static shared with RenderCommand.
 */
#include "engine/scene/Camera.h"

#include <cmath>
#include <cstring>

#include "engine/scene/Director.h"
#include "engine/scene/Scene.h"

namespace engine2d {

const Camera* Camera::s_visitingCamera = nullptr;
Viewport Camera::s_defaultViewport;

// The camera is autoreleased, so the caller has to retain it or add it to a parent to keep it.
Camera* Camera::create()
{
    auto* camera = new Camera();
    camera->initDefault();
    camera->autorelease();
    camera->m_depth = 0;
    return camera;
}

Camera::~Camera()
{
    // The static pointer holds no reference, so it must not outlive the camera. Going through the
    // setter clears the copy in RenderCommand as well.
    if (s_visitingCamera == this)
        setVisitingCamera(nullptr);
}

void Camera::setVisitingCamera(const Camera* camera)
{
    s_visitingCamera = camera;
    RenderCommand::setVisitingCamera(camera);
}

// Needs the window size and projection mode of the Director, and fails without one. In CUSTOM mode
// it succeeds but leaves projection and position as they are, for the caller to set.
bool Camera::initDefault()
{
    Director* director = Director::getInstance();
    if (!director)
        return false;
    Size size = director->getWinSize();
    switch (director->getProjection()) {
    case Director::Projection::_2D:
        if (!initOrthographic(size.width, size.height, -1024.0f, 1024.0f))
            return false;
        setPosition3D(Vec3(0, 0, 0));
        setRotation3D(Vec3(0, 0, 0));
        return true;
    case Director::Projection::_3D: {
        if (size.width <= 0.0f || size.height <= 0.0f)
            return false;
        float zeye = director->getZEye();
        // The far plane lies half a window height behind the z = 0 plane. With a 960 x 640 window
        // and zeye 550 the camera stands at (480, 320, 550), the aspect is 1.5 and the far
        // distance is 870, which reaches back to z = -320.
        if (!initPerspective(60.0f, size.width / size.height, 10.0f, zeye + size.height / 2.0f))
            return false;
        setPosition3D(Vec3(size.width / 2.0f, size.height / 2.0f, zeye));
        lookAt(Vec3(size.width / 2.0f, size.height / 2.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
        return true;
    }
    case Director::Projection::CUSTOM:
        break;
    }
    return true;
}

bool Camera::initOrthographic(float zoomX, float zoomY, float nearPlane, float farPlane)
{
    // A zero extent divides by zero in the matrix.
    if (zoomX == 0.0f || zoomY == 0.0f || nearPlane == farPlane)
        return false;
    m_zoomX = zoomX;
    m_zoomY = zoomY;
    m_nearPlane = nearPlane;
    m_farPlane = farPlane;
    // The visible area runs from 0 to the extents, so the camera's position is its lower left
    // corner and not its centre. With 960 x 640, x = 0 maps to -1 and x = 960 to 1.
    Mat4::createOrthographicOffCenter(0.0f, zoomX, 0.0f, zoomY, nearPlane, farPlane, &m_projection);
    m_viewProjectionDirty = true;
    return true;
}

bool Camera::initPerspective(float fieldOfView, float aspectRatio, float nearPlane, float farPlane)
{
    // Written as a negated comparison so that NaN, which is not greater than 0, is refused as
    // well. A refusal leaves the previous projection in place.
    if (!(aspectRatio > 0.0f) || !std::isfinite(aspectRatio) || nearPlane == farPlane)
        return false;
    m_fieldOfView = fieldOfView;
    m_aspectRatio = aspectRatio;
    m_nearPlane = nearPlane;
    m_farPlane = farPlane;
    Mat4::createPerspective(fieldOfView, aspectRatio, nearPlane, farPlane, &m_projection);
    m_viewProjectionDirty = true;
    return true;
}

// Sets only the rotation, from the current position, so place the camera first. The target is in
// the parent's space, like the position. On false the old rotation stays.
bool Camera::lookAt(const Vec3& target, const Vec3& up)
{
    // Points from the target to the camera, because a camera looks along its negative z axis. From
    // (0, 0, 10) towards the origin with up (0, 1, 0), z becomes (0, 0, 1), x (1, 0, 0) and y (0,
    // 1, 0): no rotation.
    Vec3 z = getPosition3D() - target;
    Vec3 upN = up;
    upN.normalize();
    Vec3 x;
    // This first product only serves the test below: it has no length when up is parallel to the
    // line of sight. It is computed again once z has unit length.
    Vec3::cross(upN, z, &x);
    // Either vector of zero length gives no rotation at all, only NaNs.
    if (z.length() <= kMathTolerance || x.length() <= kMathTolerance)
        return false;
    z.normalize();
    Vec3::cross(upN, z, &x);
    x.normalize();
    Vec3 y;
    Vec3::cross(z, x, &y);
    y.normalize();
    Mat4 rotation;
    // The axes fill the columns, since matrices are stored column by column; m[3] and m[7] are
    // therefore skipped.
    rotation.m[0] = x.x;
    rotation.m[1] = x.y;
    rotation.m[2] = x.z;
    rotation.m[4] = y.x;
    rotation.m[5] = y.y;
    rotation.m[6] = y.z;
    rotation.m[8] = z.x;
    rotation.m[9] = z.y;
    rotation.m[10] = z.z;
    Quaternion q;
    if (!rotation.getRotation(&q))
        return false;
    q.normalize();
    setRotationQuat(q);
    return true;
}

const Mat4& Camera::getViewMatrix() const
{
    Mat4 world = getNodeToWorldTransform();
    // Comparing the world matrix byte by byte catches a move of the camera or of any ancestor, and
    // the inverse is computed only then.
    if (std::memcmp(world.m, m_cachedWorld.m, sizeof world.m) != 0) {
        m_cachedWorld = world;
        m_viewProjectionDirty = true;
        m_view = world.getInversed();
    }
    return m_view;
}

const Mat4& Camera::getViewProjectionMatrix() const
{
    // Must come before the flag is tested, because it raises the flag when the camera has moved.
    getViewMatrix();
    if (m_viewProjectionDirty) {
        m_viewProjectionDirty = false;
        Mat4::multiply(m_projection, m_view, &m_viewProjection);
    }
    return m_viewProjection;
}

void Camera::setAdditionalProjection(const Mat4& additional)
{
    // Multiplied from the left, so it acts after the projection. Repeated calls pile up until the
    // projection is initialised again.
    m_projection = additional * m_projection;
    m_viewProjectionDirty = true;
}

int Camera::getRenderOrder() const
{
    // The depth runs from -128 to 127, so the result stays between 32384 and 32639; depth -1 gives
    // 32511.
    return (127 << 8) + m_depth;
}

void Camera::setDepth(int8_t depth)
{
    if (m_depth == depth)
        return;
    m_depth = depth;
    if (m_scene)
        m_scene->setCameraOrderDirty();
}

void Camera::setScene(Scene* scene)
{
    if (m_scene == scene)
        return;
    // Leaves the old scene before joining the new one, so the camera is never registered with two.
    // Null just leaves.
    if (m_scene) {
        m_scene->unregisterCamera(this);
        m_scene = nullptr;
    }
    if (scene) {
        m_scene = scene;
        scene->registerCamera(this);
    }
}

void Camera::onEnter()
{
    // A scene set by hand beforehand is kept; onExit clears it, so the next entry looks it up
    // again.
    if (!m_scene)
        setScene(getScene());
    Node::onEnter();
}

void Camera::onExit()
{
    setScene(nullptr);
    Node::onExit();
}

void Camera::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    // Copied before Node::visit runs, so it records the state on entry.
    m_viewProjectionUpdated = m_transformUpdated;
    Node::visit(renderer, parentTransform, parentFlags);
}

void Camera::apply()
{
    m_viewProjectionUpdated = m_transformUpdated;
    // The Direct3D renderer does not read a viewport state: only remembered.
    m_savedViewport = s_defaultViewport;
}

// Nothing to undo, since apply changes no renderer state.
void Camera::restore() {}

bool Camera::unprojectGL(const Size& size, const Vec3& src, Vec3* dst) const
{
    if (size.width == 0.0f || size.height == 0.0f || !dst)
        return false;
    // A copy, because inverse() works in place and the cached matrix must stay intact.
    Mat4 inverse = getViewProjectionMatrix();
    if (!inverse.inverse())
        return false;
    Vec4 screen(src.x / size.width, src.y / size.height, src.z, 1.0f);
    // Brings 0..1 to -1..1. In a 960 x 640 window the point (480, 320, 0.5) becomes (0, 0, 0), the
    // middle of the view volume.
    screen.x = screen.x * 2.0f - 1.0f;
    screen.y = screen.y * 2.0f - 1.0f;
    screen.z = screen.z * 2.0f - 1.0f;
    inverse.transformVector(&screen);
    if (screen.w != 0.0f) {
        screen.x /= screen.w;
        screen.y /= screen.w;
        screen.z /= screen.w;
    }
    dst->set(screen.x, screen.y, screen.z);
    return true;
}

Vec3 Camera::unprojectGL(const Vec3& src) const
{
    // Starts as the input, so without a Director, or when the conversion fails, the point comes
    // back unchanged.
    Vec3 dst = src;
    Director* director = Director::getInstance();
    if (director)
        unprojectGL(director->getWinSize(), src, &dst);
    return dst;
}

float Camera::getDepthInView(const Mat4& transform) const
{
    Mat4 camWorldMat = getNodeToWorldTransform();
    const Mat4& viewMat = camWorldMat.getInversed();
    // Computes only the z of the transform's origin in view space, negated so that what lies ahead
    // is positive. For an unrotated camera at z = 550 and an object at z = 50, view z is -500 and
    // the depth 500.
    return -(viewMat.m[2] * transform.m[12] + viewMat.m[6] * transform.m[13] + viewMat.m[10] * transform.m[14] +
             viewMat.m[14]);
}

}  // namespace engine2d
