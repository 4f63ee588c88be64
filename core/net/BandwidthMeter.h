#pragma once
// Measures the download speed of the user's connection: on a thread of its own
// it downloads one address for a bounded time and reports how many bytes
// arrived in how many milliseconds. A meter measures once.
//
// Threading and lifetime: Start, Stop and the destructor run on the owner's
// thread; the transfer and the result callback run on the meter's thread,
// and the callback is that thread's last use of the meter. The destructor
// cancels a running transfer and joins the thread, so the meter must not be
// deleted on its own thread (from inside the result callback).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/net/TransferAddress.h"
#include "core/sync/CCritSect.h"
#include "core/sync/CThread.h"

class BandwidthMeter {
public:
    // cancelled: Stop (or the destructor) ended the transfer, or none could
    // be set up (then with 0 bytes and 0 ms); a transfer that fails on its
    // own reports false with the bytes received so far. Bytes received;
    // elapsed milliseconds.
    using ResultCallback = std::function<void(bool cancelled, uint32_t bytes, int elapsedMs)>;

    // The server is verified against the given CA bundle, by default the one
    // of the process's network service (the system's store without one).
    BandwidthMeter(TransferAddress url, ResultCallback callback,
                   std::optional<std::string> caBundlePath = std::nullopt);
    ~BandwidthMeter();
    BandwidthMeter(const BandwidthMeter&) = delete;
    BandwidthMeter& operator=(const BandwidthMeter&) = delete;

    // Starts the one measurement; a second call only logs.
    void Start(unsigned timeLimitMs);
    // Cancels a running transfer; no effect before it starts or after it ends.
    void Stop();

    // Counts and discards the data; meter is the BandwidthMeter.
    static size_t WriteCallback(char* data, size_t size, size_t count, void* meter);
    // libcurl's limits in whole seconds, at least 1 (0 would mean no limit).
    static long LimitSeconds(unsigned timeLimitMs);

    // Bytes received so far; callable from any thread.
    uint32_t BytesReceived() const { return m_bytes.load(); }
    // True once Stop or the destructor asked the running transfer to end.
    bool AbortRequested() const { return m_cancelled.load() || m_closing.load(); }

private:
    static void* MeasureThreadProc(void* argument);
    void Measure();

    std::atomic<bool> m_started{false};
    const TransferAddress m_url;
    ResultCallback m_callback;
    unsigned m_timeLimitMs = 2000;
    CThread m_thread;
    void* m_transfer = nullptr;  // the running libcurl handle; guarded by m_section
    CCritSect m_section{"BandwidthMeter cURL Mutex"};
    // Read by the transfer's progress callback: the only way another thread
    // stops a transfer, since a handle being performed must not be touched.
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_closing{false};  // the destructor runs
    std::atomic<uint32_t> m_bytes{0};
    std::optional<std::string> m_caBundlePath;
};
