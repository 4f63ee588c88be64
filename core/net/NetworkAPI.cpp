/*
 * Sends https GET requests and event-hub posts through libcurl and decides from the headers and
 * body of the answer whether it arrived. A request registers a numbered message with the service,
 * gives that number to the callbacks as their user data and runs the transfer; the callbacks erase
 * the message once the answer counts as complete. WaitForMessage then reads success from the
 * message being gone. The table of pending messages is shared between requests and guarded by a
 * lock. InitNetworkAPI has to run first, as a request without a service fails at once.
 */
#include "core/net/NetworkAPI.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/log/CGLog.h"
#include "core/net/CurlOption.h"
#include "core/net/TransferAddress.h"
#include "core/text/CommandRedaction.h"
#include "core/text/StringUtils.h"
#include "core/os/osa_system.h"
#include "core/os/osa_time.h"
#include "core/text/UrlText.h"

namespace {

// Event-hub posts: each attempt may take this long, and an attempt that times
// out is repeated up to this many attempts in all.
constexpr int kPostAttempts = 5;
// A stalled server cannot hold a handle longer than this.
constexpr long kHandleTimeoutSeconds = 60;
constexpr uint32_t kMessagePollMs = 50;

std::atomic<NetworkAPI*> g_service{nullptr};

// Every service ever made stays reachable here: a request started before a
// second InitNetworkAPI may still be using the old one.
std::mutex& ServicesMutex()
{
    // Allocated once and not freed, so a thread still busy while the process exits does not meet a
    // destroyed mutex. The list below is kept the same way.
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::vector<NetworkAPI*>& AllServices()
{
    static std::vector<NetworkAPI*>* services = new std::vector<NetworkAPI*>();
    return *services;
}

int IdOfUserData(void* userData)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(userData));
}

uintptr_t AddressOf(const void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ToLower(a) == ToLower(b);
}

// A Content-Length value: digits after optional blanks; false for anything else.
bool ParseLength(const std::string& value, int* length)
{
    const char* start = value.c_str();
    while (*start == ' ' || *start == '\t')
        ++start;
    // strtoll would take a sign, so the first character has to be a digit: "-5" is refused.
    if (*start < '0' || *start > '9')
        return false;
    // strtoll reports overflow through errno and does not clear it on success, so an old ERANGE
    // would be mistaken for a new one. Lengths over INT_MAX are clamped, which is enough for the
    // header callback, as it tests for 0.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(start, &end, 10);
    if (errno == ERANGE || parsed > INT_MAX)
        *length = INT_MAX;
    else
        *length = static_cast<int>(parsed);
    return true;
}

// libcurl calls this during a transfer; a nonzero result makes it abort with an error other than a
// timeout, so postEventHub does not repeat the attempt.
int ProgressCallback(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* handle = static_cast<const CurlHandle*>(clientp);
    return handle->AbortRequested() ? 1 : 0;
}

}  // namespace

// Takes one complete line out of the buffer, without its line end, and drops the blank lines after
// it: "A: 1\r\n\r\nB" returns "A: 1" and leaves "B". The result is empty both when no line feed
// has come yet and when the line itself is blank, so callers treat the two alike.
std::string PendingMessage::TakeHeaderLine()
{
    const size_t feed = headerBuffer.find('\n');
    if (feed == std::string::npos)
        return std::string();
    std::string line = headerBuffer.substr(0, feed);
    const size_t last = line.find_last_not_of("\r\n");
    line.erase(last == std::string::npos ? 0 : last + 1);
    size_t rest = feed + 1;
    while (rest < headerBuffer.size() && (headerBuffer[rest] == '\r' || headerBuffer[rest] == '\n'))
        ++rest;
    headerBuffer.erase(0, rest);
    return line;
}

NetworkAPI::NetworkAPI(const std::string& caBundlePath)
{
    {
        CCritSectLock setup(m_setupSection);
        m_serviceHandle = curl_easy_init();
        if (!m_serviceHandle)
            CGLog(CGLOG_ERROR, "NetworkAPI: Could not create a curl session. Network API operations disabled "
                               "(does not include UI or gameplay)");
        m_caBundlePath = caBundlePath;
    }
    CGLog(CGLOG_NONE, "cURL set up");
}

NetworkAPI::~NetworkAPI()
{
    m_postFailures.FlushOpen();
    if (m_serviceHandle)
        curl_easy_cleanup(static_cast<CURL*>(m_serviceHandle));
}

namespace {

// An endpoint's kind in the failure summary: its whole address, as the
// address in the line may leave its query out.
uint32_t EndpointKind(const std::string& url)
{
    const size_t hash = std::hash<std::string>{}(url);
    // Folds the upper half of a 64-bit hash into the lower one. The cast to 64 bits keeps the
    // shift defined where size_t has 32. Two addresses with the same folded value would share one
    // failure count.
    return static_cast<uint32_t>(hash ^ (static_cast<uint64_t>(hash) >> 32));
}

}  // namespace

void NetworkAPI::NotePostFailure(const std::string& url, const std::string& line)
{
    m_postFailures.LogFailure(EndpointKind(url), "failed attempts of " + MaskedAddressForLog(url), CGLOG_IMPORTANT, line,
                              m_failureClock.GetTimeMs());
}

// Uses the same kind and summary text as NotePostFailure, so timed-out attempts and final failures
// of an endpoint count together; the log level is what differs.
void NetworkAPI::NotePostRetry(const std::string& url, const std::string& line)
{
    m_postFailures.LogFailure(EndpointKind(url), "failed attempts of " + MaskedAddressForLog(url), CGLOG_WARNING, line,
                              m_failureClock.GetTimeMs());
}

long NetworkAPI::NotePostSuccess(const std::string& url)
{
    return m_postFailures.EndKind(EndpointKind(url));
}

// The counter only goes up, so a late callback for a finished message finds no entry instead of
// marking another request's message. The owner is stored as a plain pointer and not owned.
int NetworkAPI::RegisterMessage(const CurlHandle* owner)
{
    CCritSectLock lock(m_messageSection);
    const int id = m_nextMessageId++;
    PendingMessage& message = m_pending[id];
    message = PendingMessage();
    message.owner = owner;
    return id;
}

int NetworkAPI::GetMessageLength(int id)
{
    {
        // The inner scope releases the lock before the log call below; SetMessageLength and
        // CompleteMessage do the same.
        CCritSectLock lock(m_messageSection);
        auto entry = m_pending.find(id);
        if (entry != m_pending.end())
            return entry->second.expectedLength;
    }
    CGLog(CGLOG_ERROR, "Message get length: Asked for length for a message I wasn't expecting (%d)", id);
    return -1;
}

// Erasing the entry is what marks a message as done. Pass check as true where the entry should
// still be there, so that its absence is logged. The body callback passes false, since a body may
// come in several pieces and the first one already erases the entry.
void NetworkAPI::CompleteMessage(int id, bool check)
{
    bool found;
    {
        CCritSectLock lock(m_messageSection);
        found = m_pending.erase(id) != 0;
    }
    if (check && !found)
        CGLog(CGLOG_ERROR, "Message complete: Not one I was expecting (%d)", id);
}

bool NetworkAPI::IsMessagePending(int id)
{
    CCritSectLock lock(m_messageSection);
    return m_pending.count(id) != 0;
}

size_t NetworkAPI::PendingMessageCount()
{
    CCritSectLock lock(m_messageSection);
    return m_pending.size();
}

// Appends and takes a line under one lock, and hands the line back as a copy, so the caller can
// parse it after the lock is gone. False means the message is already complete and its further
// headers need no reading.
bool NetworkAPI::AppendHeaderData(int id, const char* data, size_t size, std::string* line)
{
    CCritSectLock lock(m_messageSection);
    auto entry = m_pending.find(id);
    if (entry == m_pending.end())
        return false;
    entry->second.headerBuffer.append(data, size);
    *line = entry->second.TakeHeaderLine();
    return true;
}

void NetworkAPI::NoteErrorStatus(int id, const std::string& statusLine)
{
    // A reason phrase is the server's text: a line shows its start.
    constexpr size_t kMaxStatusBytes = 120;
    CCritSectLock lock(m_messageSection);
    auto entry = m_pending.find(id);
    // The first error status is kept; later ones for the same message do not replace it.
    if (entry != m_pending.end() && entry->second.errorStatus.empty())
        entry->second.errorStatus = statusLine.substr(0, kMaxStatusBytes);
}

std::string NetworkAPI::ErrorStatus(int id)
{
    CCritSectLock lock(m_messageSection);
    auto entry = m_pending.find(id);
    return entry == m_pending.end() ? std::string() : entry->second.errorStatus;
}

bool NetworkAPI::SetMessageLength(int id, int length)
{
    {
        CCritSectLock lock(m_messageSection);
        auto entry = m_pending.find(id);
        if (entry != m_pending.end()) {
            entry->second.expectedLength = length;
            return true;
        }
    }
    CGLog(CGLOG_ERROR, "Message set length: Told length for a message I wasn't expecting (%d: %d)", id, length);
    return false;
}

void InitNetworkAPI(const std::string& caBundlePath)
{
    // Has to come before the first curl_easy_init, which the service's constructor calls. libcurl
    // counts repeated calls.
    curl_global_init(CURL_GLOBAL_ALL);
    if (g_service.load())
        CGLog(CGLOG_CRITICAL, "Critical error - initialising Network API more than once!");
    auto* service = new NetworkAPI(caBundlePath);
    {
        std::lock_guard<std::mutex> guard(ServicesMutex());
        AllServices().push_back(service);
    }
    // Published last, so a request sees either the previous service or a fully built one.
    g_service.store(service);
}

NetworkAPI* GetNetworkAPI()
{
    return g_service.load();
}

void* CurlMessageUserData(int id)
{
    // The number itself travels in the pointer, not the address of anything, so there is nothing
    // to free or to outlive the transfer. IdOfUserData reverses it; the result must not be
    // dereferenced.
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

// Gathers header data for the message and acts on a line once it is complete. libcurl expects the
// full amount back and aborts the transfer on any other number, so each path that ignores a line
// still returns the amount.
size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* userData)
{
    const size_t amount = size * count;
    CGLog(CGLOG_NONE, "Received %zu bytes header data", amount);
    NetworkAPI* service = GetNetworkAPI();
    if (!service || !data)
        return amount;
    const int id = IdOfUserData(userData);
    std::string line;
    if (!service->AppendHeaderData(id, data, amount, &line))
        return amount;
    if (line.empty())
        return amount;

    if (StartsWith(line, "HTTP/")) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
            return amount;
        const long code = std::strtol(line.c_str() + blank + 1, nullptr, 10);
        // Redirects (3xx) end here as errors too, as does a status that is not a number, which
        // strtol reads as 0. Interim answers such as 100 pass, and the final status line follows
        // later.
        if (code < 100 || code > 299) {
            // The request's failure line says it, once (an endpoint that
            // keeps answering so is counted like one that does not answer).
            service->NoteErrorStatus(id, line);
            return 0;  // libcurl aborts the transfer with an error
        }
        // These two are taken as done from the status line alone. Any other accepted status, such
        // as 200, leaves the message pending until a Content-Length of 0 or the first piece of the
        // body.
        if (code == 201 || code == 204)
            service->CompleteMessage(id, true);
        return amount;
    }

    // A folded continuation or any other line without a name is not a status
    // line, whatever it says.
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return amount;
    // Header names are case-insensitive (HTTP/2 sends them in lower case).
    if (EqualsIgnoringCase(std::string_view(line).substr(0, colon), "Content-Length")) {
        int length = 0;
        // An answer without a body does not reach the body callback, so a length of 0 has to
        // complete the message here. The length is stored first and read back, and a message that
        // is already gone stops the chain.
        if (ParseLength(line.substr(colon + 1), &length) && service->SetMessageLength(id, length) &&
            service->GetMessageLength(id) == 0)
            service->CompleteMessage(id, true);
    }
    return amount;
}

// The content is dropped; its arrival is the signal. Returning the full amount lets the transfer
// run on to its end.
size_t CurlBodyCallback(char* /*data*/, size_t size, size_t count, void* userData)
{
    const size_t amount = size * count;
    CGLog(CGLOG_NONE, "Received %zu bytes data, but don't care.", amount);
    if (NetworkAPI* service = GetNetworkAPI())
        service->CompleteMessage(IdOfUserData(userData), false);
    return amount;
}

bool IsSafeHeaderValue(std::string_view value)
{
    for (const char c : value) {
        // Plain char may be signed: without the cast, bytes from 0x80 up, as in UTF-8 text, would
        // be negative and count as control characters. Tabs are refused along with line breaks; an
        // empty value passes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

// Stops at the first option libcurl refuses and returns false. The later options are then not set,
// so the caller must not send anything with that handle.
bool ApplyCurlTlsPolicy(void* handle, const std::string& caBundlePath)
{
    CURL* curl = static_cast<CURL*>(handle);
    if (!curl)
        return false;
    // The first option checks the certificate chain, the second that the certificate names the
    // host. With no bundle path, libcurl's default certificate store applies.
    bool ok = QV_CURL_SET(curl, CURLOPT_SSL_VERIFYPEER, 1L) && QV_CURL_SET(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ok && !caBundlePath.empty())
        ok = QV_CURL_SET(curl, CURLOPT_CAINFO, caBundlePath.c_str());
    // Every service this client talks to is https: any other scheme (http
    // would send the hub signature in clear, file would read local files) is
    // refused, for the request and for any redirect it gets.
    return ok && QV_CURL_SET(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
           QV_CURL_SET(curl, CURLOPT_PROTOCOLS_STR, "https") &&
           QV_CURL_SET(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
}

CurlHandle::CurlHandle(const std::string& caBundlePath) : m_curl(curl_easy_init())
{
    CGLog(CGLOG_TRACE, "Curl created : %08" PRIXPTR, AddressOf(m_curl));
    CURL* curl = static_cast<CURL*>(m_curl);
    if (!curl)
        return;
    // NOSIGNAL keeps libcurl from using signals for timeouts, which matters with several threads.
    // The progress callback is called only while NOPROGRESS is 0. It receives this object's
    // address, so the object must stay where it is as long as the session lives.
    const bool ok = QV_CURL_SET(curl, CURLOPT_COOKIEFILE, "") && QV_CURL_SET(curl, CURLOPT_NOSIGNAL, 1L) &&
                    ApplyCurlTlsPolicy(curl, caBundlePath) &&
                    QV_CURL_SET(curl, CURLOPT_CONNECTTIMEOUT, kHandleTimeoutSeconds) &&
                    QV_CURL_SET(curl, CURLOPT_TIMEOUT, kHandleTimeoutSeconds) &&
                    QV_CURL_SET(curl, CURLOPT_NOPROGRESS, 0L) &&
                    QV_CURL_SET(curl, CURLOPT_XFERINFOFUNCTION, &ProgressCallback) &&
                    QV_CURL_SET(curl, CURLOPT_XFERINFODATA, this);
    if (!ok) {
        // Without its verification or its limits the handle is not used at all.
        CGLog(CGLOG_ERROR, "CurlHandle: an option was refused; this handle sends nothing");
        curl_easy_cleanup(curl);
        m_curl = nullptr;
    }
}

CurlHandle::~CurlHandle()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
    CGLog(CGLOG_TRACE, "Curl destroyed: %08" PRIXPTR, AddressOf(m_curl));
}

// Gives up the session for good: later requests on this handle fail with "no curl session", and
// the destructor finds nothing left to clean up.
void CurlHandle::Disable()
{
    curl_easy_cleanup(static_cast<CURL*>(m_curl));
    m_curl = nullptr;
}

// Blocks for the whole transfer, then waits up to waitMs for the message to be marked complete.
// True therefore needs both a transfer without error and an answer the callbacks accepted.
bool CurlHandle::GetURL(const TransferAddress& address, int waitMs)
{
    const std::string& url = address.Text();
    NetworkAPI* service = GetNetworkAPI();
    CURL* curl = static_cast<CURL*>(m_curl);
    if (!service || !curl) {
        CGLog(CGLOG_ERROR, "GetURL() could not retrieve document with error %s from url: %s",
              service ? "no curl session" : "no network service", MaskedAddressForLog(url).c_str());
        return false;
    }
    // Registered before the options are set, because the number goes into the callbacks' user
    // data. Each exit from here on has to leave the message completed, or its entry would stay in
    // the table.
    const int id = service->RegisterMessage(this);
    // A refused option would leave the previous request's URL or callbacks in place.
    const bool set = address.ApplyTo(curl) && QV_CURL_SET(curl, CURLOPT_HTTPGET, 1L) &&
                     QV_CURL_SET(curl, CURLOPT_HEADERFUNCTION, &CurlHeaderCallback) &&
                     QV_CURL_SET(curl, CURLOPT_HEADERDATA, CurlMessageUserData(id)) &&
                     QV_CURL_SET(curl, CURLOPT_WRITEFUNCTION, &CurlBodyCallback) &&
                     QV_CURL_SET(curl, CURLOPT_WRITEDATA, CurlMessageUserData(id));
    if (!set) {
        CGLog(CGLOG_ERROR, "GetURL() could not retrieve document with error %s from url: %s",
              "an option was refused", MaskedAddressForLog(url).c_str());
        service->CompleteMessage(id, true);
        return false;
    }

    // The callbacks run on this thread inside the call. When the header callback rejects a status,
    // libcurl reports just a write error, so the stored status line is preferred in the log below.
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        const std::string status = service->ErrorStatus(id);
        CGLog(CGLOG_ERROR, "GetURL() could not retrieve document with error %s from url: %s",
              status.empty() ? curl_easy_strerror(result) : ("the server answered " + status).c_str(),
              MaskedAddressForLog(url).c_str());
        service->CompleteMessage(id, true);
        return false;
    }
    if (!WaitForMessage(id, waitMs))
        return true;
    CGLog(CGLOG_IMPORTANT, "curl_easy_perform() timeout %s : Not a promising sign.", MaskedAddressForLog(url).c_str());
    // The transfer is over: no answer can mark the message any more.
    service->CompleteMessage(id, false);
    return false;
}

// Posts the body and returns true only when the answer completed the message. A timed-out attempt
// is repeated at once with the same message number, headers and body; any other error ends the
// request.
bool CurlHandle::postEventHub(const TransferAddress& address, const std::string& signature,
                              const std::string& contentTypeHeader, const std::string& body, int waitMs)
{
    const std::string& url = address.Text();
    NetworkAPI* service = GetNetworkAPI();
    CURL* curl = static_cast<CURL*>(m_curl);
    if (!service || !curl) {
        CGLog(CGLOG_IMPORTANT, "curl_easy_perform() failed postEventHub : %s. url: %s",
              service ? "no curl session" : "no network service", MaskedAddressForLog(url).c_str());
        return false;
    }
    // The signature and the content type come from the front end: a line
    // break in either would end the header and let the text add its own
    // headers (or a body) to the request.
    if (!IsSafeHeaderValue(signature) || !IsSafeHeaderValue(contentTypeHeader)) {
        CGLog(CGLOG_ERROR, "postEventHub: a header value holds a control character; not sent. url: %s",
              MaskedAddressForLog(url).c_str());
        return false;
    }
    const int id = service->RegisterMessage(this);

    // libcurl writes the Host header from the url itself.
    curl_slist* headers = curl_slist_append(nullptr, contentTypeHeader.c_str());
    // libcurl copies each string into the list, so the temporary may go at the end of the line.
    // The list itself is not copied by the handle and has to live through all the attempts.
    headers = curl_slist_append(headers, ("Authorization: " + signature).c_str());
    // The header list is freed below: a handle that cannot let go of it is
    // given up rather than left pointing at freed memory.
    auto releaseHeaders = [&] {
        if (!QV_CURL_SET(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr)))
            Disable();
        curl_slist_free_all(headers);
    };
    // The size comes before COPYPOSTFIELDS, which then copies exactly that many bytes, even past a
    // zero byte. The copy belongs to the handle, so repeated attempts send it again. TIMEOUT_MS
    // replaces the constructor's limit on the whole transfer with the service's limit for one
    // attempt.
    const bool set = address.ApplyTo(curl) && QV_CURL_SET(curl, CURLOPT_POST, 1L) &&
                     QV_CURL_SET(curl, CURLOPT_HTTPHEADER, headers) &&
                     QV_CURL_SET(curl, CURLOPT_TIMEOUT_MS, service->PostAttemptTimeoutMs()) &&
                     QV_CURL_SET(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) &&
                     QV_CURL_SET(curl, CURLOPT_COPYPOSTFIELDS, body.c_str()) &&
                     QV_CURL_SET(curl, CURLOPT_HEADERFUNCTION, &CurlHeaderCallback) &&
                     QV_CURL_SET(curl, CURLOPT_HEADERDATA, CurlMessageUserData(id)) &&
                     QV_CURL_SET(curl, CURLOPT_WRITEFUNCTION, &CurlBodyCallback) &&
                     QV_CURL_SET(curl, CURLOPT_WRITEDATA, CurlMessageUserData(id));
    if (!set || !headers) {
        CGLog(CGLOG_IMPORTANT, "curl_easy_perform() failed postEventHub : %s. url: %s",
              headers ? "an option was refused" : "out of memory", MaskedAddressForLog(url).c_str());
        service->CompleteMessage(id, true);
        releaseHeaders();
        return false;
    }

    CURLcode result = CURLE_OK;
    // Left by a return after a completed transfer or by the break below. If all five attempts time
    // out, four are noted as retries, "(2 of 5)" to "(5 of 5)", and the last one as the failure
    // after the loop.
    for (int attempt = 1;; ++attempt) {
        result = curl_easy_perform(curl);
        if (result == CURLE_OK) {
            const bool pending = WaitForMessage(id, waitMs);
            releaseHeaders();
            if (!pending) {
                // Ends the endpoint's run of failures. A count of 0 still logs the recovery; a
                // negative one logs nothing.
                if (const long unsaid = service->NotePostSuccess(url); unsaid >= 0)
                    CGLog(CGLOG_IMPORTANT,
                          "postEventHub: the endpoint answers again after %ld more failed attempts (not logged)",
                          unsaid);
                return true;
            }
            // The server took the request but never said it kept it: the
            // caller keeps what it sent and sends it again.
            CGLog(CGLOG_IMPORTANT, "curl_easy_perform() timeout %s : Might have worked, might not. Will send again.",
                  MaskedAddressForLog(url).c_str());
            service->CompleteMessage(id, false);
            return false;
        }
        if (result != CURLE_OPERATION_TIMEDOUT || attempt >= kPostAttempts)
            break;
        // The text belongs to the handle and may be overwritten by its next transfer, so it is
        // copied into the line before the next attempt. A line longer than the buffer is cut
        // short.
        char* primaryIp = nullptr;
        const bool haveIp = curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &primaryIp) == CURLE_OK && primaryIp;
        char line[512];
        std::snprintf(line, sizeof line, "curl_easy_perform() timed out for %s / %s , retrying (%d of %d)",
                      haveIp ? primaryIp : "(PRIMARY_IP failed)", MaskedAddressForLog(url).c_str(), attempt + 1, kPostAttempts);
        service->NotePostRetry(url, line);
    }
    // Read before CompleteMessage, which erases the entry that holds it. Empty means no error
    // status came, and libcurl's own error text is used.
    const std::string status = service->ErrorStatus(id);
    service->NotePostFailure(url, std::string("curl_easy_perform() failed postEventHub : ") +
                                      (status.empty() ? curl_easy_strerror(result) : "the endpoint answered " + status) +
                                      ". url: " + MaskedAddressForLog(url));
    service->CompleteMessage(id, true);
    releaseHeaders();
    return false;
}

// Returns true when the message is still pending, which callers treat as failure. A waitMs of -1
// waits without limit; 0 and other negative values look without sleeping. The deadline is checked
// between sleeps of 50 ms, so a wait of 120 ms ends after about 150.
bool CurlHandle::WaitForMessage(int id, int waitMs)
{
    NetworkAPI* service = GetNetworkAPI();
    if (!service)
        return false;
    const bool limited = waitMs != -1;
    const uint64_t deadline = osa_get_monotonic_ms() + static_cast<uint64_t>(waitMs < 0 ? 0 : waitMs);
    while (service->IsMessagePending(id)) {
        if (limited && osa_get_monotonic_ms() >= deadline)
            break;
        osa_sleep(kMessagePollMs);
    }
    // Asked once more, so a message completed just as the time ran out still counts as done.
    return service->IsMessagePending(id);
}
