#pragma once
// Short notifications over the game: a title and a message that fade in,
// stay and fade out, one after the other. Enqueue is safe from any thread
// (the queue is guarded by "NotificationQueue"); everything else runs on the
// main thread.
#include <atomic>
#include <deque>
#include <functional>
#include <string>

#include "app/hud/NativeHUD.h"
#include "core/sync/CCritSect.h"
#include "core/text/PageValue.h"
#include "session/targets/CCGDataDisplay.h"

struct NotificationEntry {
    PageValue title;  // the page's, drawn as it gave them
    PageValue message;
    int appearMs = 500;
    int showMs = 2000;
    int disappearMs = 500;
};

class NotificationDisplay : public AnimatingHUD {
public:
    // No phase lasts longer (a time from the page is clamped to it), and no
    // more notifications wait than this (later ones are dropped and logged).
    static constexpr int kMaxPhaseMs = 60000;
    static constexpr size_t kMaxQueued = 32;

    NotificationDisplay();

    // Times of -1 (or any other negative value) take the defaults; false
    // when the queue is full and the notification was dropped.
    bool Enqueue(const PageValue& title, const PageValue& message, int appearMs, int showMs, int disappearMs);
    void SetCallbacks(std::function<void()> onQueued, std::function<void()> onAllDone);
    void SetReady(bool ready) { m_ready.exchange(ready); }
    bool IsReady() const { return m_ready.load(); }
    size_t QueuedCount();

    void Destroy() override;
    void Update() override;
    void ShowNext();

private:
    void DefaultCallbacks();

    CCGDataDisplay m_dataDisplay;
    CCritSect m_queueLock{"NotificationQueue"};
    std::deque<NotificationEntry> m_queue;
    std::function<void()> m_onQueued;
    std::function<void()> m_onAllDone;
    std::atomic<bool> m_ready{true};
};
