// Datagrams reaching the client's RTP port are outside input: the RTP
// layer's header reader, the accept list, the session's checks of each
// payload as an engine packet, and the engine client's handlers the packets
// are handed to must take any bytes.
//
// Input: byte 0 picks the sender (bits 0-1: the server, the server's other
// port, another address) and whether the rest is a whole datagram (bit 2
// clear) or an RTP payload the target wraps in a valid header (bit 2 set),
// which reaches the engine packet checks more often.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "session/net/CCGConnection.h"
#include "session/client/CCGEngineClient.h"
#include "session/client/CRTPClientSession.h"
#include "RtpStandInServer.h"
#include "session/rtp/RTPPacket.h"

namespace {

// A loopback address of its own for the stand-in server, so the probes and
// keep-alives never reach a test server running at the same time.
constexpr uint32_t kServerIp = 0x7F000009u;  // 127.0.0.9
constexpr const char* kServerText = "127.0.0.9";
constexpr uint32_t kOtherIp = 0x7F00000Au;

// One client for the whole run, its RTP session open towards a stand-in
// server's free port pair, receiving on the calling thread (no RTP thread).
struct Harness {
    Harness()
    {
        standIn.Open(client, kServerIp, kServerText);
        port = standIn.port;
    }

    CCGEngineClient client;
    fuzz_support::RtpStandInServer standIn;
    uint16_t port = 0;
};

Harness& TheHarness()
{
    static Harness harness;
    return harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness& h = TheHarness();
    if (size < 1 || h.port == 0)
        return 0;
    const uint8_t mode = data[0];
    uint32_t fromIp = kServerIp;
    uint16_t fromPort = h.port;
    switch (mode & 3) {
    case 1: fromPort = static_cast<uint16_t>(h.port + 1); break;
    case 2: fromIp = kOtherIp; break;
    default: break;
    }
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    if (mode & 4) {
        std::vector<uint8_t> datagram(rtp::kRTPHeaderSize + length);
        const size_t built = rtp::RTPPacket::Build(datagram.data(), datagram.size(), 127, (mode & 8) != 0, 1, 90000,
                                                   0x5EED5EED, body, length);
        h.client.RTPClientSession().InjectDatagram(datagram.data(), built, fromIp, fromPort);
    } else {
        h.client.RTPClientSession().InjectDatagram(body, length, fromIp, fromPort);
    }
    return 0;
}
