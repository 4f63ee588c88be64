// The client's RTP session: set-up, probes, the receive path's checks on
// each payload, keep-alives, frame reports and the RTP thread. The server
// end is a pair of plain UDP sockets on 127.0.0.2; every datagram is read and
// written with the test server's own codec.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "session/rtp/RTPErrors.h"
#include "support/CapturingLogDestination.h"

using namespace clienttest;
using sessiontest::TestClock;

namespace {

// A client session set up towards a ServerRtpEnd, owned by a recording
// engine whose record has an (unstarted) connection.
struct SessionFixture {
    // A null clock is handed on to the session as it is. Tests that depend on time pass a
    // TestClock, which has to outlive the fixture.
    explicit SessionFixture(OSATimeProvider* clock = nullptr) : session(clock)
    {
        session.SetAllowAddressReuse(true);  // the server end holds the same numbers
        CConnectionInfo prepared;
        prepared.connection = std::make_unique<CCGConnection>();
        prepared.peerType = kCGPeerTypeServerDefault;
        // The prepared record is moved into the owner. The fixture keeps a plain pointer to it and
        // does not own it.
        record = owner.AddConnectionRecord(std::move(prepared));
    }
    // Kept out of the constructor so that a test can stop with ASSERT_TRUE when set-up fails.
    bool Setup() { return SetupAgainstServer(session, server, &owner, record); }

    // The session is declared last and so destroyed first, while the owner, its record and the
    // server sockets still exist.
    ServerRtpEnd server;
    RecordingOwner owner;
    CConnectionInfo* record = nullptr;
    CRTPClientSession session;
};

// Low byte first, the byte order of the engine's packet fields: U16(7) gives 07 00.
Bytes U16(uint16_t v)
{
    return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// Set-up itself sends the probes, so they are waiting at the server as soon as it returns. The
// checks cover their content, their order and the sender's SSRC.
TEST(RtpClientSession, SetupBindsTheServerPortAndSendsOneHundredProbes)
{
    SessionFixture f;
    ASSERT_TRUE(f.Setup());
    EXPECT_TRUE(f.session.IsActive());
    // Client and server use the same port number on different loopback addresses.
    EXPECT_EQ(f.session.GetLocalRTPPort(), f.server.port);

    const std::vector<Bytes> sent = f.server.Drain();
    ASSERT_EQ(sent.size(), 100u);
    uint16_t expected = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        streamserver::RtpFields rtp;
        ASSERT_TRUE(RtpPayloadOf(sent[i], &rtp));
        EXPECT_EQ(rtp.payload, (Bytes{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 0}));
        EXPECT_EQ(rtp.payloadType, 127);
        EXPECT_FALSE(rtp.marker);
        EXPECT_EQ(rtp.ssrc, f.session.GetLocalSSRC());
        // The first sequence number is not known beforehand, so it is taken as it comes and the
        // check starts with the second probe.
        if (i > 0) {
            EXPECT_EQ(rtp.sequence, expected);
        }
        // The cast makes the number after 65535 a 0, so a start close to the top does not fail the
        // test.
        expected = static_cast<uint16_t>(rtp.sequence + 1);
        EXPECT_EQ(streamserver::ClassifyRtpPayload(rtp.payload), streamserver::RtpPayloadKind::Probe);
    }
}

// Whatever the reason for the failure, the session has to end up inactive, refuse sends and put
// nothing on the wire.
TEST(RtpClientSession, SetupFailuresLeaveNoSessionOpen)
{
    struct Case {
        const char* address;
        bool portAtTop;  // 65535: RTCP would need 65536
        const char* line;
    };
    const Case kCases[] = {
        {"0.0.0.0", false, "RTPSession Bad IP address specified"},
        {"255.255.255.255", false, "RTPSession Bad IP address specified"},
        {"not an address", false, "RTPSession Bad IP address specified"},
        {kServerAddress, true, "RTPSession Create Error"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.address);
        CapturingLogDestination log;
        SessionFixture f;
        ASSERT_TRUE(f.server.Ok());
        const uint16_t port = c.portAtTop ? 65535 : f.server.port;
        // Called directly and not through the fixture's Setup, so that the case can choose address
        // and port.
        EXPECT_FALSE(f.session.SetupClientSession(&f.owner, f.record, c.address, port));
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_FALSE(f.session.IsActive());
        // Senders see a session that is not there and fall back to TCP.
        const uint8_t byte = 1;
        // The status has to say that the session is not active. The drain after it confirms that
        // not even this one byte went out.
        EXPECT_EQ(f.session.SendRTPLocked(&byte, 1, 127, false, 0), kRTPStatusNotActive);
        EXPECT_TRUE(f.server.Drain(20).empty());
    }
}

// Regression: a probe that could not be sent returned failure but left the
// session open, so senders went on trying RTP towards a path that failed.
TEST(RtpClientSession, FailedProbeClosesTheSession)
{
    // Lets two probes through to the real send and fails the third, so set-up breaks off when the
    // session is already open and in use.
    class FailingProbes final : public CRTPClientSession {
    public:
        // A session class that overrides virtual methods stops the thread in its own destructor.
        // In the base destructor the derived part would already be gone while the thread could
        // still call into it.
        ~FailingProbes() override { StopThread(); }
        int SendRTP(const void* data, size_t length, uint8_t payloadType, bool marker, uint32_t increment) override
        {
            if (++sends == 3)
                return rtp::ERR_RTP_PACKET_TOOBIG;
            return CRTPClientSession::SendRTP(data, length, payloadType, marker, increment);
        }
        int sends = 0;
    };
    CapturingLogDestination log;
    ServerRtpEnd server;
    RecordingOwner owner;
    CConnectionInfo prepared;
    prepared.connection = std::make_unique<CCGConnection>();
    CConnectionInfo* record = owner.AddConnectionRecord(std::move(prepared));
    FailingProbes session;
    session.SetAllowAddressReuse(true);
    ASSERT_TRUE(server.Ok());
    EXPECT_FALSE(session.SetupClientSession(&owner, record, kServerAddress, server.port));
    EXPECT_TRUE(log.Contains("RTPSession SendSinglePacket Error 2"));
    EXPECT_FALSE(session.IsActive());
    // The port goes back to 0, so the failed session no longer reports the one it had bound.
    EXPECT_EQ(session.GetLocalRTPPort(), 0);
}

// The session's own thread hands packets to the owner while the session is
// destroyed: the derived destructor stops the thread before anything goes.
TEST(RtpClientSessionThread, DestroyedWhileItsThreadHandsPacketsOn)
{
    streamserver::HelloFields hello;
    hello.peerType = 4;
    hello.counter = 1;
    hello.senderNumber = 4242;
    const Bytes datagram =
        RtpDatagram(streamserver::EncodePacket(streamserver::kHelloRtp, streamserver::EncodeHello(hello)));
    // The overlap between destruction and an arriving packet is brief and depends on scheduling,
    // so the test tries it twenty times with new sockets, owner and session.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ServerRtpEnd server;
        RecordingOwner owner;
        ASSERT_TRUE(owner.Init(""));
        CConnectionInfo prepared;
        prepared.connection = std::make_unique<CCGConnection>();
        CConnectionInfo* record = owner.AddConnectionRecord(std::move(prepared));
        auto session = std::make_unique<CRTPClientSession>();
        ASSERT_TRUE(SetupAgainstServer(*session, server, &owner, record));
        ASSERT_TRUE(session->StartThread());
        std::atomic<bool> stop{false};
        // Sends hellos without a pause until told to stop, so that some are on their way at the
        // moment the session is destroyed.
        std::thread sender([&] {
            while (!stop.load()) {
                server.SendTo(kClientIp, server.port, datagram);
                std::this_thread::yield();
            }
        });
        // Waiting for one handled hello makes sure the RTP thread is up and handing packets on
        // before the session goes.
        const bool handled = WaitUntil([&] { return owner.HandledCount(CG_PACKET_HELLO_RTP) > 0; });
        // The sender has to be still running here. Stopping it first would take away the overlap
        // this test is about.
        session.reset();  // while hellos keep arriving
        stop.store(true);
        sender.join();
        // Checked after the join and not at the wait. An ASSERT up there could leave the test with
        // the sender still joinable, and destroying such a std::thread ends the program.
        EXPECT_TRUE(handled);
        owner.StopThread();
    }
}

// Feeds payloads through the session's receive path and checks two things: which owner handler is
// reached, with what length, and which line is logged when a payload is dropped.
TEST(RtpClientSession, MalformedPayloadTable)
{
    // Each payload arrives from the server's address and RTP port; the
    // owner's routing rows are reached directly (no RTP thread).
    struct Case {
        const char* name;
        Bytes payload;
        const char* handler;  // the owner handler reached, or null
        uint32_t length;      // the data length (AV) or the declared length it saw
        const char* line;     // a line that must be logged, or null
    };
    const Bytes shortAv = Concat({U16(7), U16(1), U16(0)});          // frame 7, short form
    const Bytes longAv = Concat({U16(7), U16(1), U16(1), U16(3)});   // long form, 3 packets
    // The engine header takes 6 bytes, so a video of 11 bytes has 5 left, one short of the short
    // AV header. With 13 bytes 7 are left: too few for the long form's 8, but enough for the short
    // form and 1 data byte. In the audio case with trailing bytes the header declares 8, so 6 for
    // the AV header leave 2 data bytes, and the two 9s behind them are not counted.
    const Case kCases[] = {
        {"five bytes", {3, 0, 0, 0, 0}, nullptr, 0, "Received RTP packet too small for CGNetHeader"},
        {"header only, length 0", EnginePacket(CG_PACKET_DATA_DISPLAY_UPDATE, 0, {}), "display", 0, nullptr},
        {"type 256", EnginePacket(256, 0, {}), nullptr, 0, "Received RTP packet with invalid packet type (256)"},
        {"declared past the end", EnginePacket(CG_PACKET_HELLO_RTP, 10, {1, 2, 3, 4}), nullptr, 0,
         "Received RTP packet too small for the reported data (4+6<10)"},
        {"video of 11 bytes", EnginePacket(CG_PACKET_VIDEO, 5, {1, 2, 3, 4, 5}), nullptr, 0,
         "Received RTP packet too small for AV Header Type (3), Size (11)"},
        {"long video of 13 bytes", EnginePacket(CG_PACKET_VIDEO, 7, Bytes(longAv.begin(), longAv.begin() + 7)),
         nullptr, 0, "Received RTP packet too small for AV Header Type (3), Size (13/8)"},
        {"short video of 13 bytes", EnginePacket(CG_PACKET_VIDEO, 7, Concat({shortAv, {0xAB}})), "video", 1, nullptr},
        {"video declaring less than its AV header", EnginePacket(CG_PACKET_VIDEO, 0, shortAv), nullptr, 0,
         "Received RTP packet too small for AV Header Type (3), Size (0/6)"},
        {"long audio without data", EnginePacket(CG_PACKET_AUDIO, 8, longAv), "audio", 0, nullptr},
        {"audio with trailing bytes", EnginePacket(CG_PACKET_AUDIO, 8, Concat({shortAv, {1, 2, 9, 9}})), "audio", 2,
         nullptr},
        {"hello", EnginePacket(CG_PACKET_HELLO_RTP, 12, Bytes(12, 1)), "hello", 12, nullptr},
        // Handled inline, a packet still passes its routing row's checks.
        {"hello of 11 bytes", EnginePacket(CG_PACKET_HELLO_RTP, 11, Bytes(11, 1)), nullptr, 0,
         "ProcessHelloRTP: payload of 11 bytes is shorter than the 12 its layout needs; dropped"},
        {"frame debug info", EnginePacket(CG_PACKET_FRAME_DEBUG_INFO, 1, {0}), "debug", 1, nullptr},
        {"frame report", EnginePacket(CG_PACKET_FRAME_REPORT, 9, Bytes(9, 0)), nullptr, 0,
         "Unexpected CRTP packet : CG_PACKET_FRAME_REPORT"},
        {"input", EnginePacket(CG_PACKET_INPUT, 0, {}), nullptr, 0, "Unexpected CRTP packet : CG_PACKET_INPUT"},
        {"input history", EnginePacket(CG_PACKET_INPUT_HISTORY, 0, {}), nullptr, 0,
         "Unexpected CRTP packet : CG_PACKET_INPUT_HISTORY"},
        {"video set-up", EnginePacket(CG_PACKET_VIDEO_SETUP, 0, {}), nullptr, 0, "Unexpected packet type: 2"},
    };
    SessionFixture f;
    ASSERT_TRUE(f.Setup());
    // The cases share one session, so each datagram gets the next sequence number and none looks
    // like a repeat of the one before.
    uint16_t sequence = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        f.owner.ClearCalls();
        const Bytes datagram = RtpDatagram(c.payload, sequence++);
        // The status is 0 even for payloads that are dropped. It speaks for the RTP packet, which
        // is valid here, so a refusal shows in the log and in the missing handler call.
        EXPECT_EQ(f.session.InjectDatagram(datagram.data(), datagram.size(), kServerIp, f.server.port), 0);
        const auto calls = f.owner.Calls();
        if (c.handler) {
            // Has to stop the test on failure, as the next lines read the first call.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].handler, c.handler);
            EXPECT_EQ(calls[0].dataLength, c.length);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
        }
    }
}

// The same valid hello is sent from several places, so its source alone decides whether it is
// taken. Two more datagrams come from the right source but are not valid RTP.
TEST(RtpClientSession, DatagramsFromAnywhereButTheServerAreRefused)
{
    struct Case {
        const char* name;
        uint32_t ip;
        // An offset of 1 gives the RTCP port, which is the RTP port plus one.
        int portOffset;  // from the server's RTP port
        Bytes datagram;
        int status;
    };
    SessionFixture f;
    ASSERT_TRUE(f.Setup());
    const Bytes hello = RtpDatagram(EnginePacket(CG_PACKET_HELLO_RTP, 12, Bytes(12, 1)));
    // RTP keeps its version in the top two bits of the first byte: 0x80 is version 2, while 0x40
    // is version 1 and is refused. The fixed RTP header has 12 bytes, so a datagram of 2 cannot
    // hold it.
    const Case kCases[] = {
        {"another address", 0x7F000003u, 0, hello, rtp::ERR_RTP_PACKET_NOTACCEPTED},
        {"the client's own address", kClientIp, 0, hello, rtp::ERR_RTP_PACKET_NOTACCEPTED},
        {"the server's RTCP port", kServerIp, 1, hello, rtp::ERR_RTP_PACKET_NOTACCEPTED},
        {"not RTP", kServerIp, 0, {0x40, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, rtp::ERR_RTP_PACKET_BADVERSION},
        {"too short for RTP", kServerIp, 0, {0x80, 127}, rtp::ERR_RTP_PACKET_TOOSMALL},
        {"the server", kServerIp, 0, hello, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        f.owner.ClearCalls();
        EXPECT_EQ(f.session.InjectDatagram(c.datagram.data(), c.datagram.size(), c.ip,
                                           static_cast<uint16_t>(f.server.port + c.portOffset)),
                  c.status);
        // Only the datagram with status 0 may reach the owner, and it has to do so exactly once.
        EXPECT_EQ(f.owner.Calls().size(), c.status == 0 ? 1u : 0u);
    }
}

// The interval has to be passed, not just reached. 100500 is 500 ms after the start and sends
// nothing, 100501 sends. 101000 is 499 ms after that and sends nothing, 101002 is 501 ms after it
// and sends.
TEST(RtpClientSession, KeepAliveGoesOutOnlyAfter500Ms)
{
    TestClock clock(100000);
    SessionFixture f(&clock);
    ASSERT_TRUE(f.Setup());
    // Takes the set-up probes out of the socket, so the counts below see keep-alives only.
    f.server.Drain(50);
    // The last keep-alive time starts at construction (100000).
    clock.Set(100500);
    // A call that sends nothing returns 0 just like one that sends, so the datagrams at the server
    // are the real evidence.
    EXPECT_EQ(f.session.SendKeepAlive(), 0);
    EXPECT_TRUE(f.server.Drain(20).empty());
    clock.Set(100501);
    EXPECT_EQ(f.session.SendKeepAlive(), 0);  // sent: the send status
    clock.Set(101000);
    EXPECT_EQ(f.session.SendKeepAlive(), 0);  // only 499 ms later: nothing
    clock.Set(101002);
    EXPECT_EQ(f.session.SendKeepAlive(), 0);

    const auto sent = f.server.Drain(50);
    ASSERT_EQ(sent.size(), 2u);
    for (const Bytes& datagram : sent) {
        streamserver::RtpFields rtp;
        ASSERT_TRUE(RtpPayloadOf(datagram, &rtp));
        EXPECT_EQ(rtp.payload, Bytes{'!'});
        EXPECT_EQ(rtp.payloadType, 127);
        EXPECT_FALSE(rtp.marker);
    }
    // A received packet sends a due keep-alive first.
    clock.Set(102000);
    const Bytes hello = RtpDatagram(EnginePacket(CG_PACKET_HELLO_RTP, 12, Bytes(12, 1)));
    // The last keep-alive went out at 101002, so at 102000 one is 998 ms old and due. No call to
    // SendKeepAlive is made here: the arriving packet sets it off.
    f.session.InjectDatagram(hello.data(), hello.size(), kServerIp, f.server.port);
    EXPECT_EQ(f.server.Drain(50).size(), 1u);
}

// 100 seconds have passed, far more than the interval, but without set-up there is nowhere to send
// to. The call returns 0 and not an error.
TEST(RtpClientSession, KeepAliveWaitsForAnOpenSession)
{
    TestClock clock(100000);
    CRTPClientSession session(&clock);
    clock.Set(200000);
    EXPECT_EQ(session.SendKeepAlive(), 0);
}

// The steps build on one session: each report depends on the frames marked before it, so they
// cannot be reordered.
TEST(RtpClientSession, FrameReportIsNeverSentTwiceForOneFrame)
{
    CapturingLogDestination log;
    SessionFixture f;
    ASSERT_TRUE(f.Setup());
    f.server.Drain(50);

    // No frame has been marked yet, so there is nothing to report and a line is logged instead.
    f.session.SendFrameReport(0);
    EXPECT_TRUE(log.Contains("No last frame, so not sending frame report"));

    struct Step {
        const char* name;
        bool ok;         // mark frame good (or bad)
        uint16_t frame;  // 0: no mark
        int stream;
        bool sent;
        uint32_t lastFrame;
        uint32_t history;
        uint8_t streamByte;
    };
    // The history has one bit per frame, the newest in bit 0 and set for a good one. It starts as
    // all ones. Frame 9 is two frames on and bad, so the history shifts by two and both new bits
    // stay clear: 0xFFFFFFFC. Frame 10 is good, so it shifts by one and sets bit 0: 0xFFFFFFF9.
    // The stream number is cut to one byte, so 300 becomes 300 - 256 = 44.
    const Step kSteps[] = {
        {"first report, stream 300", true, 7, 300, true, 7, 0xFFFFFFFF, 44},
        {"same frame again", true, 0, 300, false, 0, 0, 0},
        {"an old frame changes nothing", false, 5, 1, false, 0, 0, 0},
        {"error two frames on", false, 9, 2, true, 9, 0xFFFFFFFC, 2},
        {"repeat of frame 9", false, 0, 2, false, 0, 0, 0},
        {"next frame good", true, 10, 0, true, 10, 0xFFFFFFF9, 0},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        // A step with frame 0 marks nothing and asks for a report again, which is how the repeats
        // are made.
        if (s.frame != 0) {
            if (s.ok)
                f.session.ReportFrameOK(s.frame);
            else
                f.session.ReportFrameError(s.frame);
        }
        f.session.SendFrameReport(s.stream);
        const auto sent = f.server.Drain(30);
        ASSERT_EQ(sent.size(), s.sent ? 1u : 0u);
        // Without a datagram there are no fields to compare, and the zeros in the row mean
        // nothing.
        if (!s.sent)
            continue;
        streamserver::RtpFields rtp;
        ASSERT_TRUE(RtpPayloadOf(sent[0], &rtp));
        // 15 bytes are the engine header of 6, made of type and length, and the 9 it declares:
        // last frame, history and stream byte.
        ASSERT_EQ(rtp.payload.size(), 15u);
        streamserver::ByteReader reader(rtp.payload);
        EXPECT_EQ(reader.U16(), CG_PACKET_FRAME_REPORT);
        EXPECT_EQ(reader.U32(), 9u);
        EXPECT_EQ(reader.U32(), s.lastFrame);
        EXPECT_EQ(reader.U32(), s.history);
        EXPECT_EQ(reader.U8(), s.streamByte);
    }
    EXPECT_TRUE(log.Contains("Error report: Truncating stream number"));
    EXPECT_TRUE(log.Contains("Not sending a repeated frame."));
}

// The probe goes to a second pair of sockets with a port of its own, not to the server the session
// was set up with. The marker and the ten x bytes set it apart from the set-up probes.
TEST(RtpClientSession, ProbePeerPortSendsOneMarkedProbe)
{
    SessionFixture f;
    ASSERT_TRUE(f.Setup());
    f.server.Drain(50);
    ServerRtpEnd peer;
    ASSERT_TRUE(peer.Ok());
    EXPECT_EQ(f.session.ProbePeerPort(kServerIp, peer.port), 0);
    Bytes datagram;
    ASSERT_TRUE(peer.Receive(&datagram));
    streamserver::RtpFields rtp;
    ASSERT_TRUE(RtpPayloadOf(datagram, &rtp));
    EXPECT_TRUE(rtp.marker);
    EXPECT_EQ(rtp.payload, Bytes(10, 'x'));
    EXPECT_EQ(streamserver::ClassifyRtpPayload(rtp.payload), streamserver::RtpPayloadKind::PeerProbe);
}

// Once the record is forgotten, a packet is still accepted as RTP with status 0, but no handler
// runs and the media flag stays off.
TEST(RtpClientSession, ForgottenRecordGetsNoMorePackets)
{
    SessionFixture f;
    ASSERT_TRUE(f.Setup());
    f.session.ForgetRecord(f.record);
    // A complete packet with a 6-byte AV header and one data byte, so the missing record is the
    // only reason for it not to arrive.
    const Bytes video =
        RtpDatagram(EnginePacket(CG_PACKET_VIDEO, 7, Concat({U16(1), U16(0), U16(0), {5}})));
    EXPECT_EQ(f.session.InjectDatagram(video.data(), video.size(), kServerIp, f.server.port), 0);
    EXPECT_TRUE(f.owner.Calls().empty());
    EXPECT_FALSE(f.session.IsMediaActive());
}

// A display update sets the data flag alone, and audio sets the media flag even with no data
// behind its AV header. The reset clears both.
TEST(RtpClientSession, ReceiveFlagsFollowWhatArrives)
{
    SessionFixture f;
    ASSERT_TRUE(f.Setup());
    EXPECT_FALSE(f.session.IsDataActive());
    const Bytes display = RtpDatagram(EnginePacket(CG_PACKET_DATA_DISPLAY_UPDATE, 0, {}));
    f.session.InjectDatagram(display.data(), display.size(), kServerIp, f.server.port);
    EXPECT_TRUE(f.session.IsDataActive());
    EXPECT_FALSE(f.session.IsMediaActive());
    const Bytes audio = RtpDatagram(EnginePacket(CG_PACKET_AUDIO, 6, Concat({U16(1), U16(0), U16(0)})));
    f.session.InjectDatagram(audio.data(), audio.size(), kServerIp, f.server.port);
    EXPECT_TRUE(f.session.IsMediaActive());
    f.session.ResetReceiveFlags();
    EXPECT_FALSE(f.session.IsMediaActive());
    EXPECT_FALSE(f.session.IsDataActive());
}

// The test runs the whole way with real threads: the socket, the RTP thread, the owner's queue and
// the engine thread that handles the hello.
TEST(RtpClientSessionThread, ThreadQueuesPacketsToTheEngineThread)
{
    SessionFixture f;
    ASSERT_TRUE(f.owner.Init(""));
    ASSERT_TRUE(f.Setup());
    ASSERT_TRUE(f.session.StartThread());
    streamserver::HelloFields hello;
    hello.peerType = 4;
    hello.counter = 1;
    hello.senderNumber = 4242;
    hello.receiverNumber = 0;
    ASSERT_TRUE(f.server.SendTo(kClientIp, f.server.port,
                                RtpDatagram(streamserver::EncodePacket(streamserver::kHelloRtp,
                                                                       streamserver::EncodeHello(hello)))));
    // Queued by the RTP thread, handled on the engine thread.
    ASSERT_TRUE(WaitUntil([&] { return f.owner.HandledCount(CG_PACKET_HELLO_RTP) == 1; }));
    EXPECT_TRUE(f.session.IsDataActive());
    // The RTP thread stops before the engine thread, because it is the one that feeds the engine
    // thread's queue.
    f.session.StopThread();
    f.owner.StopThread();
}

// The RTP thread hands packets on without the session lock: a sender (input,
// hellos) goes out while a handler is still busy with a packet.
TEST(RtpClientSessionThread, SendersAreNotHeldWhileTheThreadHandsPacketsOn)
{
    // Holds the RTP thread inside OnHello until Release is called, which gives the test a handler
    // that is busy for as long as it needs.
    class BlockingSession final : public CRTPClientSession {
    public:
        // Stops the thread while the mutex and the condition variable still exist, as the thread
        // may be waiting on them.
        ~BlockingSession() override { StopThread(); }
        void OnHello(const CGNetHeader& header, const uint8_t* payload) override
        {
            // Set before the wait, so the test knows that the handler has been entered when it
            // starts the sender.
            entered.store(true);
            std::unique_lock<std::mutex> lock(mutex);
            // The condition is checked under the mutex, so a release that comes before the wait is
            // not missed and a spurious wake-up does not end it.
            released.wait(lock, [&] { return release; });
            // The hello goes on to the owner only after the release, and the test waits for that
            // near its end.
            CRTPClientSession::OnHello(header, payload);
        }
        void Release()
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
            released.notify_all();
        }
        std::atomic<bool> entered{false};
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
    };

    ServerRtpEnd server;
    RecordingOwner owner;
    ASSERT_TRUE(owner.Init(""));
    CConnectionInfo prepared;
    prepared.connection = std::make_unique<CCGConnection>();
    CConnectionInfo* record = owner.AddConnectionRecord(std::move(prepared));
    BlockingSession session;
    ASSERT_TRUE(SetupAgainstServer(session, server, &owner, record));
    ASSERT_TRUE(session.StartThread());
    streamserver::HelloFields hello;
    hello.peerType = 4;
    hello.counter = 1;
    hello.senderNumber = 4242;
    ASSERT_TRUE(server.SendTo(kClientIp, server.port,
                              RtpDatagram(streamserver::EncodePacket(streamserver::kHelloRtp,
                                                                     streamserver::EncodeHello(hello)))));
    ASSERT_TRUE(WaitUntil([&] { return session.entered.load(); }));

    std::atomic<bool> sent{false};
    // Starts at 1 so that the 0 expected below can only come from the send.
    std::atomic<int> status{1};
    std::thread sender([&] {
        const uint8_t input[] = {0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2A};
        // If the RTP thread kept the session lock while it is inside OnHello, this call would
        // block until the release.
        status.store(session.SendRTPLocked(input, sizeof(input), kRTPEnginePayloadType, false, 0));
        sent.store(true);
    });
    // The result is stored and checked later. The handler has to be released first in either case,
    // because a blocked sender would make the join below wait forever.
    const bool sentWhileBusy = WaitUntil([&] { return sent.load(); });
    session.Release();
    sender.join();
    EXPECT_TRUE(sentWhileBusy);
    EXPECT_EQ(status.load(), 0);
    // The held hello must not be lost: after the release it still has to be handled, and exactly
    // once.
    ASSERT_TRUE(WaitUntil([&] { return owner.HandledCount(CG_PACKET_HELLO_RTP) == 1; }));
    session.StopThread();
    owner.StopThread();
}
