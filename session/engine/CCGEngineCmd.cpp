/*
 * Retires a finished command: frees its header and payload first and sets the event last, because
 * the waiting poster may destroy the event immediately.
 */
#include "session/engine/CCGEngineCmd.h"

#include "core/os/CEvent.h"
#include "core/log/CGLog.h"

void CCGEngineCmd::Release(std::unique_ptr<CCGEngineCmd> command)
{
    if (!command)
        return;
    if (command->id > CMD_NULL)
        CGLog(CGLOG_ERROR, "Unrecognised message type to delete");
    command->header.reset();
    command->payload.reset();
    if (command->event) {
        CEvent* event = command->event;
        command->event = nullptr;
        event->Set();
    }
}
