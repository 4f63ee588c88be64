#pragma once
// The root of a node tree that the Director runs. Owns a default camera,
// keeps its cameras sorted for rendering and renders once per camera on drawn
// frames. The four frame hooks are for the application's scene; the base
// ones do nothing. Main thread only.
#include <string>
#include <vector>

#include "engine/base/Mat4.h"
#include "engine/scene/Node.h"

namespace engine2d {

class Camera;
class EventListenerCustom;

class Scene : public Node {
public:
    static Scene* create();
    ~Scene() override;

    std::string getDescription() const override;
    // Keeps the default camera.
    void removeAllChildren() override;
    bool init() override;

    // count eyes; the transforms and projections may be null. A drawn frame
    // renders once per visible camera; a frame that is not drawn visits once
    // without cameras. Refused (nothing done) for count 0 or more eyes than
    // the Director has projection stacks.
    virtual void render(Renderer* renderer, const Mat4* eyeTransforms, const Mat4* eyeProjections, unsigned int count);
    virtual void render(Renderer* renderer, const Mat4& eyeTransform, const Mat4* eyeProjection);
    virtual void onBeforeFrame() {}
    virtual void onFrameStart() {}
    virtual void onBeforeSwapBuffers() {}
    virtual void onAfterSwapBuffers() {}

    // Sorted by render order (stable) when the order changed.
    const std::vector<Camera*>& getCameras();
    Camera* getDefaultCamera() const { return m_defaultCamera; }
    void setCameraOrderDirty() { m_cameraOrderDirty = true; }
    void registerCamera(Camera* camera);
    void unregisterCamera(Camera* camera);

protected:
    Scene();

    std::vector<Camera*> m_cameras;  // not retained
    std::vector<Camera*> m_renderCameras;  // the copy a render walks
    Camera* m_defaultCamera = nullptr;
    bool m_cameraOrderDirty = true;
    EventListenerCustom* m_projectionListener = nullptr;  // retained
    EventDispatcher* m_projectionDispatcher = nullptr;    // retained: where it was registered
};

}  // namespace engine2d
