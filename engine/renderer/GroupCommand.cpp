/*
 * Recycles render queue ids, so that rebuilding group commands need not add another queue to the
 * renderer each time.
 */
#include "engine/renderer/GroupCommand.h"

#include "engine/renderer/Renderer.h"

namespace engine2d {

int GroupCommandManager::getGroupID()
{
    if (!unusedIds_.empty()) {
        const int id = unusedIds_.back();
        unusedIds_.pop_back();
        groupMapping_[id] = true;
        return id;
    }
    const int id = renderer_->createRenderQueue();
    groupMapping_[id] = true;
    return id;
}

void GroupCommandManager::releaseGroupID(int id)
{
    groupMapping_[id] = false;
    unusedIds_.push_back(id);
}

GroupCommand::GroupCommand(GroupCommandManager* manager)
    : manager_(manager ? manager : (Renderer::getCurrent() ? Renderer::getCurrent()->getGroupCommandManager() : nullptr))
{
    type_ = Type::GROUP_COMMAND;
    if (manager_)
        renderQueueId_ = manager_->getGroupID();
}

GroupCommand::~GroupCommand()
{
    if (manager_ && renderQueueId_ >= 0)
        manager_->releaseGroupID(renderQueueId_);
}

void GroupCommand::init(float globalOrder)
{
    globalOrder_ = globalOrder;
    if (!manager_)
        return;
    // Released first, so the id just pushed is the one popped again: a command on queue 3 gives
    // back 3 and receives 3, and the renderer makes no new queue.
    manager_->releaseGroupID(renderQueueId_);
    renderQueueId_ = manager_->getGroupID();
}

} // namespace engine2d
