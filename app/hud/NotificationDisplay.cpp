/*
 * Queues notifications and plays them one at a time through the inherited fade machine. Enqueue
 * appends under the queue lock, then calls the queued callback, which by default raises the ready
 * flag. Update calls ShowNext, which waits until the display is at rest and ready, writes the
 * front entry into the data display and starts its fades.
 */
#include "app/hud/NotificationDisplay.h"

#include <optional>

#include "core/log/CGLog.h"
#include "core/text/PageValue.h"
#include "core/text/StringUtils.h"

namespace {

// A negative time takes the fallback but zero is kept: with a fallback of 500, -1 gives 500, 0
// gives 0 and 90000 gives 60000.
int PhaseTime(int requested, int fallback)
{
    if (requested < 0)
        return fallback;
    return requested > NotificationDisplay::kMaxPhaseMs ? NotificationDisplay::kMaxPhaseMs : requested;
}

}  // namespace

NotificationDisplay::NotificationDisplay()
    : AnimatingHUD({0.25f, 0.4f, 0.7f, 0.4f}, "NotificationDisplay", 1, 0.4f, 0.62f)
{
    DefaultCallbacks();
}

void NotificationDisplay::DefaultCallbacks()
{
    m_onQueued = [this] { SetReady(true); };
    m_onAllDone = [] {};
}

bool NotificationDisplay::Enqueue(const PageValue& title, const PageValue& message, int appearMs, int showMs,
                                  int disappearMs)
{
    NotificationEntry entry{title, message, PhaseTime(appearMs, 500), PhaseTime(showMs, 2000),
                            PhaseTime(disappearMs, 500)};
    {
        CCritSectLock lock(m_queueLock);
        if (m_queue.size() >= kMaxQueued) {
            CGLog(CGLOG_ERROR, "Notification queue full (%zu waiting): dropping notification '%s'", m_queue.size(),
                  title.ForLog().c_str());
            return false;
        }
        m_queue.push_back(std::move(entry));
    }
    // Called after the lock is released, so the callback can itself use the queue.
    if (m_onQueued)
        m_onQueued();
    return true;
}

// Replacing onQueued also removes the default that raises the ready flag; the new owner must then
// call SetReady(true), or a drained display stays idle.
void NotificationDisplay::SetCallbacks(std::function<void()> onQueued, std::function<void()> onAllDone)
{
    m_onQueued = std::move(onQueued);
    m_onAllDone = std::move(onAllDone);
}

size_t NotificationDisplay::QueuedCount()
{
    CCritSectLock lock(m_queueLock);
    return m_queue.size();
}

void NotificationDisplay::Destroy()
{
    DefaultCallbacks();
    AnimatingHUD::Destroy();
}

void NotificationDisplay::Update()
{
    UpdateFromDataDisplay(&m_dataDisplay);
    ShowNext();
    AnimatingHUD::Update();
}

void NotificationDisplay::ShowNext()
{
    if (!IsAtRest() || !m_ready.load())
        return;
    std::optional<NotificationEntry> next;
    {
        CCritSectLock lock(m_queueLock);
        if (!m_queue.empty()) {
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
    }
    if (!next) {
        // Lowered before the all-done callback, so that it runs once per drain and may raise the
        // flag again itself.
        m_ready.store(false);
        if (m_onAllDone) {
            // Copied: the callback may replace the callbacks.
            std::function<void()> onAllDone = m_onAllDone;
            onAllDone();
        }
        return;
    }
    m_dataDisplay.SetDataDisplayItemString(0, next->title.Use(), false);
    m_dataDisplay.SetDataDisplayItemName(0, next->message.Use());
    m_layoutState = 1;
    UpdateFromDataDisplay(&m_dataDisplay);
    Show(static_cast<uint32_t>(next->appearMs), static_cast<uint32_t>(next->showMs),
         static_cast<uint32_t>(next->disappearMs), nullptr);
}
