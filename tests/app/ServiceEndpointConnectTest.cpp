// An endpoint the page names is connected only at the host the check read.
// Each row is checked (ParseServiceEndpoint) and then really posted through
// the client's transfer code to a loopback HTTPS proxy, which records where
// libcurl asked to be connected ("CONNECT host:port"): the reader column is
// what libcurl really did with the text, not what a parser of ours says.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/SceneConfig.h"
#include "core/net/NetworkAPI.h"
#include "core/net/TransferAddress.h"
#include "core/text/StringUtils.h"
#include "support/HttpsTestServer.h"
#include "support/ScopedEnvironment.h"

namespace {

// A loopback HTTP proxy that answers every tunnel request with 403 and keeps
// the authority each one named, in order.
class ConnectRecorder {
public:
    ConnectRecorder()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_socket, 8) != 0 || getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ConnectRecorder() { Stop(); }

    void Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            close(m_socket);
        m_socket = -1;
    }

    int Port() const { return m_port; }

    // The authorities named since the last call.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::exchange(m_targets, {});
    }

private:
    void Serve()
    {
        while (!m_stop.load()) {
            pollfd listening{m_socket, POLLIN, 0};
            if (poll(&listening, 1, 50) <= 0)
                continue;
            const int client = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string request;
            char buffer[1024];
            // The request head only, and never more than a few KiB of it.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
                pollfd readable{client, POLLIN, 0};
                if (poll(&readable, 1, 5000) <= 0)
                    break;
                const ssize_t got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            const std::string line = request.substr(0, request.find("\r\n"));
            if (line.rfind("CONNECT ", 0) == 0) {
                const size_t end = line.find(' ', 8);
                std::lock_guard<std::mutex> guard(m_mutex);
                m_targets.push_back(line.substr(8, end == std::string::npos ? std::string::npos : end - 8));
            }
            static const char kRefused[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
            (void)send(client, kRefused, sizeof kRefused - 1, MSG_NOSIGNAL);
            close(client);
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_targets;
};

// The host of "host:port" as libcurl wrote it in its tunnel request.
std::string HostOfAuthority(const std::string& authority)
{
    return ToLower(authority.substr(0, authority.rfind(':')));
}

// Where libcurl connects for this text when the client's transfer code posts
// to it: the hosts the proxy was asked for (none when libcurl refused the text).
std::vector<std::string> HostsConnectedFor(const TransferAddress& address, ConnectRecorder& proxy)
{
    CurlHandle handle("");
    (void)handle.postEventHub(address, "SharedAccessSignature sig", "Content-Type: application/json", "[]", 100);
    std::vector<std::string> hosts;
    for (const std::string& target : proxy.Take())
        hosts.push_back(HostOfAuthority(target));
    return hosts;
}

constexpr const char* kRefusedByLibcurl = nullptr;
constexpr const char* kNoConnection = "";   // parsed, but no transfer made

struct Row {
    const char* url;
    // libcurl's reading: the host it connects to, as the proxy saw it.
    const char* curlHost;
    bool accepted;   // ParseServiceEndpoint with the shipped service domains
};

// The dangerous rows first: each names a service host to one reader and
// another host to libcurl.
const Row kRows[] = {
    {"https://a.quorvella.com\\@evil.example/", "evil.example", false},
    {"https://a.quorvella.com\\:pw@evil.example/", "evil.example", false},
    {"https://a.quorvella.com:443\\@evil.example/", "evil.example", false},
    {"https://a.quorvella.com%5c@evil.example/", "evil.example", false},
    {"https://evil.example\\@a.quorvella.com/", "a.quorvella.com", false},
    {"https://a.quorvella.com@evil.example/", "evil.example", false},
    {"https://evil.example@a.quorvella.com/", "a.quorvella.com", false},
    {"https://:@a.quorvella.com/", "a.quorvella.com", false},
    {"https://a.quorvella.com;@evil.example/", "evil.example", false},
    {"https://evil.example#@a.quorvella.com/", "evil.example", false},
    {"https://evil.example?@a.quorvella.com/", "evil.example", false},
    {"https://evil.example/\\@a.quorvella.com/", "evil.example", false},
    {"https://evil.example\\.quorvella.com/", kRefusedByLibcurl, false},
    {"https://a.quorvella.com%2eevil.example/", "a.quorvella.com.evil.example", false},
    {"https://a.quorvella.com./", "a.quorvella.com.", false},
    {"https://a.quorvella.com:0x1bb/", kRefusedByLibcurl, false},
    {"https:a.quorvella.com/", kRefusedByLibcurl, false},
    {"https:\\\\a.quorvella.com/", kRefusedByLibcurl, false},
    // Only https leaves the client.
    {"http://a.quorvella.com/", kNoConnection, false},
    // Accepted: the host the check named is the host connected to.
    {"https://a.quorvella.com/", "a.quorvella.com", true},
    {"HTTPS://A.Quorvella.COM:443/hub/messages?timeout=60", "a.quorvella.com", true},
    {"https://quorvella.servicebus.windows.net/logs/messages", "quorvella.servicebus.windows.net", true},
    {"https://a.quorvella.com/x\\@evil.example/", "a.quorvella.com", true},
    {"https://a.quorvella.com/?next=https://evil.example/", "a.quorvella.com", true},
};

}  // namespace

TEST(ServiceEndpointConnect, AnAcceptedEndpointIsConnectedOnlyAtTheCheckedHost)
{
    UseTestNetworkService();
    SetServiceDomains(DefaultServiceDomains());
    ConnectRecorder proxy;
    ASSERT_NE(proxy.Port(), 0) << "the loopback proxy could not listen";
    ScopedEnvironment environment;
    const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxy.Port());
    environment.Set("https_proxy", proxyAddress);
    environment.Set("HTTPS_PROXY", proxyAddress);
    environment.Set("all_proxy", std::nullopt);
    environment.Set("ALL_PROXY", std::nullopt);
    environment.Set("no_proxy", std::nullopt);
    environment.Set("NO_PROXY", std::nullopt);

    for (const Row& row : kRows) {
        SCOPED_TRACE(row.url);
        // The reader: what libcurl does with the text as written.
        const std::optional<TransferAddress> asWritten = TransferAddress::Parse(row.url);
        if (row.curlHost == kRefusedByLibcurl) {
            EXPECT_FALSE(asWritten.has_value());
        } else {
            ASSERT_TRUE(asWritten.has_value());
            const std::vector<std::string> expected =
                *row.curlHost ? std::vector<std::string>{row.curlHost} : std::vector<std::string>{};
            EXPECT_EQ(HostsConnectedFor(*asWritten, proxy), expected);
        }
        // The check, and the post of what the check handed on.
        const std::optional<TransferAddress> endpoint = ParseServiceEndpoint(row.url);
        EXPECT_EQ(endpoint.has_value(), row.accepted);
        if (endpoint) {
            EXPECT_EQ(HostsConnectedFor(*endpoint, proxy), std::vector<std::string>{ToLower(endpoint->Host())});
        }
    }
    SetServiceDomains(DefaultServiceDomains());
}
