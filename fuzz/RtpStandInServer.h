#pragma once
// Shared by the RTP fuzz targets: a client's RTP session opened towards a
// stand-in server that only holds a free port pair on its own loopback
// address (nothing reads those sockets).
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "session/net/CCGConnection.h"
#include "session/client/CCGEngineClient.h"
#include "session/client/CRTPClientSession.h"
#include "tools/streamserver/StreamServer.h"

namespace fuzz_support {

struct RtpStandInServer {
    CConnectionInfo* record = nullptr;
    uint16_t port = 0;                // 0 when no pair could be had
    int sockets[2] = {-1, -1};        // held for the run

    // Adds a server record to the client and sets its RTP session up towards
    // the pair, trying fresh pairs while another process holds the numbers.
    void Open(CCGEngineClient& client, uint32_t serverIp, const char* serverText)
    {
        // The stand-in holds the same port numbers on 127.0.0.x.
        client.RTPClientSession().SetAllowAddressReuse(true);
        CConnectionInfo prepared;
        prepared.connection = std::make_unique<CCGConnection>();
        prepared.peerType = kCGPeerTypeServerDefault;
        record = client.AddConnectionRecord(std::move(prepared));
        for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
            uint16_t candidate = 0;
            uint16_t next = 0;
            const int rtp = streamserver::BindUdpSocket(serverIp, 0, &candidate);
            const int rtcp = rtp >= 0 && candidate >= 1024 && candidate < 65535
                                 ? streamserver::BindUdpSocket(serverIp, static_cast<uint16_t>(candidate + 1), &next)
                                 : -1;
            if (rtcp >= 0 && client.RTPClientSession().SetupClientSession(&client, record, serverText, candidate)) {
                port = candidate;
                sockets[0] = rtp;
                sockets[1] = rtcp;
                return;
            }
            if (rtp >= 0)
                ::close(rtp);
            if (rtcp >= 0)
                ::close(rtcp);
        }
    }
};

}  // namespace fuzz_support
