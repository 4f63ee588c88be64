// The server's TCP stream as the engine client takes it: the packet reader,
// the connection thread's side (counting, ping replies, queueing) and, on the
// running engine thread, the engine's dispatch and the client's own handlers
// (identification and its RTP set-up, the connection events, the idle step's
// quality scoring) must take any stream. Media over RTP reaches AddAVPacket
// in the rtp_media target.
//
// Input: byte 0 picks the read size (1-64 bytes per read); the rest is the
// TCP stream. The fuzz thread stands in for the connection's thread; each
// input is one connection, from its connect result to its end, and waits
// until the engine thread has handled all of it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/os/CEvent.h"
#include "session/net/CCGConnection.h"
#include "session/client/CCGEngineClient.h"
#include "session/engine/CCGEngineCmd.h"
#include "session/net/CGPacketReader.h"

namespace {

// The client as it runs, except that an RTP port named by the stream is not
// bound: fuzzing must not take ports other tests on the machine may be
// about to use. The client's own refusal of low ports still runs.
class FuzzClient final : public CCGEngineClient {
public:
    ~FuzzClient() override { StopThreads(); }

    bool OpenRTP(CConnectionInfo& record, uint16_t peerPort) override
    {
        if (peerPort < 1024)
            return CCGEngineClient::OpenRTP(record, peerPort);
        return false;
    }
};

// Enough packets to reach every handler several times; more only slows the run.
constexpr int kMaxPacketsPerInput = 512;
// The engine thread takes a command within its loop; this only bounds a
// stalled run.
constexpr uint32_t kDrainWaitMs = 5000;

// One client for the run (building one costs a full-size placeholder
// picture), its engine thread running.
FuzzClient& TheClient()
{
    static FuzzClient* client = [] {
        auto* made = new FuzzClient();
        if (!made->Init("")) {
            // A target that cannot start would pass while testing nothing.
            std::fprintf(stderr, "engine_client_packets: the engine did not start\n");
            std::abort();
        }
        return made;
    }();
    return *client;
}

struct StopAtExit {
    ~StopAtExit() { TheClient().StopThreads(); }
};

void WaitForEngineThread(FuzzClient& client)
{
    CEvent done;
    auto command = std::make_unique<CCGEngineCmd>();
    command->id = CMD_NULL;
    command->event = &done;
    client.PostCommand(std::move(command));
    done.Wait(kDrainWaitMs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzClient& client = TheClient();
    // Made after the client (and whatever it set up), so it runs first at exit.
    static StopAtExit stopAtExit;
    if (size < 1)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    auto made = std::make_unique<CCGConnection>();
    CCGConnection* connection = made.get();
    CConnectionInfo record;
    record.connection = std::move(made);
    record.peerType = kCGPeerTypeServerDefault;
    record.nextInputIndex = 1;
    client.AddConnectionRecord(std::move(record));
    client.ConnectResult(connection, true);

    CGPacketReader reader;
    size_t at = 0;
    int packets = 0;
    while (at < length && packets < kMaxPacketsPerInput) {
        const size_t n = std::min({chunk, reader.BytesWanted(), length - at});
        std::memcpy(reader.WritePointer(), stream + at, n);
        at += n;
        const CGPacketReader::Status status = reader.Commit(n);
        if (status == CGPacketReader::kBadSize)
            break;  // the connection drops the link here
        if (status != CGPacketReader::kPacketReady)
            continue;
        ++packets;
        client.ReceivePacket(connection, reader.Header(), reader.Payload());
        reader.Consume();
    }
    // The record and its connection go on the engine thread.
    client.ConnectionEnded(connection);
    WaitForEngineThread(client);
    return 0;
}
