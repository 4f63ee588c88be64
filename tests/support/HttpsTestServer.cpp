/*
 * Runs a Python HTTPS server as a child process and talks to it through files in a temporary
 * folder. Start obtains the certificates shared by the whole process, writes the script file,
 * forks the server and polls until a ready file gives the port. After that SetScript replaces the
 * script file, while Requests and WaitForRequests read what the server has recorded. Stop ends the
 * child, and the destructor calls it before deleting the folder. Helpers report failure through
 * return values and error strings, which Start passes on in m_error.
 */
#include "support/HttpsTestServer.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/net/NetworkAPI.h"
#include "core/text/StringUtils.h"
#include "core/text/json11.h"
#include "support/WaitUntil.h"

#ifndef QV_SOURCE_DIR
#error "QV_SOURCE_DIR must name the source tree"
#endif

namespace {

// The pattern must end in XXXXXX: mkdtemp overwrites those characters in the string's own buffer,
// so path holds the real name afterwards. An empty result means failure, and callers check for it
// before building file names.
std::string MakeTempFolder(const char* pattern)
{
    std::string path = std::filesystem::temp_directory_path() / pattern;
    if (!mkdtemp(path.data()))
        return std::string();
    return path;
}

bool ReadFile(const std::string& path, std::string* text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    content << file.rdbuf();
    *text = content.str();
    return true;
}

// Written beside and renamed, so the server never reads half a script.
bool WriteFileAtomically(const std::string& path, const std::string& text)
{
    // Kept in the same folder as the target, since rename replaces a file in one step only within
    // one filesystem.
    const std::string temp = path + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (!file)
            return false;
        // The inner block closes the stream, and so flushes it, before the rename makes the text
        // visible.
        file << text;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

// Runs one openssl command within the helpers' bound, its output kept in
// the folder's log.
bool RunOpenssl(const std::string& folder, const std::string& arguments, std::string* error)
{
    // The log's relative name is opened after the cd, so it lands in the folder where the failure
    // path below reads it. Appending keeps the output of earlier commands too.
    const std::string command =
        "cd " + Quoted(folder) + " && " + BoundedHelper("openssl " + arguments) + " >>openssl.log 2>&1";
    const int status = std::system(command.c_str());
    if (status == 0)
        return true;
    std::string log;
    ReadFile(folder + "/openssl.log", &log);
    *error = "openssl " + arguments +
             (HelperRanOut(status) ? " did not end" + Within(kHelperProgramMs) : std::string(" failed")) + ":\n" + log;
    return false;
}

// Debian's interpreter when there is one: a version manager's shim on PATH
// (pyenv) runs several shell scripts per start, seconds on a loaded machine.
std::string Python()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

bool MakeCa(const std::string& folder, const std::string& name, std::string* error)
{
    return RunOpenssl(folder,
                      "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                      " -keyout " + name + ".key -out " + name + ".pem -subj '/CN=Quorvella Test " + name + "'"
                      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
                      error);
}

// Lives as a static in TestCertificates::Get, so the commands run on the first call and the folder
// goes at normal process exit. ok is set last: when it is true, all four paths are filled in;
// otherwise error tells which step failed.
struct CertificateFolder {
    TestCertificates certificates;
    std::string folder;

    CertificateFolder()
    {
        folder = MakeTempFolder("qv-test-ca-XXXXXX");
        if (folder.empty()) {
            certificates.error = "cannot create a temporary folder";
            return;
        }
        std::string& error = certificates.error;
        {
            std::ofstream extensions(folder + "/server.ext");
            extensions << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                          "basicConstraints=CA:FALSE\n"
                          "extendedKeyUsage=serverAuth\n";
        }
        // Order matters: signing needs both ca's key and the server's request. The first failure
        // ends the chain, so error keeps that step's message.
        if (!MakeCa(folder, "ca", &error) || !MakeCa(folder, "otherca", &error) ||
            !RunOpenssl(folder,
                        "req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                        " -keyout server.key -out server.csr -subj /CN=localhost",
                        &error) ||
            !RunOpenssl(folder,
                        "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                        " -out server.pem -extfile server.ext",
                        &error))
            return;
        certificates.caBundle = folder + "/ca.pem";
        certificates.otherCaBundle = folder + "/otherca.pem";
        certificates.serverCertificate = folder + "/server.pem";
        certificates.serverKey = folder + "/server.key";
        certificates.ok = true;
    }

    ~CertificateFolder()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

// A header sent twice gives two values, and one that is absent gives an empty list.
std::vector<std::string> RecordedRequest::HeaderValues(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (ToLower(key) == ToLower(name))
            values.push_back(value);
    }
    return values;
}

const TestCertificates& TestCertificates::Get()
{
    static CertificateFolder folder;
    return folder.certificates;
}

HttpsTestServer::HttpsTestServer() = default;

HttpsTestServer::~HttpsTestServer()
{
    // The server must be gone first, or it could still write into the folder while it is being
    // removed.
    Stop();
    std::error_code ignored;
    if (!m_folder.empty())
        std::filesystem::remove_all(m_folder, ignored);
}

bool HttpsTestServer::Start(const std::string& responses, const std::string& defaultResponse)
{
    const TestCertificates& certificates = TestCertificates::Get();
    if (!certificates.ok) {
        m_error = certificates.error;
        return false;
    }
    m_folder = MakeTempFolder("qv-https-XXXXXX");
    if (m_folder.empty()) {
        m_error = "cannot create a temporary folder";
        return false;
    }
    m_scriptPath = m_folder + "/script.json";
    m_recordPath = m_folder + "/requests.json";
    const std::string readyPath = m_folder + "/ready.txt";
    // Written before the fork, so the script is there when the server starts.
    SetScript(responses, defaultResponse);

    const std::string program = std::string(QV_SOURCE_DIR) + "/tools/httpsserver/httpsserver.py";
    std::vector<std::string> arguments = {Python(),   program,        "--cert",     certificates.serverCertificate,
                                          "--key",    certificates.serverKey,     "--script", m_scriptPath,
                                          "--record", m_recordPath,   "--ready",    readyPath};
    // Pointers into arguments, which must stay unchanged until the exec. Building the list before
    // the fork leaves the child no memory to allocate, which matters if another thread held the
    // allocator's lock.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // The server goes with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come; a changed parent id
        // reveals that.
        if (getppid() != parent)
            _exit(1);
        execvp(argv[0], argv.data());
        // Reached only when the exec fails. _exit skips static destructors, one of which would
        // delete the certificate folder the parent still uses.
        _exit(127);
    }
    if (m_pid < 0) {
        m_error = "fork failed";
        return false;
    }

    std::string portText;
    const bool ready = WaitUntil(
        [&] {
            int status = 0;
            // An early exit ends the wait at once instead of using up the bound. The child is
            // reaped here, so m_pid is cleared to keep Stop from signalling a reused id.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            return ReadFile(readyPath, &portText) && !portText.empty();
        },
        kTestServerMs);
    if (!ready || m_pid < 0) {
        m_error = m_pid < 0 ? "the server exited at start" : "the server did not say its port" + Within(kTestServerMs);
        Stop();
        return false;
    }
    m_port = std::atoi(portText.c_str());
    return m_port > 0;
}

void HttpsTestServer::SetScript(const std::string& responses, const std::string& defaultResponse)
{
    // Start writes version 1 and the next call version 2, so a new script differs from the last
    // even with equal responses. Both arguments are pasted in as JSON and must be valid JSON
    // themselves.
    ++m_scriptVersion;
    WriteFileAtomically(m_scriptPath, "{\"version\": " + std::to_string(m_scriptVersion) +
                                          ", \"responses\": " + responses + ", \"default\": " + defaultResponse +
                                          "}");
}

void HttpsTestServer::Stop()
{
    // Covers a server never started, already reaped or stopped before. kill with -1 would signal
    // every process this user may signal.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // Reaps the child, with SIGKILL if it outlasts the bound.
    WaitForExitWithin(m_pid, kProcessExitMs, &status);
    m_pid = -1;
}

std::string HttpsTestServer::Url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<RecordedRequest> HttpsTestServer::Requests() const
{
    std::vector<RecordedRequest> requests;
    std::string text;
    // No record file yet counts as no requests. Text that does not parse also gives an empty list,
    // as json11 then returns a null value without array items.
    if (!ReadFile(m_recordPath, &text))
        return requests;
    std::string error;
    const json11::Json record = json11::Json::parse(text, error);
    for (const json11::Json& entry : record.array_items()) {
        RecordedRequest request;
        request.method = entry["method"].string_value();
        request.path = entry["path"].string_value();
        request.body = entry["body"].string_value();
        for (const json11::Json& header : entry["headers"].array_items())
            request.headers.emplace_back(header[0].string_value(), header[1].string_value());
        requests.push_back(std::move(request));
    }
    return requests;
}

::testing::AssertionResult HttpsTestServer::WaitForRequests(size_t count, uint32_t timeoutMs) const
{
    // Polls the server's request count, not the record: parsing every body
    // again each time took seconds per wait for large posts.
    const auto received = [&] {
        std::string text;
        return ReadFile(m_recordPath + ".count", &text) ? static_cast<size_t>(std::atoll(text.c_str())) : 0;
    };
    if (WaitUntil([&] { return received() >= count; }, timeoutMs, 10))
        return ::testing::AssertionSuccess();
    // Reads the count afresh, so the number may include a request that came after the last poll.
    return ::testing::AssertionFailure() << "the HTTPS test server recorded " << received() << " of " << count
                                         << " requests" << Within(timeoutMs);
}

void UseTestNetworkService()
{
    static std::once_flag once;
    // Later calls do nothing; the first may also generate the certificates.
    std::call_once(once, [] { InitNetworkAPI(TestCertificates::Get().caBundle); });
}

int UnusedLoopbackPort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 from the zeroed struct lets the kernel pick a free port, which getsockname then reads
    // back. The socket never listens, so connections are refused. A failed call gives 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(socket);
    return port;
}
