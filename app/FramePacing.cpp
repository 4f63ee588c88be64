/*
 * Works out when a frame is due and spends the time until then on queued operations. PaceFrame
 * takes its target from the display's blank period or the session's sync delay, then alternates
 * between operations and waits until the clock reaches it. At least one operation runs per call,
 * even when there is nothing to wait for.
 */
#include "app/FramePacing.h"

#include "core/log/CGLog.h"

uint32_t VBlankPeriodMs(int clientState, float refreshRate)
{
    const float r = refreshRate > 0 ? refreshRate : kDefaultRefreshRate;
    float period = 0;
    switch (clientState) {
    case 2: case 3: case 7: case 8:
        period = 1000.0f / r;
        break;
    case 0: case 1: case 4: case 5: case 6:
        // Dividing the rate by 1.5 lengthens the period: 60 Hz gives 25 ms here, against 16 (16.67
        // truncated) above.
        period = 1000.0f / (r / 1.5f);
        break;
    default:
        CGLog(CGLOG_ERROR, "Unrecognised state %d in vblank calculation", clientState);
        period = 1000.0f / (r / 1.5f);
        break;
    }
    return static_cast<uint32_t>(period);
}

uint32_t PaceFrame(int strategy, int clientState, const PacingHooks& hooks)
{
    uint32_t target = 0;
    if (strategy == kRedrawByVBlank) {
        target = hooks.now() + VBlankPeriodMs(clientState, hooks.refreshRate());
    } else {
        uint32_t delay = 0;
        if (hooks.sessionSyncDelay(&delay))
            target = hooks.now() + delay;
    }
    bool more = hooks.runNextOperation();
    const bool byVBlank = strategy == kRedrawByVBlank;
    if (target == 0 || (byVBlank && hooks.newPictureWaiting()))
        return target;
    for (;;) {
        const uint32_t now = hooks.now();
        if (TimeReached(now, target))
            break;
        if (byVBlank && hooks.newPictureWaiting())
            break;
        // Sleeps only when the queue is empty, and for no longer than the time left.
        if (!more)
            hooks.waitForWake(target - now);
        more = hooks.runNextOperation();
    }
    return target;
}
