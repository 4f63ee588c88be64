#pragma once
// A real HTTPS server for the network tests: tools/httpsserver/httpsserver.py,
// started as a child process on a free loopback port with a certificate signed
// by a test CA. The CA and the server certificate are generated once per test
// process with the openssl command line; clients are given the CA bundle.
//
//   HttpsTestServer server;
//   ASSERT_TRUE(server.Start(R"([{"status": 404}])")) << server.Error();
//   ... post to server.Url("/hub") ...
//   ASSERT_TRUE(server.WaitForRequests(1));
//   EXPECT_EQ(server.Requests()[0].body, "...");
//
// The script is a JSON list of responses answered in order, then the default
// response (see the server's own description for the fields). The server
// records every request before it answers, so a request the client has had an
// answer to is always in Requests().
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ProcessWaits.h"

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // Values of every header of that name (case-insensitive), in order.
    std::vector<std::string> HeaderValues(const std::string& name) const;
};

// Generated once per process in a temporary folder removed at exit.
struct TestCertificates {
    bool ok = false;
    std::string error;
    std::string caBundle;       // the CA that signed the server certificate
    std::string otherCaBundle;  // a CA that signed nothing the server uses
    std::string serverCertificate;
    std::string serverKey;

    static const TestCertificates& Get();
};

class HttpsTestServer {
public:
    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    static constexpr const char* kCreated = R"({"status": 201})";

    // False (see Error) when the server could not be started within its bound.
    bool Start(const std::string& responses = "[]", const std::string& defaultResponse = kCreated);
    // Replaces the script of the running server; its list starts again.
    void SetScript(const std::string& responses, const std::string& defaultResponse = kCreated);

    int Port() const { return m_port; }
    // "https://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path = "/") const;
    const std::string& CaBundle() const { return TestCertificates::Get().caBundle; }
    const std::string& Error() const { return m_error; }

    std::vector<RecordedRequest> Requests() const;
    // Bounded wait until at least count requests were recorded; a failure
    // says how many came within the bound.
    ::testing::AssertionResult WaitForRequests(size_t count, uint32_t timeoutMs = kTestServerMs) const;

private:
    void Stop();

    std::string m_folder;
    std::string m_scriptPath;
    std::string m_recordPath;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_scriptVersion = 0;
    std::string m_error;
};

// Makes the process's network service verify against the test CA (once per
// process), as the client's start-up does with its own bundle.
void UseTestNetworkService();
// A loopback port that nothing listens on (it was free a moment ago).
int UnusedLoopbackPort();
