#pragma once
// A command that renders a queue of its own in its place. Queue ids come from
// the renderer's GroupCommandManager: released ids are handed out again
// before new queues are made.
#include "engine/base/Ref.h"
#include "engine/renderer/RenderCommand.h"

#include <map>
#include <vector>

namespace engine2d {

class Renderer;

class GroupCommandManager : public Ref {
public:
    explicit GroupCommandManager(Renderer* renderer) : renderer_(renderer) {}
    int getGroupID();
    void releaseGroupID(int id);

private:
    Renderer* renderer_;
    std::map<int, bool> groupMapping_; // queue id -> in use
    std::vector<int> unusedIds_;
};

class GroupCommand : public RenderCommand {
public:
    // Takes a queue id from the manager (by default the current renderer's).
    explicit GroupCommand(GroupCommandManager* manager = nullptr);
    ~GroupCommand() override;
    // Returns the old id and takes a new one.
    void init(float globalOrder);
    int getRenderQueueID() const { return renderQueueId_; }

private:
    GroupCommandManager* manager_;
    int renderQueueId_ = -1;
};

} // namespace engine2d
