/*
 * Ties a node tree to its cameras and draws the tree once for each visible one. Cameras register
 * here, getCameras sorts them when the order is marked stale, and render walks a copy, loading a
 * combined matrix for each eye before it visits the tree and flushes the renderer. The projection
 * stacks pushed for a camera are popped before the next one starts.
 */
#include "engine/scene/Scene.h"

#include <algorithm>
#include <cstdio>

#include "engine/renderer/Renderer.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"

namespace engine2d {

Scene* Scene::create()
{
    auto* scene = new Scene();
    if (!scene->init()) {
        delete scene;
        return nullptr;
    }
    scene->autorelease();
    return scene;
}

Scene::Scene()
{
    if (m_director)
        m_director->retain();
    setIgnoreAnchorPointForPosition(true);
    setAnchorPoint(Vec2(0.5f, 0.5f));
    m_cameraOrderDirty = true;
    m_defaultCamera = Camera::create();
    m_defaultCamera->setName("defaultCamera");
    addChild(m_defaultCamera);
    if (m_eventDispatcher) {
        // The callback captures a bare pointer, which keeps no reference, so the listener must not
        // outlive the camera; the destructor removes it before Node's destructor runs.
        Camera* camera = m_defaultCamera;
        m_projectionListener = m_eventDispatcher->addCustomListener(Director::EVENT_PROJECTION_CHANGED,
                                                                    [camera](EventCustom*) { camera->initDefault(); });
        m_projectionListener->retain();
        m_projectionDispatcher = m_eventDispatcher;
        m_projectionDispatcher->retain();
    }
    Camera::setVisitingCamera(nullptr);
}

// The cameras are detached through a copy of the list, so the loop stays valid even if setScene
// leads to unregisterCamera and an erase from m_cameras.
Scene::~Scene()
{
    if (m_projectionListener) {
        // The scene's dispatcher may have been replaced since.
        m_projectionDispatcher->removeEventListener(m_projectionListener);
        m_projectionDispatcher->release();
        m_projectionListener->release();
    }
    // Cameras outlived by the scene must not point back at it.
    for (Camera* camera : std::vector<Camera*>(m_cameras))
        camera->setScene(nullptr);
    if (m_director)
        m_director->release();
}

std::string Scene::getDescription() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<Scene | tag = %d>", m_tag);
    return text;
}

bool Scene::init()
{
    if (m_director)
        setContentSize(m_director->getWinSize());
    return true;
}

void Scene::removeAllChildren()
{
    Camera* camera = m_defaultCamera;
    if (camera) {
        // Removal may drop the last other reference, so this one keeps the camera alive until it
        // is back. Removal must come first, since addChild refuses a child that still has a
        // parent.
        camera->retain();
        // Cleared first so that nothing below sees a camera half-removed.
        Node::removeAllChildrenWithCleanup(true);
        addChild(camera);
        camera->release();
    } else {
        Node::removeAllChildrenWithCleanup(true);
    }
}

// Sorting waits until someone asks. Equal orders keep their sequence: 2, 0, 2 becomes 0, 2, 2 with
// the first 2 still ahead.
const std::vector<Camera*>& Scene::getCameras()
{
    if (m_cameraOrderDirty) {
        std::stable_sort(m_cameras.begin(), m_cameras.end(),
                         [](const Camera* a, const Camera* b) { return a->getRenderOrder() < b->getRenderOrder(); });
        m_cameraOrderDirty = false;
    }
    return m_cameras;
}

void Scene::registerCamera(Camera* camera)
{
    if (std::find(m_cameras.begin(), m_cameras.end(), camera) == m_cameras.end())
        m_cameras.push_back(camera);
    m_cameraOrderDirty = true;
}

// Erasing keeps the others in sequence, so a sorted list needs no new sort. An unknown camera
// changes nothing.
void Scene::unregisterCamera(Camera* camera)
{
    auto it = std::find(m_cameras.begin(), m_cameras.end(), camera);
    if (it != m_cameras.end())
        m_cameras.erase(it);
}

void Scene::render(Renderer* renderer, const Mat4& eyeTransform, const Mat4* eyeProjection)
{
    render(renderer, &eyeTransform, eyeProjection, 1);
}

void Scene::render(Renderer* renderer, const Mat4* eyeTransforms, const Mat4* eyeProjections, unsigned int count)
{
    Director* director = m_director;
    if (!director || count == 0)
        return;
    // Each eye pushes its own projection stack: more eyes than stacks would
    // read a stack that does not exist.
    if (count > director->getProjectionMatrixStackSize())
        return;
    if (director->getDrawThisFrame() != 0) {
        const Mat4 transform = getNodeToParentTransform();
        // Copied (into a kept buffer, so frames do not allocate): a camera
        // may be added or removed while the scene is visited.
        m_renderCameras = getCameras();
        for (Camera* camera : m_renderCameras) {
            if (!camera->isVisible())
                continue;
            // The visit may remove this camera from the tree; the extra reference keeps it valid
            // until the pass is undone.
            camera->retain();
            Camera::setVisitingCamera(camera);
            for (unsigned int i = 0; i < count; ++i) {
                if (eyeProjections) {
                    // (eye * inverse) * own equals eye, so the extra factor cancels the camera's
                    // own projection when applied on its left.
                    Mat4 inverse = camera->getProjectionMatrix();
                    // A singular projection has no inverse: the camera keeps its own.
                    if (inverse.inverse())
                        camera->setAdditionalProjection(eyeProjections[i] * inverse);
                }
                if (eyeTransforms) {
                    Mat4 inverse = eyeTransforms[i].getInversed();
                    camera->setAdditionalTransform(&inverse);
                }
                director->pushProjectionMatrix(i);
                // Read after both additions above, so that stack i gets the matrix meant for eye
                // i.
                director->loadProjectionMatrix(camera->getViewProjectionMatrix(), i);
            }
            camera->apply();
            visit(renderer, transform, 0);
            if (renderer)
                renderer->render();
            camera->restore();
            for (unsigned int i = 0; i < count; ++i)
                director->popProjectionMatrix(i);
            camera->release();
        }
    } else {
        visit(renderer, Mat4::IDENTITY, 0);
    }
    Camera::setVisitingCamera(nullptr);
}

}  // namespace engine2d
