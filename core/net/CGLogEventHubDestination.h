#pragma once
// The client's one log destination: each accepted line becomes a small JSON
// object with the session context in force when it was written, and each batch
// is posted as a JSON array over HTTPS to the event hub the front end
// configures. Batches that cannot be delivered are kept (up to 1000 lines) and
// sent in front of the next batch.
//
// Threading: logging threads only escape and buffer. The owner's
// thread calls SetConfig, the session-detail setters and Close; the writer
// thread formats and posts, outside every section. The owner creates the
// destination, registers it once constructed, and deletes it (or calls Close)
// on its own thread, never from inside a logging call.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log/CGLogDropSummary.h"
#include "core/net/CGLogNetworkDestination.h"
#include "core/net/TransferAddress.h"

class CurlHandle;

// The logging configuration the front end sends.
struct LoggingConfig {
    // logLevel's value when no level was given.
    static constexpr int kNoLogLevel = 11;

    TransferAddress url;   // as the endpoint check parsed it
    std::string sas;  // the event hub's authorization signature: a secret, never logged
    std::string environment;
    std::string region;
    std::string buildNumber;
    std::string buildHash;
    int logLevel = kNoLogLevel;

    bool IsValid() const;
    // Logs the configuration at the level, with the signature masked.
    void Print(int level) const;
};

// The line's JSON object on one line, or an empty text when the result is not
// a valid JSON object. The line must already be JSON-escaped (as every line the
// destination buffers is); every other value is escaped here, so no value can
// add or break a member. Empty values are left out.
std::string FormatEventHubLogLine(const std::string& line, int level, const std::string& sessionId,
                                  const std::string& userId, const std::string& gameId,
                                  const std::string& requestId, const std::string& clientRunId,
                                  const std::string& environment, const std::string& region,
                                  const std::string& deviceId, const std::string& buildNumber,
                                  const std::string& buildHash);
// The post body: a JSON array with one {"body":"<escaped object>"} per object.
std::string FormatEventHubBatch(const std::vector<std::string>& lineObjects);

class CGLogEventHubDestination : public CGLogNetworkDestination {
public:
    CGLogEventHubDestination(const std::string& deviceId, const std::string& clientRunId, int minimumLevel,
                             int immediateLevel, unsigned flushSize);
    // Closes the destination first, so the last batch is still posted here.
    ~CGLogEventHubDestination() override;

    // Replaces the configuration; a given logLevel becomes the minimum level
    // and moves the global gate with it. Accepts whatever it is given.
    void SetConfig(const LoggingConfig& config);
    LoggingConfig GetConfig();

    // Unregisters, flushes and stops the writer after its last pass. A post
    // still running kShutdownPostGraceMs after this began is aborted through
    // the transfer's progress callback and its lines are kept unsent; then the
    // writer is joined. Runs once.
    void Close();

    // How long the writer's posts may go on once Close has begun, on the
    // destination's clock (TimeProvider).
    static constexpr uint32_t kShutdownPostGraceMs = 500;

protected:
    // Writer thread: posts the unsent lines followed by the batch.
    void SendLines(std::vector<CGLogLineRecord>& batch) override;
    // Writer thread. False when no handle is given.
    virtual bool Post(CurlHandle* handle, const TransferAddress& url, const std::string& signature,
                      const std::string& contentTypeHeader, const std::string& body, int waitMs);

private:
    bool PostAborted();

    LoggingConfig m_config;  // guarded by the parameters section
    // Monotonic time after which running posts are aborted; 0 while open.
    std::atomic<uint64_t> m_abortPostsAfterMs{0};
    // Writer thread: a failing pass is said when the sending starts failing
    // and counted until a pass goes through, on the destination's clock.
    CGLogDropSummary m_sendFailures{"EventHubDestination", 0, [this] { return TimeProvider().GetTimeMs(); }};
    // Unsent lines dropped past the kept bound since the sending last
    // worked; said with the line that it works again. Writer thread.
    size_t m_droppedUnsent = 0;
};
