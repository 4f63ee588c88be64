#pragma once
// The client's own HTTPS requests outside the streaming protocol: event-hub
// posts and connectivity fetches. NetworkAPI is the process-wide service (the
// CA bundle path and the table of responses still awaited); CurlHandle wraps
// one libcurl easy handle with the client's standard options.
//
// Responses are not read for their content: the callbacks check the status
// line, note the announced length and mark the request answered, and the
// caller waits a short time for that mark. A request counts as answered on a
// 201 or 204 status, a "Content-Length" of 0, or any body data.
//
// Threading: requests run on several threads at once (the log writer, the
// metrics thread, the connectivity report), each on its own CurlHandle. The
// pending table and the id counter are guarded by "MessageList", the failing
// endpoints by their drop summary; no lock is held while a transfer is
// performed. Server certificates are always verified.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/log/CGLogDropSummary.h"
#include "core/os/MonotonicTimeProvider.h"
#include "core/os/osa_time.h"
#include "core/sync/CCritSect.h"

class CurlHandle;
class TransferAddress;

// One request whose response is still awaited.
struct PendingMessage {
    int expectedLength = 0;    // from a "Content-Length" header
    std::string headerBuffer;  // header bytes not yet taken as lines
    const CurlHandle* owner = nullptr;
    std::string errorStatus;   // the first status line outside 1xx/2xx, cut short

    // Splits the first complete line off the buffer, without its line end; an
    // empty line when no line feed has arrived yet (the buffer is kept then).
    std::string TakeHeaderLine();
};

class NetworkAPI {
public:
    static constexpr long kDefaultPostAttemptTimeoutMs = 2000;

    explicit NetworkAPI(const std::string& caBundlePath);
    // The client never destroys its service; tests may.
    ~NetworkAPI();
    NetworkAPI(const NetworkAPI&) = delete;
    NetworkAPI& operator=(const NetworkAPI&) = delete;

    // Every new CurlHandle verifies servers against it.
    const std::string& CaBundlePath() const { return m_caBundlePath; }

    int RegisterMessage(const CurlHandle* owner);
    // -1 (and a level-7 line) when the id is not pending.
    int GetMessageLength(int id);
    // With check, completing an id that is not pending logs at level 7.
    void CompleteMessage(int id, bool check);
    bool IsMessagePending(int id);
    size_t PendingMessageCount();

    // Header-callback steps. Appends the bytes to the message's header buffer
    // and takes one line out; false when the id is not pending.
    bool AppendHeaderData(int id, const char* data, size_t size, std::string* line);
    // False (and a level-7 line) when the id is not pending.
    bool SetMessageLength(int id, int length);
    // The server answered with an error status: kept with the message, so the
    // request's one failure line can say what the server said (an empty text
    // when it said nothing of the kind, or the id is not pending).
    void NoteErrorStatus(int id, const std::string& statusLine);
    std::string ErrorStatus(int id);

    // How long one event-hub post attempt may take before it is tried again.
    // Tests that count requests on a loaded machine lengthen it, so a slow
    // answer is not sent twice.
    long PostAttemptTimeoutMs() const { return m_postAttemptTimeoutMs.load(); }
    void SetPostAttemptTimeoutMs(long timeoutMs) { m_postAttemptTimeoutMs.store(timeoutMs); }

    // An endpoint that keeps failing says so once: its first failure's line
    // is logged at once; later ones are counted for as long as it fails,
    // however far apart the sender's passes come, and said once a minute at
    // most (at a failure), with its next success, or at the service's end.
    // Kept here per endpoint, not per handle, since the log sender makes a
    // handle per pass. The page names its logging endpoint: past the
    // summary's kinds, further endpoints are counted together.
    void NotePostFailure(const std::string& url, const std::string& line);
    // A timed-out attempt about to be retried: the endpoint starts failing
    // with it (its line logged at warning level), or is failing already and
    // it is counted; so a silent endpoint's first pass says one line, not
    // one per attempt.
    void NotePostRetry(const std::string& url, const std::string& line);
    // The endpoint answered: the failures not said since it last did, or
    // -1 when it was not failing.
    long NotePostSuccess(const std::string& url);
    // The clock the failures are counted by (monotonic); tests put one of
    // their own here before any request.
    OSAOverridableTimeProvider& FailureClock() { return m_failureClock; }

private:
    CCritSect m_setupSection{"NativeNetworkEncoder"};
    void* m_serviceHandle = nullptr;  // kept for the process's life; no request uses it
    std::string m_caBundlePath;
    CCritSect m_messageSection{"MessageList"};
    int m_nextMessageId = 1;
    std::unordered_map<int, PendingMessage> m_pending;
    std::atomic<long> m_postAttemptTimeoutMs{kDefaultPostAttemptTimeoutMs};
    MonotonicTimeProvider m_monotonic;
    OSAOverridableTimeProvider m_failureClock{&m_monotonic};
    // Failing endpoints, a kind per address.
    CGLogDropSummary m_postFailures{"postEventHub", 0, [this] { return m_failureClock.GetTimeMs(); }};
};

// Initialises libcurl and makes a new service the process's service. A second
// call logs a critical line and replaces the service (the old one stays
// allocated for requests still using it).
void InitNetworkAPI(const std::string& caBundlePath);
// The process's service, or null before InitNetworkAPI.
NetworkAPI* GetNetworkAPI();


// The one TLS policy of every request the client makes (libcurl easy handle
// given as void* to keep curl's headers out): TLS 1.2 or later, peer and host
// verified against the bundle, or against the system's store when the path is
// empty. Verification is never turned off. Only https is allowed, for the
// request and for redirects. False when libcurl refused any of it: the
// handle must then not be used.
bool ApplyCurlTlsPolicy(void* curl, const std::string& caBundlePath);

// False when the text holds a control character (CR, LF, NUL, tab, DEL, ...):
// such a text cannot go into one header line as it is.
bool IsSafeHeaderValue(std::string_view value);

// One libcurl easy handle with the client's standard options. Used by one
// thread at a time; created per batch, per diagnostics post or per test.
class CurlHandle {
public:
    // Verifies servers against the bundle, or against the system's store when
    // the path is empty; verification is never turned off. A handle whose
    // options libcurl refused is not valid and sends nothing.
    explicit CurlHandle(const std::string& caBundlePath);
    ~CurlHandle();
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    bool IsValid() const { return m_curl != nullptr; }

    // One GET; true when a complete response was seen within the wait. The
    // transfer reads the address's own parse (see TransferAddress).
    bool GetURL(const TransferAddress& url, int waitMs);
    // One POST, repeated after time-outs up to five attempts of 2000 ms each;
    // true only when the server is known to have taken the request.
    bool postEventHub(const TransferAddress& url, const std::string& signature, const std::string& contentTypeHeader,
                      const std::string& body, int waitMs);
    // Polls the message every 50 ms until it is answered or the wait (-1: no
    // limit) is over; true when it is still pending at the end.
    bool WaitForMessage(int id, int waitMs);

    // Asked by libcurl's progress callback on the performing thread while a
    // transfer runs; true aborts the transfer. Set it before performing; it is
    // how another thread stops a transfer without touching this handle.
    void SetAbortCheck(std::function<bool()> check) { m_abortCheck = std::move(check); }
    bool AbortRequested() const { return m_abortCheck && m_abortCheck(); }

private:
    // Gives the libcurl handle up: nothing is sent on it any more.
    void Disable();

    void* m_curl = nullptr;
    std::function<bool()> m_abortCheck;
};

// libcurl's header and write callbacks; the user data is the message id
// (CurlMessageUserData). They run on the performing thread.
size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* userData);
size_t CurlBodyCallback(char* data, size_t size, size_t count, void* userData);
void* CurlMessageUserData(int id);
