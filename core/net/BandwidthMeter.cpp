/*
 * Runs one timed libcurl download and hands the byte count and elapsed time to the result
 * callback. Start launches the thread on which Measure sets up the handle, publishes it in
 * m_transfer, performs the transfer and reports. Stop and the destructor leave the handle alone:
 * they set atomic flags that the progress callback reads through AbortRequested. A non-null
 * m_transfer, guarded by m_section, marks the span in which Stop has an effect.
 */
#include "core/net/BandwidthMeter.h"

#include <curl/curl.h>

#include <string>

#include "core/log/CGLog.h"
#include "core/net/CurlOption.h"
#include "core/net/NetworkAPI.h"
#include "core/os/osa_time.h"

namespace {

// A non-zero return makes curl_easy_perform give up with an error. libcurl also calls this while
// no data arrives, so a stalled transfer can still be stopped.
int ProgressCallback(void* meter, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const BandwidthMeter*>(meter)->AbortRequested() ? 1 : 0;
}

}  // namespace

BandwidthMeter::BandwidthMeter(TransferAddress url, ResultCallback callback,
                               std::optional<std::string> caBundlePath)
    : m_url(std::move(url)), m_callback(std::move(callback)), m_caBundlePath(std::move(caBundlePath))
{
}

BandwidthMeter::~BandwidthMeter()
{
    {
        CCritSectLock lock(m_section);
        if (m_transfer)
            m_cancelled.store(true);
        // Also ends a transfer that has not been published yet.
        m_closing.store(true);
    }
    // Outside the lock: Measure takes m_section to clean up, so waiting for the thread while
    // holding it would deadlock.
    m_thread.Terminate();
}

void BandwidthMeter::Start(unsigned timeLimitMs)
{
    // The flag is never cleared, so a call after the measurement has ended is turned away too.
    if (m_started.exchange(true)) {
        CGLog(CGLOG_WARNING, "BandwidthMeter: Attempting to start a bandwidth test when one's already running");
        return;
    }
    m_timeLimitMs = timeLimitMs;
    // Without a thread the callback runs here, on the caller's own thread, before Start returns.
    if (!m_thread.Start(&BandwidthMeter::MeasureThreadProc, this, "BandwidthMeter")) {
        if (m_callback)
            m_callback(true, 0, 0);
    }
}

void BandwidthMeter::Stop()
{
    CCritSectLock lock(m_section);
    if (m_transfer)
        m_cancelled.store(true);
}

// libcurl takes any return other than the amount it passed as a write error and ends the transfer.
size_t BandwidthMeter::WriteCallback(char* /*data*/, size_t size, size_t count, void* meter)
{
    const size_t amount = size * count;
    static_cast<BandwidthMeter*>(meter)->m_bytes.fetch_add(static_cast<uint32_t>(amount));
    return amount;
}

// Rounds down, then lifts to 1: 2500 ms gives 2 s, 400 ms gives 0 and so 1 s.
long BandwidthMeter::LimitSeconds(unsigned timeLimitMs)
{
    const long seconds = static_cast<long>(timeLimitMs / 1000);
    return seconds < 1 ? 1 : seconds;
}

void* BandwidthMeter::MeasureThreadProc(void* argument)
{
    CGLogSetThreadName("BandwidthMeter");
    static_cast<BandwidthMeter*>(argument)->Measure();
    return nullptr;
}

void BandwidthMeter::Measure()
{
    CURL* curl = curl_easy_init();
    if (!curl) {
        CGLog(CGLOG_ERROR, "BandwidthMeter: Could not create a curl session for measuring bandwidth");
        if (m_callback)
            m_callback(true, 0, 0);
        return;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const long limit = LimitSeconds(m_timeLimitMs);
    std::string caBundlePath;
    if (m_caBundlePath)
        caBundlePath = *m_caBundlePath;
    else if (NetworkAPI* service = GetNetworkAPI())
        caBundlePath = service->CaBundlePath();

    // The measured server is verified like every other one; a refused
    // option (a limit, the verification) means no measurement at all.
    const bool set = m_url.ApplyTo(curl) &&
                     QV_CURL_SET(curl, CURLOPT_CONNECTTIMEOUT, limit) && QV_CURL_SET(curl, CURLOPT_TIMEOUT, limit) &&
                     QV_CURL_SET(curl, CURLOPT_NOSIGNAL, 1L) && ApplyCurlTlsPolicy(curl, caBundlePath) &&
                     QV_CURL_SET(curl, CURLOPT_WRITEFUNCTION, &BandwidthMeter::WriteCallback) &&
                     QV_CURL_SET(curl, CURLOPT_WRITEDATA, this) && QV_CURL_SET(curl, CURLOPT_ERRORBUFFER, errorBuffer) &&
                     QV_CURL_SET(curl, CURLOPT_NOPROGRESS, 0L) &&
                     QV_CURL_SET(curl, CURLOPT_XFERINFOFUNCTION, &ProgressCallback) &&
                     QV_CURL_SET(curl, CURLOPT_XFERINFODATA, this);
    // The chain stops at the first refused option. The handle is not in m_transfer yet, so it is
    // freed without the lock.
    if (!set) {
        CGLog(CGLOG_ERROR, "Error during bandwidth measurement: %s", "an option was refused");
        curl_easy_cleanup(curl);
        if (m_callback)
            m_callback(true, 0, 0);
        return;
    }

    {
        CCritSectLock lock(m_section);
        m_transfer = curl;
    }
    const uint64_t started = osa_get_monotonic_ms();
    const CURLcode result = curl_easy_perform(curl);
    const int elapsed = static_cast<int>(static_cast<uint32_t>(osa_get_monotonic_ms() - started));
    {
        // Freed and unpublished under one lock, so m_transfer never names a freed handle to
        // another thread. From here on Stop changes nothing.
        CCritSectLock lock(m_section);
        curl_easy_cleanup(curl);
        m_transfer = nullptr;
    }

    const bool cancelled = AbortRequested();
    const uint32_t bytes = m_bytes.load();
    // Running into the time limit is how a timed measurement normally ends.
    if (cancelled || (result != CURLE_OK && result != CURLE_OPERATION_TIMEDOUT)) {
        // libcurl may leave the buffer empty, in which case the result code's general text is
        // logged.
        std::string error = errorBuffer;
        if (!error.empty() && error.back() == '\n')
            error.pop_back();
        if (error.empty())
            error = curl_easy_strerror(result);
        CGLog(CGLOG_ERROR, "Error during bandwidth measurement: %s", error.c_str());
        // Cancelled only when asked to stop: an error comes with the bytes so far.
        if (m_callback)
            m_callback(cancelled, bytes, elapsed);
        return;
    }
    if (m_callback)
        m_callback(false, bytes, elapsed);
}
