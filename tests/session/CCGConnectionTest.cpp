// The TCP connection: framing of the received stream, the transmit lists,
// the connect, listen and disconnect paths. Most cases drive the state
// machine by hand (NetworkThreadProc) over a loopback socket pair, so passes
// are exact; the rest run the real thread.
#include "session/net/CCGConnection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "core/os/osa_socket.h"
#include "support/CapturingLogDestination.h"
#include "support/FakeSocketApi.h"
#include "support/WaitUntil.h"

using namespace sessiontest;

namespace {

// Stands in for the three listeners a connection reports to and keeps what it hears. The tests
// that run the real thread get these calls on that thread, so the vectors are guarded by the mutex
// and the end count is atomic.
class RecordingSinks final : public CIReceiver, public CIConnStatus, public CINewConnection {
public:
    void ReceivePacket(CCGConnection*, const CGNetHeader& header, const uint8_t* payload) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        streamserver::Packet packet;
        packet.type = header.type;
        // A packet without a payload comes with a null pointer. It is stored with an empty payload
        // and counted apart, because afterwards the two could not be told from each other.
        if (payload)
            packet.payload.assign(payload, payload + header.length);
        nullPayloads += payload == nullptr;
        packets.push_back(std::move(packet));
    }
    // The answer steers the connection: after a failed set-up, true lets it try again and false
    // makes it give up.
    bool ConnectResult(CCGConnection*, bool ok) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        connectResults.push_back(ok);
        return answerRetry;
    }
    void ConnectionEnded(CCGConnection*) override { ++ended; }
    // Takes ownership, so an accepted connection lives until the sinks are destroyed.
    void AddConnection(std::unique_ptr<CCGConnection> connection) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        accepted.push_back(std::move(connection));
    }

    size_t PacketCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }
    // Returns a copy, so a test can compare it while the connection's thread goes on adding
    // results.
    std::vector<bool> ConnectResults()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connectResults;
    }
    size_t AcceptedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return accepted.size();
    }

    std::mutex mutex;
    std::vector<streamserver::Packet> packets;
    int nullPayloads = 0;
    std::vector<bool> connectResults;
    std::atomic<int> ended{0};
    std::vector<std::unique_ptr<CCGConnection>> accepted;
    bool answerRetry = true;
};

// Byte i is seed + 13 * i modulo 256: seed 3 gives 3, 16, 29. Neighbouring bytes differ, so a
// payload cut one byte too early or too late does not compare equal.
Bytes PatternPayload(size_t length, uint8_t seed)
{
    Bytes payload(length);
    for (size_t i = 0; i < length; ++i)
        payload[i] = static_cast<uint8_t>(seed + i * 13);
    return payload;
}

// An accepted-style connection over one end of a loopback pair, stepped into
// STATE_ACTIVE by hand; the test talks raw bytes on the other end.
class ManualConnection : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MakeLoopbackPair(&pair));
        // The connection gets one end of the pair and the test keeps pair.b. No thread is started:
        // the state machine moves only when a test calls NetworkThreadProc.
        connection = CCGConnection::CreateFromSocket(nullptr, pair.TakeA(), nullptr, 0);
        ASSERT_NE(connection, nullptr);
        // Both sinks are in place before the first pass, so nothing the connection reports is
        // missed.
        connection->SetReceiver(&sinks);
        connection->SetStatusSink(&sinks);
        // One pass is enough to take an accepted socket to STATE_ACTIVE.
        EXPECT_EQ(connection->NetworkThreadProc(), 0);
        ASSERT_EQ(connection->GetState(), CCGConnection::STATE_ACTIVE);
    }

    void Send(const Bytes& bytes) { ASSERT_TRUE(WriteAll(pair.b, bytes)); }

    CapturingLogDestination log;
    SocketPair pair;
    RecordingSinks sinks;
    // Declared last and so destroyed first: the connection holds pointers to the sinks, which must
    // outlive it.
    std::unique_ptr<CCGConnection> connection;
};

}  // namespace

TEST_F(ManualConnection, AssemblesAHeaderSplitOverReads)
{
    const Bytes packet = streamserver::EncodePacket(streamserver::kGameEvent, PatternPayload(20, 3));
    // Two bytes are less than the six of a header, so the length is not known yet and the
    // connection has to keep them for the next read.
    Send(Bytes(packet.begin(), packet.begin() + 2));
    connection->NetworkThreadProc();
    EXPECT_EQ(sinks.PacketCount(), 0u);
    Send(Bytes(packet.begin() + 2, packet.end()));
    // Passes are repeated because the rest of the bytes may take a moment to cross the loopback.
    ASSERT_TRUE(WaitUntil([&] {
        connection->NetworkThreadProc();
        return sinks.PacketCount() == 1;
    }));
    EXPECT_EQ(sinks.packets[0].type, streamserver::kGameEvent);
    EXPECT_EQ(sinks.packets[0].payload, PatternPayload(20, 3));
}

// Everything one read took is cut and handed on in the same pass, in batches
// (more packets than one batch holds, and one assembled from two reads).
TEST_F(ManualConnection, DeliversEveryPacketOfOneReadInOnePass)
{
    // One batch holds 64 packets, so 150 need three batches within the pass.
    constexpr size_t kCount = 150;
    Bytes burst;
    for (size_t i = 0; i < kCount; ++i) {
        // Types alternate between 12 and 13 and lengths run from 10 to 16, so a packet cut at the
        // wrong place or handed on out of order shows up in the comparison.
        const Bytes packet = streamserver::EncodePacket(static_cast<uint16_t>(12 + i % 2),
                                                        PatternPayload(10 + i % 7, static_cast<uint8_t>(i)));
        burst.insert(burst.end(), packet.begin(), packet.end());
    }
    // The last packet's end stays back, so the next read completes it.
    Send(Bytes(burst.begin(), burst.end() - 3));
    // All of it is in the receiver's buffer before the pass.
    ASSERT_TRUE(WaitUntil([&] {
        // SIOCOUTQ gives the bytes the peer's TCP has not acknowledged yet. At 0 they have all
        // reached the connection's socket, which is what allows the test to demand the result of a
        // single pass.
        int unacknowledged = -1;
        return ioctl(pair.b, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    }));
    // One pass, not a wait: 149 packets are complete, and the last one lacks its final three
    // bytes.
    connection->NetworkThreadProc();
    EXPECT_EQ(sinks.PacketCount(), kCount - 1);
    Send(Bytes(burst.end() - 3, burst.end()));
    ASSERT_TRUE(WaitUntil([&] {
        connection->NetworkThreadProc();
        return sinks.PacketCount() == kCount;
    }));
    // Index i must hold payload i, so the order is kept across batches and across the packet
    // joined from two reads.
    for (size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(sinks.packets[i].payload, PatternPayload(10 + i % 7, static_cast<uint8_t>(i)));
}

// Packets read while the receiver filled up wait in the connection's buffer;
// once it drains they are handed on although the socket has nothing new.
TEST_F(ManualConnection, PacketsReadBeforeABacklogAreDeliveredAfterIt)
{
    // A receiver that calls itself full once it has been given as many packets as it has room for.
    // It needs no lock, since the test makes the passes on its own thread.
    class FillingSinks final : public CIReceiver {
    public:
        void ReceivePacket(CCGConnection*, const CGNetHeader&, const uint8_t*) override { ++received; }
        bool IsReceiveBacklogged() override { return received >= room; }
        int received = 0;
        int room = 0;
    } filling;
    connection->SetReceiver(&filling);
    Bytes burst;
    for (uint8_t i = 0; i < 100; ++i) {
        const Bytes packet = streamserver::EncodePacket(streamserver::kGameEvent, PatternPayload(20, i));
        burst.insert(burst.end(), packet.begin(), packet.end());
    }
    filling.room = 1;  // the read happens, then the receiver is full
    Send(burst);
    ASSERT_TRUE(WaitUntil([&] {
        int unacknowledged = -1;
        return ioctl(pair.b, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    }));
    // Stops at the first delivery; from then on the receiver is over its room of 1 and reports a
    // backlog.
    ASSERT_TRUE(WaitUntil([&] {
        connection->NetworkThreadProc();
        return filling.received > 0;
    }));
    // Full: passes go by and nothing more is handed on.
    for (int pass = 0; pass < 3; ++pass)
        connection->NetworkThreadProc();
    // The backlog does not cut a batch short, so up to 64 packets can arrive with room for only
    // one.
    const int whileFull = filling.received;
    EXPECT_LE(whileFull, 64);  // at most the one batch begun before it filled
    // Room for exactly the 100 that were sent. Nothing more is written to the socket, so the
    // remaining packets, 36 if a full batch went out before, must come from what had already
    // arrived.
    filling.room = 100;
    ASSERT_TRUE(WaitUntil([&] {
        connection->NetworkThreadProc();
        return filling.received == 100;
    }));
    EXPECT_EQ(connection->GetState(), CCGConnection::STATE_ACTIVE);
    // The local receiver is about to go out of scope while the connection lives on in the fixture,
    // so its pointer has to be replaced first.
    connection->SetReceiver(&sinks);
}

TEST_F(ManualConnection, PayloadSizeLimit)
{
    // 0 bytes: a packet with a null payload; 1420 bytes: accepted.
    Send(streamserver::EncodePacket(streamserver::kPacketLost, {}));
    // The largest payload the connection takes; together with the empty packet before it this
    // covers both ends of the allowed range.
    Send(streamserver::EncodePacket(streamserver::kVideo, PatternPayload(1420, 9)));
    ASSERT_TRUE(WaitUntil([&] {
        connection->NetworkThreadProc();
        return sinks.PacketCount() == 2;
    }));
    EXPECT_EQ(sinks.nullPayloads, 1);
    EXPECT_EQ(sinks.packets[1].payload.size(), 1420u);
    EXPECT_EQ(connection->GetState(), CCGConnection::STATE_ACTIVE);

    // 1421 bytes: the stream cannot be trusted any more.
    Send(streamserver::EncodePacketWithLength(streamserver::kVideo, 1421, PatternPayload(1421, 1)));
    // All 1421 bytes were sent, so it is the length in the header that ends the connection and not
    // a payload that fails to arrive.
    ASSERT_TRUE(WaitUntil([&] {
        connection->NetworkThreadProc();
        return connection->GetState() != CCGConnection::STATE_ACTIVE;
    }));
    EXPECT_EQ(connection->GetState(), CCGConnection::STATE_DISCONNECT);
    EXPECT_TRUE(log.Contains("STATE_ACTIVE Bad data size in header. STATE_DISCONNECT"));
    // Finding the bad length only changes the state. It takes this further pass to tell the sink
    // and close the socket.
    EXPECT_EQ(connection->NetworkThreadProc(), 0);
    EXPECT_EQ(sinks.ended.load(), 1);
    // The oversized packet was not handed on; the two before it still stand.
    EXPECT_EQ(sinks.PacketCount(), 2u);
    EXPECT_TRUE(PeerClosed(pair.b));
}

TEST_F(ManualConnection, PeerCloseEndsTheConnection)
{
    ::close(pair.b);
    // The descriptor is closed already, and its number may be given to another socket, so the pair
    // must not go on holding it.
    pair.b = -1;
    ASSERT_TRUE(WaitUntil([&] {
        connection->NetworkThreadProc();
        return connection->GetState() == CCGConnection::STATE_DISCONNECT;
    }));
    EXPECT_TRUE(log.Contains("CCGConnection::ReceiveData(): socket disconnected"));
    EXPECT_TRUE(log.Contains("912:I:CGConnection::ReceiveData() osa_socket_recv() failed/disconnect"));
    // The end is reported by the pass that runs in STATE_DISCONNECT, one after the pass that
    // noticed the close.
    connection->NetworkThreadProc();
    EXPECT_EQ(sinks.ended.load(), 1);
    EXPECT_TRUE(log.Contains("STATE_DISCONNECT : stopping thread"));
}

TEST_F(ManualConnection, HigherPriorityGoesFirst)
{
    const CGNetHeader low = Header(streamserver::kInput, 1);
    const CGNetHeader high = Header(streamserver::kPingRequest, 1);
    const uint8_t a = 'A', b = 'B';
    // The lower priority is queued first, so plain queue order would send A before B.
    ASSERT_TRUE(connection->TransmitPacket(1, low, &a));
    ASSERT_TRUE(connection->TransmitPacket(2, high, &b));
    // Both packets wait when the pass begins, which is where priority 2 is picked over 1.
    connection->NetworkThreadProc();
    streamserver::Packet first, second;
    ASSERT_TRUE(ReadPacket(pair.b, &first));
    ASSERT_TRUE(ReadPacket(pair.b, &second));
    EXPECT_EQ(first.payload, Bytes{'B'});
    EXPECT_EQ(second.payload, Bytes{'A'});
}

TEST_F(ManualConnection, APartlySentItemIsFinishedBeforeAHigherPriorityOne)
{
    // Far more than the socket buffers hold, so the first pass sends part.
    constexpr size_t kPackets = 3000;
    // 3000 packets of 1406 bytes are about 4.2 MB. The headers are made in full before any
    // reference is taken, because the references point into this vector and growing it would move
    // them.
    std::vector<CGNetHeader> headers(kPackets, Header(streamserver::kVideo, 1400));
    const Bytes payload = PatternPayload(1400, 1);
    std::vector<CGPacketRef> refs;
    for (const CGNetHeader& h : headers)
        refs.push_back({&h, payload.data()});
    // One call makes one item in the lists, however many packets it carries.
    ASSERT_TRUE(connection->TransmitPackets(0, refs.data(), refs.size()));
    connection->NetworkThreadProc();
    const uint8_t urgent = 'U';
    // Queued at the highest priority while the item of priority 0 is partly sent.
    ASSERT_TRUE(connection->TransmitPacket(2, Header(streamserver::kPingRequest, 1), &urgent));

    const size_t bigBytes = kPackets * (6 + 1400);
    Bytes received;
    std::atomic<bool> done{false};
    // The peer reads on a thread of its own, because the connection can only send more once the
    // socket buffers are emptied and this thread is busy making the passes.
    std::thread drain([&] {
        // The 7 extra bytes are the urgent packet: a header of 6 and a payload of 1.
        received = ReadBytes(pair.b, bigBytes + 7, 20000);
        done = true;
    });
    // Ends when the read returns, whether full or short; the size is checked after the join, when
    // the buffer is no longer shared.
    while (!done.load())
        connection->NetworkThreadProc();
    drain.join();
    ASSERT_EQ(received.size(), bigBytes + 7);
    streamserver::StreamDeframer deframer;
    std::vector<streamserver::Packet> packets;
    ASSERT_TRUE(deframer.Feed(received.data(), received.size(), packets));
    ASSERT_EQ(packets.size(), kPackets + 1);
    // The urgent packet comes last. Sent in the middle of a 1400-byte payload, it would be read as
    // video bytes and every later header would be looked for in the wrong place.
    EXPECT_EQ(packets.back().type, streamserver::kPingRequest);
    EXPECT_EQ(packets.back().payload, Bytes{'U'});
}

TEST_F(ManualConnection, RefusesPrioritiesOutsideZeroToTwo)
{
    const uint8_t byte = 1;
    // The neighbours on both sides of the range, and one value far outside it.
    for (int priority : {-1, 3, 100}) {
        SCOPED_TRACE(priority);
        EXPECT_FALSE(connection->TransmitPacket(priority, Header(7, 1), &byte));
    }
    EXPECT_TRUE(log.Contains("outside 0-2 refused"));
    // A header announcing bytes without a payload pointer is refused too.
    EXPECT_FALSE(connection->TransmitPacket(1, Header(7, 4), nullptr));
    // The pointer may be null when the header announces no bytes, which is how an empty packet is
    // sent.
    EXPECT_TRUE(connection->TransmitPacket(1, Header(10, 0), nullptr));
}

// Regression: "TransmitBufferMax" was read but never applied, so a peer that
// stopped reading grew the transmit lists without bound.
TEST_F(ManualConnection, TransmitListsHoldAtMostTheLimit)
{
    // The limit covers the three priority lists together: one item in each fills it.
    connection->SetTransmitLimit(3);
    const uint8_t byte = 1;
    for (int priority : {0, 2, 1})
        EXPECT_TRUE(connection->TransmitPacket(priority, Header(7, 1), &byte));
    // The highest priority gets no extra room once the lists are full.
    EXPECT_FALSE(connection->TransmitPacket(2, Header(7, 1), &byte));
    const CGNetHeader header = Header(7, 1);
    const CGPacketRef both[2] = {{&header, &byte}, {&header, &byte}};
    EXPECT_FALSE(connection->TransmitPackets(1, both, 2));
    EXPECT_EQ(connection->GetQueuedTransmitItems(), 3u);
    // Refusals are counted by call: one for the single packet and one for the pair, not three for
    // the packets.
    EXPECT_EQ(connection->GetRefusedTransmitItems(), 2u);
    // Two refusals but one line, as only the first is logged when it happens.
    EXPECT_EQ(log.Count("transmit lists full: packet refused"), 1u);
    // Once the socket takes them there is room again.
    connection->NetworkThreadProc();
    EXPECT_EQ(connection->GetQueuedTransmitItems(), 0u);
    // This item is only queued, so the peer has just the first three to read: 3 * (6 + 1) = 21
    // bytes.
    EXPECT_TRUE(connection->TransmitPacket(0, Header(7, 1), &byte));
    EXPECT_EQ(ReadBytes(pair.b, 3 * (kCGNetHeaderSize + 1)).size(), 3 * (kCGNetHeaderSize + 1u));
}

// Regression: a peer that floods and stops reading refused millions of
// packets a second, and every 1000th refusal wrote a line (thousands a
// second). Now the first is logged, the rest counted, and the count is said
// when the connection ends, however short the flood.
TEST_F(ManualConnection, RefusalsOfAFloodAreCountedNotLogged)
{
    // With room for one item and no pass made, the first packet stays queued and each of the 5000
    // after it is refused.
    connection->SetTransmitLimit(1);
    const uint8_t byte = 1;
    EXPECT_TRUE(connection->TransmitPacket(1, Header(7, 1), &byte));
    for (int i = 0; i < 5000; ++i)
        EXPECT_FALSE(connection->TransmitPacket(1, Header(7, 1), &byte));
    EXPECT_EQ(connection->GetRefusedTransmitItems(), 5000u);
    EXPECT_EQ(log.Count("transmit lists full"), 1u);
    // Closing is what writes the count of the refusals that were not logged one by one.
    connection->Close();
    // 4999 and not 5000: the first refusal already had its own line.
    EXPECT_TRUE(log.Contains("CGConnection: 4999 more packets (transmit lists full) dropped"));
    // The closing line contains the same words, so the count goes from 1 to 2.
    EXPECT_EQ(log.Count("transmit lists full"), 2u);
}

TEST(CCGConnectionSetup, StartFailsWithoutNetworkStartUp)
{
    FakeSocketApi fake;
    fake.startupResult = false;
    // Replaces the socket layer for the whole process, so it has to be undone before the test
    // returns.
    osa_socket_set_api(&fake);
    {
        // The inner scope destroys the connection while the fake is still installed.
        CCGConnection connection;
        EXPECT_FALSE(connection.Start());
    }
    // The fake is a local object; later tests must not reach it through the pointer.
    osa_socket_set_api(nullptr);
}

TEST(CCGConnectionSetup, OutgoingWithBadParametersRetriesWhileTheSinkAsks)
{
    CapturingLogDestination log;
    RecordingSinks sinks;
    CCGConnection connection;
    connection.SetStatusSink(&sinks);
    connection.SetParameters(CCGConnection::CG_CONN_OUT, CCGConnection::TRANSPORT_STREAM, "", "5000");
    // The attempt fails within one pass: the sink hears false, and because it answers true the
    // state is STATE_INITIAL again, ready for another try.
    EXPECT_EQ(connection.NetworkThreadProc(), 1021);
    EXPECT_EQ(connection.GetState(), CCGConnection::STATE_INITIAL);
    bool critical = false;
    // Level and text are checked on the same record, so a critical line about something else does
    // not count.
    for (const CGLogLineRecord& record : log.Records())
        critical |= record.level == CGLOG_CRITICAL && record.text.find("CreateOutSocket() bad parameters") != std::string::npos;
    EXPECT_TRUE(critical);
    EXPECT_EQ(sinks.ConnectResults(), std::vector<bool>{false});

    // Only the sink's answer changes between the two passes; SetRetry is not called here, so it is
    // the answer that decides.
    sinks.answerRetry = false;
    EXPECT_EQ(connection.NetworkThreadProc(), 1);
    EXPECT_TRUE(log.Contains("Retry not set, so aborting"));
}

TEST(CCGConnectionSetup, FailedConnectRetriesWhenAsked)
{
    // A port with nothing listening: bind one, note it, close it.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which makes the system choose a free one;
    // getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    const std::string port = std::to_string(ntohs(address.sin_port));

    CapturingLogDestination log;
    RecordingSinks sinks;
    CCGConnection connection;
    connection.SetStatusSink(&sinks);
    // Here the setting is on as well, and it is what RetriesAfterDisconnect reports on once the
    // connect has failed.
    connection.SetRetry(true);
    connection.SetParameters(CCGConnection::CG_CONN_OUT, CCGConnection::TRANSPORT_STREAM, "127.0.0.1", port.c_str());
    // The first pass only begins the connect. The next one learns that it failed, tells the sink
    // and goes to STATE_DISCONNECT, and the third returns to STATE_INITIAL for a new try.
    EXPECT_EQ(connection.NetworkThreadProc(), 1);
    EXPECT_EQ(connection.GetState(), CCGConnection::STATE_CONNECTING);
    connection.NetworkThreadProc();
    EXPECT_EQ(connection.GetState(), CCGConnection::STATE_DISCONNECT);
    EXPECT_EQ(sinks.ConnectResults(), std::vector<bool>{false});
    EXPECT_TRUE(connection.RetriesAfterDisconnect());
    EXPECT_EQ(connection.NetworkThreadProc(), 497);
    EXPECT_EQ(connection.GetState(), CCGConnection::STATE_INITIAL);
    EXPECT_TRUE(log.Contains("Attempt to retry : STATE_DISCONNECT to STATE_INITIAL"));
    // The sink hears of an end even though the link was never up, so ConnectionEnded does not
    // prove that there was a connection.
    EXPECT_EQ(sinks.ended.load(), 1);
}

TEST(CCGConnectionThread, EstablishedLinkThatEndsDoesNotReconnect)
{
    // Regression: with retry set, a link that was up and then closed by the
    // server must stay down; reconnecting would replay the identification to
    // a server that has ended the session.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // With the socket listening, the system completes the connect even before accept is called.
    ASSERT_EQ(listen(listener, 4), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    RecordingSinks sinks;
    CCGConnection connection;
    connection.SetReceiver(&sinks);
    connection.SetStatusSink(&sinks);
    connection.SetRetry(true);
    connection.SetParameters(CCGConnection::CG_CONN_OUT, CCGConnection::TRANSPORT_STREAM, "127.0.0.1", port.c_str());
    ASSERT_TRUE(connection.Start());
    const int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    // The close must come after the connection has reported success; otherwise this would be a
    // failed connect, which does retry.
    ASSERT_TRUE(WaitUntil([&] { return sinks.ConnectResults() == std::vector<bool>{true}; }));
    ::close(server);
    ASSERT_TRUE(WaitUntil([&] { return sinks.ended.load() == 1; }));
    // False although SetRetry(true) was called: once the link has been up, the setting no longer
    // applies.
    EXPECT_FALSE(connection.RetriesAfterDisconnect());

    // Nothing comes back: the listener sees no second connection.
    pollfd entry{listener, POLLIN, 0};
    // A second connect would make the listener readable. A result of 0 means that 1.2 seconds
    // passed without one.
    EXPECT_EQ(poll(&entry, 1, 1200), 0);
    connection.Close();
    ::close(listener);
}

TEST(CCGConnectionThread, ExchangesPacketsOverLoopbackBothWays)
{
    SocketPair pair;
    ASSERT_TRUE(MakeLoopbackPair(&pair));
    RecordingSinks sinks;
    std::unique_ptr<CCGConnection> connection = CCGConnection::CreateFromSocket(nullptr, pair.TakeA(), nullptr, 0);
    ASSERT_NE(connection, nullptr);
    connection->SetReceiver(&sinks);
    connection->SetStatusSink(&sinks);
    ASSERT_TRUE(connection->Start());

    constexpr int kCount = 200;
    // The peer writes on a second thread while this one queues packets, so the connection sends
    // and receives at the same time. Lengths run from 0 to 49, which mixes in empty packets.
    std::thread writer([&] {
        for (int i = 0; i < kCount; ++i)
            WriteAll(pair.b, streamserver::EncodePacket(streamserver::kGameEvent, PatternPayload(i % 50, static_cast<uint8_t>(i))));
    });
    // Priorities go round 0, 1, 2, so packets may overtake one another on the way out. That is why
    // only the type is checked below and not the byte.
    for (int i = 0; i < kCount; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i);
        ASSERT_TRUE(connection->TransmitPacket(i % 3, Header(streamserver::kInput, 1), &byte));
    }
    for (int i = 0; i < kCount; ++i) {
        streamserver::Packet packet;
        ASSERT_TRUE(ReadPacket(pair.b, &packet));
        EXPECT_EQ(packet.type, streamserver::kInput);
    }
    // Joined before the payloads are compared; once all 200 have arrived nothing more is added to
    // the vector, so it can be read without the lock.
    writer.join();
    ASSERT_TRUE(WaitUntil([&] { return sinks.PacketCount() == kCount; }));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(sinks.packets[static_cast<size_t>(i)].payload, PatternPayload(static_cast<size_t>(i % 50), static_cast<uint8_t>(i)));
    connection->Close();
    // Close stops the thread without passing through STATE_DISCONNECT, so the last state stays in
    // place.
    EXPECT_EQ(connection->GetState(), CCGConnection::STATE_ACTIVE);
}

TEST(CCGConnectionThread, ListenerHandsAcceptedConnectionsToItsSink)
{
    CapturingLogDestination log;
    RecordingSinks sinks;
    CCGConnection listener;
    listener.SetNewConnectionSink(&sinks);
    // Port 0 lets the system choose, which keeps the test from clashing with a port in use. The
    // number is known only once the thread has bound the socket, hence the wait for a port other
    // than 0.
    listener.SetParameters(CCGConnection::CG_CONN_LISTEN, CCGConnection::TRANSPORT_STREAM, "127.0.0.1", "0");
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(WaitUntil([&] { return listener.GetListeningPort() != 0; }));

    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.GetListeningPort());
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_TRUE(WaitUntil([&] { return sinks.AcceptedCount() == 1; }));
    {
        std::lock_guard<std::mutex> lock(sinks.mutex);
        // The connection made from the accepted socket is an incoming one and carries the peer's
        // address as its host.
        EXPECT_EQ(sinks.accepted[0]->GetMode(), CCGConnection::CG_CONN_IN);
        EXPECT_EQ(sinks.accepted[0]->GetHost(), "127.0.0.1");
        // The client did not bind, so the system picked its port and the test can only ask that
        // something is there.
        EXPECT_FALSE(sinks.accepted[0]->GetService().empty());
    }
    EXPECT_TRUE(log.Contains("STATE_LISTENING connection received"));
    listener.Close();
    ::close(client);
}

TEST(CCGConnectionThread, ListenerWithoutSinkClosesTheAcceptedSocket)
{
    // Regression: the accepted connection is deleted; its socket must close
    // with it rather than leak with the peer left hanging.
    CapturingLogDestination log;
    CCGConnection listener;
    listener.SetParameters(CCGConnection::CG_CONN_LISTEN, CCGConnection::TRANSPORT_STREAM, "127.0.0.1", "0");
    ASSERT_TRUE(listener.Start());
    // A port other than 0 says that the thread has bound its socket and can be connected to.
    ASSERT_TRUE(WaitUntil([&] { return listener.GetListeningPort() != 0; }));
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.GetListeningPort());
    // Connecting succeeds even without a sink, since the system accepts on the listener's behalf;
    // the refusal shows only as the close that follows.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_TRUE(PeerClosed(client));
    EXPECT_TRUE(log.Contains("STATE_LISTENING no connection sink"));
    listener.Close();
    ::close(client);
}

TEST(CCGConnectionThread, CloseEndsAnIdleThreadAndTheSocket)
{
    SocketPair pair;
    ASSERT_TRUE(MakeLoopbackPair(&pair));
    RecordingSinks sinks;
    std::unique_ptr<CCGConnection> connection = CCGConnection::CreateFromSocket(nullptr, pair.TakeA(), nullptr, 0);
    connection->SetStatusSink(&sinks);
    ASSERT_TRUE(connection->Start());
    // Waits until the link is up with nothing to send or receive, so that Close meets a thread
    // that is idle and not one still starting.
    ASSERT_TRUE(WaitUntil([&] { return connection->GetState() == CCGConnection::STATE_ACTIVE; }));
    connection->Close();
    // The peer sees the end, so Close has released the socket as well as stopped the thread.
    EXPECT_TRUE(PeerClosed(pair.b));
    // Closing from outside is not an end of the link the sink is told about.
    EXPECT_EQ(sinks.ended.load(), 0);
}
