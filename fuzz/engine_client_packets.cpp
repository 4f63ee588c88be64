// The server's TCP stream as the engine client takes it: the packet reader,
// the engine's dispatch and the client's own handlers (identification and
// its RTP set-up, the connection events, the idle step's quality scoring)
// must take any stream. (Media over RTP reaches AddAVPacket in rtp_media.)
//
// Input: byte 0 picks the read size (1-64 bytes per read); the rest is the
// TCP stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "session/CCGConnection.h"
#include "session/CCGEngineClient.h"
#include "session/CGPacketReader.h"

namespace {

// The client as it runs, except that an RTP port named by the stream is not
// bound: fuzzing must not take ports other tests on the machine may be
// about to use. The client's own refusal of low ports still runs.
class FuzzClient final : public CCGEngineClient {
public:
    bool OpenRTP(CConnectionInfo& record, uint16_t peerPort) override
    {
        if (peerPort < 1024)
            return CCGEngineClient::OpenRTP(record, peerPort);
        return false;
    }
};

// Enough packets to reach every handler several times; more only slows the run.
constexpr int kMaxPacketsPerInput = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    FuzzClient client;
    auto made = std::make_unique<CCGConnection>();
    CCGConnection* connection = made.get();
    CConnectionInfo record;
    record.connection = std::move(made);
    record.peerType = kCGPeerTypeServerDefault;
    record.nextInputIndex = 1;
    client.AddConnectionRecord(std::move(record));
    client.OnConnectResult(connection, true);

    CGPacketReader reader;
    size_t at = 0;
    int packets = 0;
    uint32_t now = 1000;
    while (at < length && packets < kMaxPacketsPerInput) {
        const size_t n = std::min({chunk, reader.BytesWanted(), length - at});
        std::memcpy(reader.WritePointer(), stream + at, n);
        at += n;
        const CGPacketReader::Status status = reader.Commit(n);
        if (status == CGPacketReader::kBadSize || status == CGPacketReader::kAllocFailed)
            break;  // the connection drops the link here
        if (status != CGPacketReader::kPacketReady)
            continue;
        ++packets;
        const CGNetHeader header = reader.Header();
        client.ProcessReceivePacket(connection, header, reader.Payload(), now);
        // The connection thread's side: counting, ping replies, queueing.
        client.ReceivePacket(connection, header, reader.Payload());
        if (packets % 16 == 1)
            client.Idle();
        now += 7;
        reader.Consume();
    }
    client.ProcessEndConnection(connection);
    client.StopThreads();
    return 0;
}
