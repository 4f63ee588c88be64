// The streaming server's bytes are outside input: the TCP packet reader and
// every packet handler of the engine base must take any stream, and so must
// the test server's own de-framer and decoders (which read the client's).
//
// Input: byte 0 picks the read size (1-64 bytes per read, as recv might hand
// them over); the rest is the TCP stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "media/pipeline/CCoder.h"
#include "session/net/CCGConnection.h"
#include "session/engine/CCGEngine.h"
#include "session/net/CGPacketReader.h"
#include "session/engine/CRTPSession.h"
#include "tools/streamserver/WireCodec.h"

namespace {

class FuzzEngine final : public CCGEngine {
public:
    FuzzEngine() { SetOwnPeerType(kCGPeerTypeClient); }
    ~FuzzEngine() override
    {
        StopThread();
        DisconnectAll();
    }
    CRTPSession* GetRTPSession(CConnectionInfo&) override { return &m_rtp; }
    void OnPeerAddress(uint32_t, CConnectionInfo&) override {}
    uint16_t GetLocalRTPPort(CCGConnection*) override { return 0; }
    void PollRTP() override {}
    std::unique_ptr<CCoder> CreateCoder() override { return nullptr; }

private:
    CRTPSession m_rtp;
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

    FuzzEngine engine;
    auto made = std::make_unique<CCGConnection>();
    CCGConnection* connection = made.get();
    CConnectionInfo record;
    record.connection = std::move(made);
    record.peerType = kCGPeerTypeServerDefault;
    engine.AddConnectionRecord(std::move(record));

    // The connection cuts packets from whole reads; it must find the same
    // packets as a reader fed piece by piece (checked below).
    std::vector<streamserver::Packet> cut;
    {
        CGPacketReader cutter;
        bool bad = false;
        for (size_t offset = 0; offset < length && !bad && cut.size() < kMaxPacketsPerInput; offset += chunk) {
            const uint8_t* piece = stream + offset;
            size_t left = std::min(chunk, length - offset);
            CGPacketReader::Status status;
            while ((status = cutter.Cut(&piece, &left)) == CGPacketReader::kPacketReady &&
                   cut.size() < kMaxPacketsPerInput) {
                streamserver::Packet packet;
                packet.type = cutter.Header().type;
                if (cutter.Payload())
                    packet.payload.assign(cutter.Payload(), cutter.Payload() + cutter.Header().length);
                cut.push_back(std::move(packet));
                cutter.Consume();
            }
            bad = status == CGPacketReader::kBadSize;
        }
    }

    CGPacketReader reader;
    size_t at = 0;
    int packets = 0;
    uint32_t now = 1000;
    while (at < length && packets < kMaxPacketsPerInput) {
        const size_t n = std::min({chunk, reader.BytesWanted(), length - at});
        std::memcpy(reader.WritePointer(), stream + at, n);
        at += n;
        const CGPacketReader::Status status = reader.Commit(n);
        if (status == CGPacketReader::kBadSize)
            break;  // the connection drops the link here
        if (status != CGPacketReader::kPacketReady)
            continue;
        const CGNetHeader header = reader.Header();
        if (static_cast<size_t>(packets) >= cut.size())
            __builtin_trap();  // the two ways of cutting disagree
        const streamserver::Packet& same = cut[static_cast<size_t>(packets)];
        if (same.type != header.type || same.payload.size() != header.length ||
            (header.length > 0 && std::memcmp(same.payload.data(), reader.Payload(), header.length) != 0))
            __builtin_trap();
        ++packets;
        engine.ProcessReceivePacket(connection, header, reader.Payload(), now);
        // The connection thread's side: counting, ping replies, queueing.
        engine.ReceivePacket(connection, header, reader.Payload());
        engine.SendDueHellos();
        now += 7;
        reader.Consume();
    }

    // The test server reads the same kind of stream from the client.
    streamserver::StreamDeframer deframer;
    std::vector<streamserver::Packet> framed;
    for (size_t offset = 0; offset < length; offset += chunk)
        deframer.Feed(stream + offset, std::min(chunk, length - offset), framed);
    for (const streamserver::Packet& packet : framed) {
        streamserver::IdFields id;
        streamserver::DecodeId(packet.payload, &id);
        streamserver::PingFields ping;
        streamserver::DecodePing(packet.payload, &ping);
        streamserver::Bytes reply;
        streamserver::BuildPingReply(packet.payload, 1, 2, 3, &reply);
    }
    return 0;
}
