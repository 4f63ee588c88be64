// The RTP media path as it runs in a session: datagrams from the network
// reach the client's RTP and RTCP ports over loopback, the RTP thread checks
// them and queues media to the engine thread (AddAVPacket), and the engine
// thread handles the queued commands. Each input waits until both threads
// have taken everything it sent, so a replayed input takes the same path.
//
// Input: datagrams, each a mode byte, a length (u16, little-endian) and the
// bytes. Mode bit 0: to the RTCP port instead of the RTP port; bit 1: the
// bytes are an engine packet the target wraps in an RTP header (bit 2 its
// marker); bit 3: a CGNetHeader of the type in bits 4-7 (video when 0) and
// the bytes' length is put in front, which reaches the media handlers more
// often.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/os/CEvent.h"
#include "session/net/CCGConnection.h"
#include "session/client/CCGEngineClient.h"
#include "session/engine/CCGEngineCmd.h"
#include "session/net/CGNetHeader.h"
#include "session/client/CRTPClientSession.h"
#include "RtpStandInServer.h"
#include "session/rtp/RTPPacket.h"
#include "tools/streamserver/StreamServer.h"

namespace {

// Loopback addresses of this target's own, so its probes and keep-alives
// never reach a test server or the other RTP target running at the same time.
constexpr uint32_t kServerIp = 0x7F00000Bu;  // 127.0.0.11
constexpr const char* kServerText = "127.0.0.11";
constexpr uint32_t kStrangerIp = 0x7F00000Cu;
// Bounds the work and the socket buffers one input can ask for.
constexpr size_t kMaxDatagrams = 64;
constexpr size_t kMaxDatagramBytes = 3000;
// A loopback datagram is taken within a poll (1 ms); this only bounds a
// stalled run.
constexpr uint32_t kDrainWaitMs = 5000;

sockaddr_in Loopback(uint32_t ip, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    return to;
}

void SendTo(int socket, uint32_t ip, uint16_t port, const uint8_t* data, size_t length)
{
    const sockaddr_in to = Loopback(ip, port);
    ::sendto(socket, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

// One client for the whole run with its engine and RTP threads running and
// its RTP session open towards a stand-in server's port pair.
struct Harness {
    Harness()
    {
        standIn.Open(client, kServerIp, kServerText);
        port = standIn.port;
        uint16_t ignored = 0;
        stranger = streamserver::BindUdpSocket(kStrangerIp, 0, &ignored);
        if (port == 0 || stranger < 0 || !client.Init("")) {
            port = 0;
            return;
        }
        // The target waits for its own datagrams; the probes' echoes and
        // keep-alives are not part of any input.
        client.SetCommandQueueHighWater(1u << 20);
    }

    ~Harness()
    {
        client.StopThreads();
        for (int s : {standIn.sockets[0], standIn.sockets[1], stranger})
            if (s >= 0)
                ::close(s);
    }

    // Until the RTP thread has taken everything sent so far: datagrams on one
    // socket are read in order, so once a stranger's datagram on each port
    // has been refused, all before it were handled.
    void WaitForRTPThread()
    {
        const uint8_t mark[12] = {0x80, 127};
        const uint64_t target = client.RTPClientSession().GetNotAcceptedCount() + 2;
        SendTo(stranger, 0x7F000001u, port, mark, sizeof(mark));
        SendTo(stranger, 0x7F000001u, static_cast<uint16_t>(port + 1), mark, sizeof(mark));
        for (uint32_t waited = 0; waited < kDrainWaitMs; ++waited) {
            if (client.RTPClientSession().GetNotAcceptedCount() >= target)
                return;
            ::usleep(1000);
        }
    }

    // Until the engine thread has handled every command queued so far.
    void WaitForEngineThread()
    {
        CEvent done;
        auto command = std::make_unique<CCGEngineCmd>();
        command->id = CMD_NULL;
        command->event = &done;
        client.PostCommand(std::move(command));
        done.Wait(kDrainWaitMs);
    }

    CCGEngineClient client;
    fuzz_support::RtpStandInServer standIn;
    uint16_t port = 0;
    int stranger = -1;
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
    if (h.port == 0) {
        // A target that cannot set up would pass while testing nothing.
        std::fprintf(stderr, "rtp_media: the client's RTP session or threads did not start\n");
        std::abort();
    }
    size_t at = 0;
    std::vector<uint8_t> body;
    std::vector<uint8_t> datagram;
    for (size_t count = 0; at < size && count < kMaxDatagrams; ++count) {
        const uint8_t mode = data[at++];
        size_t length = 0;
        if (at < size)
            length = data[at++];
        if (at < size)
            length |= static_cast<size_t>(data[at++]) << 8;
        length = std::min({length, size - at, kMaxDatagramBytes});
        body.assign(data + at, data + at + length);
        at += length;
        if (mode & 8) {
            CGNetHeader header{};
            header.type = static_cast<uint8_t>(mode >> 4 == 0 ? CG_PACKET_VIDEO : mode >> 4);
            header.length = static_cast<uint16_t>(body.size());
            std::vector<uint8_t> framed(kCGNetHeaderSize);
            std::memcpy(framed.data(), &header, kCGNetHeaderSize);
            body.insert(body.begin(), framed.begin(), framed.end());
        }
        if (mode & 2) {
            datagram.resize(rtp::kRTPHeaderSize + body.size());
            const size_t built = rtp::RTPPacket::Build(datagram.data(), datagram.size(), kRTPEnginePayloadType,
                                                       (mode & 4) != 0, static_cast<uint16_t>(count), 90000,
                                                       0x5EED5EED, body.data(), body.size());
            datagram.resize(built);
        } else {
            datagram = body;
        }
        const bool rtcp = (mode & 1) != 0;
        SendTo(h.standIn.sockets[rtcp ? 1 : 0], 0x7F000001u, static_cast<uint16_t>(h.port + (rtcp ? 1 : 0)),
               datagram.data(), datagram.size());
    }
    h.WaitForRTPThread();
    h.WaitForEngineThread();
    return 0;
}
