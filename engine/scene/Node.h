/*
 * Holds the state a tree object needs to be placed, ordered, found and drawn, and the interface
 * through which other code drives it. Setters change local state, while cached matrices sit beside
 * dirty flags that tell when they must be rebuilt, even from const getters. Drawing enters at
 * visit with a parent matrix and a flag word; Scene::render starts it at the root with flags 0.
 * Several short methods only forward to a fuller virtual one, so overriding the fuller one serves
 * them too.
 */
#pragma once
// The scene-graph node: a parent, ordered children, local and global z-order,
// tag and name, a lazily computed transform, colour and opacity, and the
// engine services that act on it (Scheduler, action manager, event
// dispatcher). Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/AffineTransform.h"
#include "engine/base/Color.h"
#include "engine/base/Mat4.h"
#include "engine/base/Quaternion.h"
#include "engine/base/Rect.h"
#include "engine/base/Ref.h"
#include "engine/base/Scheduler.h"
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"
#include "engine/base/Vec3.h"

namespace engine2d {

// Declared by name only, since the header uses these types just through pointers and references.
// Including their headers instead could make a cycle: Scene.h itself includes this one.
class Action;
class ActionManager;
class Camera;
class Component;
class GLProgram;
class GLProgramState;
class ComponentContainer;
class Director;
class EventDispatcher;
class Renderer;
class Scene;

// Reference counted through Ref. The constructor is protected, so outside code cannot put a plain
// Node on the stack and asks a create function for one; that result is autoreleased, so whoever
// wants to keep it must retain it.
class Node : public Ref {
public:
    // Visit flags passed down the tree.
    static constexpr uint32_t FLAGS_TRANSFORM_DIRTY = 1;
    static constexpr uint32_t FLAGS_CONTENT_SIZE_DIRTY = 2;
    // 1 | 2 = 3, so flags & FLAGS_DIRTY_MASK is nonzero when either bit is set: flags 2 gives 2,
    // flags 4 gives 0.
    static constexpr uint32_t FLAGS_DIRTY_MASK = FLAGS_TRANSFORM_DIRTY | FLAGS_CONTENT_SIZE_DIRTY;
    // Also the starting value of m_tag, so untagged nodes share it and it cannot single one out.
    static constexpr int INVALID_TAG = -1;

    // A new node after init, autoreleased and named; null when init fails.
    static Node* createWithName(const std::string& name);
    // Static, so it is hidden rather than overridden: a subclass needs its own create, as Scene
    // has, or callers get a Node* from this one.
    static Node* create() { return createWithName(""); }

    // Must be defined where ComponentContainer is a complete type: m_componentContainer is a
    // unique_ptr to it, and an inline destructor here could not compile the delete.
    ~Node() override;

    virtual std::string getDescription() const;
    virtual void setLocalZOrder(int localZOrder);
    // Stores the z-order without re-sorting anything.
    virtual void storeLocalZOrder(int localZOrder);
    virtual int getLocalZOrder() const { return m_localZOrder; }
    uint64_t getLocalZOrderAndArrival() const { return m_localZOrderAndArrival; }
    void updateOrderOfArrival();
    virtual void setGlobalZOrder(float globalZOrder);
    virtual float getGlobalZOrder() const { return m_globalZOrder; }

    virtual void setScaleX(float scaleX);
    virtual float getScaleX() const { return m_scaleX; }
    virtual void setScaleY(float scaleY);
    virtual float getScaleY() const { return m_scaleY; }
    virtual void setScaleZ(float scaleZ);
    virtual float getScaleZ() const { return m_scaleZ; }
    virtual void setScale(float scaleX, float scaleY);
    virtual void setScale(float scale);
    // Reads the x axis alone: with m_scaleX 2 and m_scaleY 3 it answers 2, so it describes the
    // node only while both axes agree.
    virtual float getScale() const { return m_scaleX; }

    virtual void setPosition(float x, float y);
    virtual void setPosition(const Vec2& position);
    virtual void setNormalizedPosition(const Vec2& position);
    virtual void getPosition(float* x, float* y) const;
    virtual const Vec2& getPosition() const { return m_position; }
    virtual const Vec2& getNormalizedPosition() const { return m_normalizedPosition; }
    // Goes through the virtual setPosition with the current y, so an override of that also sees
    // this call. At (10, 20), setPositionX(5) becomes setPosition(5, 20).
    virtual void setPositionX(float x) { setPosition(x, m_position.y); }
    virtual float getPositionX() const { return m_position.x; }
    virtual void setPositionY(float y) { setPosition(m_position.x, y); }
    virtual float getPositionY() const { return m_position.y; }
    virtual void setPosition3D(const Vec3& position);
    virtual Vec3 getPosition3D() const { return Vec3(m_position.x, m_position.y, m_positionZ); }
    virtual void setPositionZ(float z);
    virtual float getPositionZ() const { return m_positionZ; }

    virtual void setSkewX(float skewX);
    virtual float getSkewX() const { return m_skewX; }
    virtual void setSkewY(float skewY);
    virtual float getSkewY() const { return m_skewY; }
    virtual void setAnchorPoint(const Vec2& anchor);
    virtual const Vec2& getAnchorPoint() const { return m_anchorPoint; }
    virtual const Vec2& getAnchorPointInPoints() const { return m_anchorPointInPoints; }
    virtual void setContentSize(const Size& size);
    // In the node's own space: boundingBoxWithChildren takes it as a rectangle from (0, 0) and
    // maps that to world space. There a size such as 100 by 0 counts as no box.
    virtual const Size& getContentSize() const { return m_contentSize; }
    virtual void setVisible(bool visible);
    // The node's own flag only. A visible child of a hidden parent still answers true, so code
    // that needs the effective state must check on the way down, as boundingBoxWithChildren does.
    virtual bool isVisible() const { return m_visible; }

    virtual void setRotation(float degrees);
    // The same field as getRotationSkewX. When the two z angles differ, say 30 in m_rotationZ_X
    // and 45 in m_rotationZ_Y, this answers 30 and the other is seen only through
    // getRotationSkewY.
    virtual float getRotation() const { return m_rotationZ_X; }
    virtual void setRotation3D(const Vec3& rotation);
    virtual Vec3 getRotation3D() const { return Vec3(m_rotationX, m_rotationY, m_rotationZ_X); }
    virtual void setRotationQuat(const Quaternion& quat);
    virtual Quaternion getRotationQuat() const { return m_rotationQuat; }
    virtual void setRotationSkewX(float degrees);
    virtual float getRotationSkewX() const { return m_rotationZ_X; }
    virtual void setRotationSkewY(float degrees);
    virtual float getRotationSkewY() const { return m_rotationZ_Y; }
    virtual void setIgnoreAnchorPointForPosition(bool ignore);
    virtual bool isIgnoreAnchorPointForPosition() const { return m_ignoreAnchorPointForPosition; }

    // Refused (false, nothing changes): a null child, one that already has a
    // parent, this node itself or one of its ancestors.
    virtual bool addChild(Node* child, int localZOrder, const std::string& name);
    // A subclass that overrides one addChild hides the other overloads for calls made through its
    // own type, unless it brings them back with a using declaration.
    virtual bool addChild(Node* child, int localZOrder, int tag);
    virtual bool addChild(Node* child, int localZOrder);
    virtual bool addChild(Node* child);
    virtual Node* getChildByTag(int tag) const;
    virtual Node* getChildByName(const std::string& name) const;
    // The callback answers true to stop. A bad pattern matches nothing.
    virtual void enumerateChildren(const std::string& name, const std::function<bool(Node*)>& callback) const;
    // The live list, not a copy. Pushing into it directly sets no parent on the child, and a loop
    // over it breaks if its body adds or removes children.
    virtual std::vector<Node*>& getChildren() { return m_children; }
    virtual const std::vector<Node*>& getChildren() const { return m_children; }
    virtual size_t getChildrenCount() const { return m_children.size(); }
    virtual void setParent(Node* parent);
    virtual Node* getParent() const { return m_parent; }

    virtual void removeFromParent() { removeFromParentAndCleanup(true); }
    virtual void removeFromParentAndCleanup(bool cleanup);
    // Default arguments come from the static type of the call, not from the override that runs, so
    // an override should repeat the same default.
    virtual void removeChild(Node* child, bool cleanup = true);
    virtual void removeChildByTag(int tag, bool cleanup = true);
    virtual void removeChildByName(const std::string& name, bool cleanup = true);
    // Scene overrides this one to keep its default camera, and uses removeAllChildrenWithCleanup
    // as the plain removal underneath.
    virtual void removeAllChildren() { removeAllChildrenWithCleanup(true); }
    virtual void removeAllChildrenWithCleanup(bool cleanup);
    virtual void reorderChild(Node* child, int localZOrder);
    virtual void sortAllChildren();

    virtual int getTag() const { return m_tag; }
    virtual void setTag(int tag) { m_tag = tag; }
    virtual const std::string& getName() const { return m_name; }
    virtual void setName(const std::string& name);
    // Equal names give equal hashes, but two different names may share one of the 32-bit values,
    // so a match proves nothing until the names are compared as well.
    uint32_t getNameHash() const { return m_hashOfName; }
    virtual void* getUserData() const { return m_userData; }
    // Stores the bare pointer: it takes no reference and frees no earlier value, so the caller
    // manages the lifetime of what it points to.
    virtual void setUserData(void* userData) { m_userData = userData; }
    virtual Ref* getUserObject() const { return m_userObject; }
    virtual void setUserObject(Ref* userObject);
    // The program state is retained and bound to this node. setGLProgram
    // switches to the program's shared state unless the current one already
    // uses the program; null leaves none.
    GLProgram* getGLProgram() const;
    void setGLProgram(GLProgram* program);
    // Null when none is set. The pointer comes without a reference for the caller, who must retain
    // it to hold it past the next change of state.
    GLProgramState* getGLProgramState() const { return m_glProgramState; }
    void setGLProgramState(GLProgramState* state);
    virtual bool isRunning() const { return m_running; }

    virtual void onEnter();
    virtual void onEnterTransitionDidFinish();
    virtual void onExit();
    virtual void onExitTransitionDidStart();
    virtual void cleanup();
    virtual void draw();
    virtual void draw(Renderer* renderer, const Mat4& transform, uint32_t flags);
    virtual void visit();
    // On a drawn frame Scene::render starts this once per visible camera, so two cameras walk the
    // tree twice; work meant to happen once a frame does not belong here. The renderer can be
    // null, since Scene::render accepts a null one and passes it on.
    virtual void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags);
    virtual Scene* getScene() const;
    virtual Rect getBoundingBox() const;

    // The dispatcher can change during the node's life, so code that adds a listener must remember
    // which one it used, as Scene does with m_projectionDispatcher.
    virtual void setEventDispatcher(EventDispatcher* dispatcher);
    virtual EventDispatcher* getEventDispatcher() const { return m_eventDispatcher; }
    virtual void setActionManager(ActionManager* actionManager);
    virtual ActionManager* getActionManager() const { return m_actionManager; }
    virtual Action* runAction(Action* action);
    virtual void setScheduler(Scheduler* scheduler);
    virtual Scheduler* getScheduler() const { return m_scheduler; }
    virtual void resume();
    virtual void pause();
    virtual void update(float dt);
    virtual void updateTransform();

    // Returns a reference, unlike the ancestor form, so a caller that needs a fixed value while
    // the node may change must copy it, as Scene::render does before visiting.
    virtual const Mat4& getNodeToParentTransform() const;
    virtual Mat4 getNodeToParentTransform(const Node* ancestor) const;
    virtual AffineTransform getNodeToParentAffineTransform() const;
    virtual AffineTransform getNodeToParentAffineTransform(const Node* ancestor) const;
    virtual void setNodeToParentTransform(const Mat4& transform);
    virtual const Mat4& getParentToNodeTransform() const;
    virtual AffineTransform getParentToNodeAffineTransform() const;
    virtual Mat4 getNodeToWorldTransform() const;
    // boundingBoxWithChildren maps each content box through this, so the children's boxes are
    // already in world space and merge without further conversion.
    virtual AffineTransform getNodeToWorldAffineTransform() const;
    virtual Mat4 getWorldToNodeTransform() const;
    virtual AffineTransform getWorldToNodeAffineTransform() const;

    virtual bool addComponent(Component* component);
    virtual bool removeComponent(const std::string& name);
    virtual bool removeComponent(Component* component);
    virtual void removeAllComponents();
    Component* getComponent(const std::string& name) const;

    // The node's own setting. The displayed value is stored apart, so a change coming from the
    // parent need not overwrite it.
    virtual uint8_t getOpacity() const { return m_realOpacity; }
    virtual uint8_t getDisplayedOpacity() const { return m_displayedOpacity; }
    virtual void setOpacity(uint8_t opacity);
    virtual void updateDisplayedOpacity(uint8_t parentOpacity);
    virtual bool isCascadeOpacityEnabled() const { return m_cascadeOpacityEnabled; }
    virtual void setCascadeOpacityEnabled(bool enabled);
    virtual const Color3B& getColor() const { return m_realColor; }
    virtual const Color3B& getDisplayedColor() const { return m_displayedColor; }
    virtual void setColor(const Color3B& color);
    virtual void updateDisplayedColor(const Color3B& parentColor);
    virtual bool isCascadeColorEnabled() const { return m_cascadeColorEnabled; }
    virtual void setCascadeColorEnabled(bool enabled);
    // Ignored in the base, and the getter below stays false even after a call with true; a
    // subclass that supports the option must override both.
    virtual void setOpacityModifyRGB(bool) {}
    virtual bool isOpacityModifyRGB() const { return false; }
    virtual void setCameraMask(uint16_t mask, bool applyChildren = true);
    uint16_t getCameraMask() const { return m_cameraMask; }
    // Runs after construction, as in Scene::create, because a virtual call inside Node's
    // constructor would not reach a subclass's override. On false, Scene::create deletes the
    // object and returns null.
    virtual bool init() { return true; }
    virtual void updateCascadeOpacity();
    virtual void disableCascadeOpacity();
    virtual void updateCascadeColor();
    virtual void disableCascadeColor();
    virtual void updateColor() {}

    void scheduleUpdate();
    void unscheduleUpdate();
    void stopAllActions();

    // Null removes it.
    void setAdditionalTransform(const Mat4* additional);
    Vec2 convertToNodeSpace(const Vec2& worldPoint) const;
    Vec2 convertToWorldSpace(const Vec2& nodePoint) const;
    // The widgets' hit test: the screen point through the camera onto the
    // rectangle's plane in node space.
    static bool isScreenPointInRect(const Vec2& point, const Camera* camera, const Mat4& worldToNode,
                                    const Rect& rect, Vec3* p);

    // Taken by value and moved, so a temporary is not copied. There is one callback per event: a
    // new one replaces the last, and an empty function clears it. A callback that captures a
    // strong reference to its own node forms a cycle that keeps the node alive.
    void setOnEnterCallback(std::function<void()> callback) { m_onEnterCallback = std::move(callback); }
    void setOnExitCallback(std::function<void()> callback) { m_onExitCallback = std::move(callback); }
    void setOnEnterTransitionDidFinishCallback(std::function<void()> callback)
    {
        m_onEnterTransitionDidFinishCallback = std::move(callback);
    }
    void setOnExitTransitionDidStartCallback(std::function<void()> callback)
    {
        m_onExitTransitionDidStartCallback = std::move(callback);
    }

    const Mat4& getModelViewTransform() const { return m_modelViewTransform; }
    bool isTransformDirty() const { return m_transformDirty; }
    bool isTransformUpdated() const { return m_transformUpdated; }
    bool isReorderChildDirty() const { return m_reorderChildDirty; }
    // 32-bit FNV-1a, the key of name look-ups.
    static uint32_t hashName(const std::string& name);

protected:
    Node();

    uint32_t processParentFlags(const Mat4& parentTransform, uint32_t parentFlags);
    bool isVisitableByVisitingCamera() const;
    void updateRotationQuat();
    void updateRotation3D();
    void markTransformDirty();
    // Room for four children without reallocating. It changes the capacity, not the size, and does
    // nothing once the capacity is at least four.
    void childrenAlloc() { m_children.reserve(4); }
    void insertChild(Node* child, int z);
    void addChildHelper(Node* child, int localZOrder, int tag, const std::string& name, bool setTag);
    bool canAdopt(const Node* child) const;
    void detachChild(Node* child, bool doCleanup);
    // Takes its own copy of the pattern, so it can be cut down during parsing without touching the
    // caller's string.
    bool doEnumerate(std::string name, const std::function<bool(Node*)>& callback) const;
    bool doEnumerateRecursive(const Node* node, const std::string& name,
                              const std::function<bool(Node*)>& callback) const;

    float m_rotationX = 0.0f;
    float m_rotationY = 0.0f;
    float m_rotationZ_X = 0.0f;
    float m_rotationZ_Y = 0.0f;
    // A second form of the rotation held in the angles above. The getters read either form as
    // stored, without converting, so code that writes one must bring the other into line.
    Quaternion m_rotationQuat;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    float m_scaleZ = 1.0f;
    Vec2 m_position;
    float m_positionZ = 0.0f;
    Vec2 m_normalizedPosition;
    // The position getters read m_position whatever this says, so a normalized position shows
    // there only after it has been converted.
    bool m_usingNormalizedPosition = false;
    bool m_normalizedPositionDirty = false;
    float m_skewX = 0.0f;
    float m_skewY = 0.0f;
    Vec2 m_anchorPointInPoints;
    Vec2 m_anchorPoint;
    Size m_contentSize;
    bool m_contentSizeDirty = true;
    Mat4 m_modelViewTransform;
    mutable Mat4 m_transform;
    // Starts true so that the first read computes the matrix. Mutable, like the matrix, because
    // that read is a const call.
    mutable bool m_transformDirty = true;
    mutable Mat4 m_inverse;
    // Separate from m_transformDirty, so that reading the forward matrix need not cost an
    // inversion.
    mutable bool m_inverseDirty = true;
    // Allocated apart, so a node without an additional transform carries one pointer instead of
    // two matrices. The saved base lets a new additional transform start from the plain matrix
    // instead of stacking on one already combined.
    mutable std::unique_ptr<Mat4[]> m_additionalTransform;  // [additional, saved base]
    mutable bool m_additionalTransformDirty = false;
    bool m_transformUpdated = true;
    uint64_t m_localZOrderAndArrival = 0;
    int m_localZOrder = 0;
    float m_globalZOrder = 0.0f;
    // Bare pointers: the vector counts no references by itself, so whatever inserts or erases must
    // keep the counts right.
    std::vector<Node*> m_children;
    Node* m_parent = nullptr;
    Director* m_director = nullptr;
    int m_tag = INVALID_TAG;
    std::string m_name;
    uint32_t m_hashOfName = 0;
    void* m_userData = nullptr;
    Ref* m_userObject = nullptr;
    GLProgramState* m_glProgramState = nullptr; // retained
    void unbindGLProgramState(GLProgramState* state);
    Scheduler* m_scheduler = nullptr;
    ActionManager* m_actionManager = nullptr;
    EventDispatcher* m_eventDispatcher = nullptr;
    bool m_running = false;
    bool m_visible = true;
    bool m_ignoreAnchorPointForPosition = false;
    bool m_reorderChildDirty = false;
    bool m_isTransitionFinished = false;
    std::unique_ptr<ComponentContainer> m_componentContainer;
    uint8_t m_displayedOpacity = 255;
    uint8_t m_realOpacity = 255;
    Color3B m_displayedColor = Color3B::WHITE;
    Color3B m_realColor = Color3B::WHITE;
    bool m_cascadeColorEnabled = false;
    bool m_cascadeOpacityEnabled = false;
    uint16_t m_cameraMask = 1;
    std::function<void()> m_onEnterCallback;
    std::function<void()> m_onExitCallback;
    std::function<void()> m_onEnterTransitionDidFinishCallback;
    std::function<void()> m_onExitTransitionDidStartCallback;

    // One counter for all nodes, not one per parent. Being unsigned, it would go from 4294967295
    // back to 0 rather than overflow.
    static uint32_t s_globalOrderOfArrival;
};

}  // namespace engine2d
