#pragma once
// A node with a second child list that the ordinary child operations leave
// alone: widgets keep their internal renderers there. Protected children are
// entered, exited, coloured and drawn like ordinary ones. Main thread only.
#include "engine/scene/Node.h"

#include <vector>

namespace engine2d {

class ProtectedNode : public Node {
public:
    static ProtectedNode* create();
    ~ProtectedNode() override;

    // Refused (false, nothing changes): a null child, one that already has a
    // parent, this node itself or one of its ancestors.
    virtual bool addProtectedChild(Node* child, int localZOrder, int tag);
    virtual bool addProtectedChild(Node* child, int localZOrder);
    virtual bool addProtectedChild(Node* child);
    virtual Node* getProtectedChildByTag(int tag) const;
    virtual void removeProtectedChild(Node* child, bool cleanup = true);
    virtual void removeProtectedChildByTag(int tag, bool cleanup = true);
    virtual void removeAllProtectedChildren();
    virtual void removeAllProtectedChildrenWithCleanup(bool cleanup);
    virtual void reorderProtectedChild(Node* child, int localZOrder);
    virtual void sortAllProtectedChildren();
    const std::vector<Node*>& getProtectedChildren() const { return m_protectedChildren; }

    void setGlobalZOrder(float globalZOrder) override;
    void onEnter() override;
    void onEnterTransitionDidFinish() override;
    void onExit() override;
    void onExitTransitionDidStart() override;
    void cleanup() override;
    void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
    void updateDisplayedOpacity(uint8_t parentOpacity) override;
    void updateDisplayedColor(const Color3B& parentColor) override;
    void setCameraMask(uint16_t mask, bool applyChildren = true) override;
    void disableCascadeColor() override;
    void disableCascadeOpacity() override;

protected:
    ProtectedNode() = default;

    // Runs f on each protected child of a retained copy of the list, so that a
    // handler that removes protected children cannot break the walk; children
    // removed meanwhile are skipped.
    template <typename F>
    void forEachProtected(F&& f);
    void detachProtected(Node* child, bool cleanup);
    void releaseChild(Node* child);

    std::vector<Node*> m_protectedChildren; // retained
    bool m_reorderProtectedChildDirty = false;
};

} // namespace engine2d
