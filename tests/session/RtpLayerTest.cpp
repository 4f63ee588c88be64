// The project's RTP layer: RFC 3550 headers read and written, sessions over
// loopback UDP, the receive modes and the bounds on what waits to be taken.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "SessionTestSupport.h"
#include "session/rtp/RTPSession.h"

using namespace clienttest;
using rtp::RTPIPv4Address;
using rtp::RTPPacket;
using rtp::RTPSession;

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

// The timestamp unit has to be set because Create refuses parameters without one, as
// CreationAndSendingErrors shows. The maximum packet size counts the 12-byte RTP header as well as
// the payload, so 100 leaves room for 88 payload bytes.
rtp::RTPSessionParams SessionParams(bool acceptOwn = false, size_t maxPacket = 4000)
{
    rtp::RTPSessionParams params;
    params.SetOwnTimestampUnit(1.0 / 90000.0);
    params.SetAcceptOwnPackets(acceptOwn);
    params.SetMaximumPacketSize(maxPacket);
    return params;
}

// With a port base of 0 the session finds its own free ports, so tests do not depend on fixed
// numbers. The real port is known after Create and is read with GetLocalRTPPort.
rtp::RTPUDPv4TransmissionParams Transmission(uint16_t portbase = 0, uint32_t bindIp = kLoopback)
{
    rtp::RTPUDPv4TransmissionParams params;
    params.SetPortbase(portbase);
    params.SetBindIP(bindIp);
    return params;
}

// Polls (bounded) until the session has a packet waiting, then takes it.
std::unique_ptr<RTPPacket> TakeOne(RTPSession& session, uint32_t timeoutMs = 2000)
{
    std::unique_ptr<RTPPacket> packet;
    // The predicate turns true on the first packet taken, so a second one that arrived in the same
    // poll stays queued for the next call. On time-out the result is null, which callers must
    // check before using it.
    WaitUntil(
        [&] {
            session.Poll();
            if (session.GotoFirstSourceWithData())
                packet = session.GetNextPacket();
            return packet != nullptr;
        },
        timeoutMs);
    return packet;
}

}  // namespace

TEST(RtpPacket, ParsesHeadersAndRefusesMalformedDatagrams)
{
    struct Case {
        const char* name;
        Bytes datagram;
        int status;              // 0: parsed
        size_t payloadOffset;    // where the payload starts (parsed only)
        size_t payloadLength;
    };
    // V=2 headers by hand: 0x80 | P(0x20) | X(0x10) | CC; then M|PT, seq, ts, SSRC.
    const Bytes kHeader = {0x80, 0x7F, 0x12, 0x34, 0, 0, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
    // Replaces the first two bytes and appends the tail, leaving sequence, timestamp and SSRC as
    // in kHeader. That lets all accepted cases share one set of field checks. The list must hold
    // two values, because both are read without a size check.
    auto with = [&](std::initializer_list<uint8_t> firstTwo, Bytes tail) {
        Bytes d = kHeader;
        d[0] = *firstTwo.begin();
        d[1] = *(firstTwo.begin() + 1);
        d.insert(d.end(), tail.begin(), tail.end());
        return d;
    };
    // The offset is 12 + 4 per CSRC, plus 4 + 4 per word for an extension. Two CSRCs give 12 + 8 =
    // 20, and the ten-byte tail leaves 2 payload bytes. One extension word gives 12 + 4 + 4 = 20,
    // leaving 1. With padding, the last byte is the count: 5 tail bytes less 3 leave 2. In the
    // case of padding into the CSRCs the last byte, 6, belongs to the CSRC itself and the payload
    // is empty, so the count has nothing to remove.
    const Case kCases[] = {
        {"header only", kHeader, 0, 12, 0},
        {"plain payload", with({0x80, 0x7F}, {1, 2, 3}), 0, 12, 3},
        {"two CSRCs", with({0x82, 0x7F}, {0, 0, 0, 1, 0, 0, 0, 2, 9, 9}), 0, 20, 2},
        {"extension of one word", with({0x90, 0x7F}, {0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 5}), 0, 20, 1},
        {"padding of three", with({0xA0, 0x7F}, {1, 2, 0, 0, 3}), 0, 12, 2},
        {"eleven bytes", Bytes(kHeader.begin(), kHeader.begin() + 11), rtp::ERR_RTP_PACKET_TOOSMALL, 0, 0},
        {"version 1", with({0x40, 0x7F}, {}), rtp::ERR_RTP_PACKET_BADVERSION, 0, 0},
        {"version 3", with({0xC0, 0x7F}, {}), rtp::ERR_RTP_PACKET_BADVERSION, 0, 0},
        {"CSRC list past the end", with({0x8F, 0x7F}, {1, 2, 3, 4}), rtp::ERR_RTP_PACKET_BADCSRC, 0, 0},
        {"extension head past the end", with({0x90, 0x7F}, {0xBE, 0xDE}), rtp::ERR_RTP_PACKET_BADEXTENSION, 0, 0},
        {"extension words past the end", with({0x90, 0x7F}, {0xBE, 0xDE, 0xFF, 0xFF, 1}),
         rtp::ERR_RTP_PACKET_BADEXTENSION, 0, 0},
        {"padding count 0", with({0xA0, 0x7F}, {1, 2, 0}), rtp::ERR_RTP_PACKET_BADPADDING, 0, 0},
        {"padding longer than the payload", with({0xA0, 0x7F}, {1, 9}), rtp::ERR_RTP_PACKET_BADPADDING, 0, 0},
        {"padding into the CSRCs", with({0xA1, 0x7F}, {0, 0, 0, 6}), rtp::ERR_RTP_PACKET_BADPADDING, 0, 0},
        {"RTCP sender report", with({0x80, 200}, {}), rtp::ERR_RTP_PACKET_ISRTCP, 0, 0},
        {"RTCP receiver report", with({0x81, 201}, {0, 0, 0, 0}), rtp::ERR_RTP_PACKET_ISRTCP, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts at a value that is not success, so a Parse that left the status untouched would
        // fail the accepted cases.
        int status = 1;
        auto packet = RTPPacket::Parse(c.datagram.data(), c.datagram.size(), 77, &status);
        EXPECT_EQ(status, c.status);
        // A refused datagram yields no packet, so the field checks below, which dereference it,
        // have to be skipped.
        if (c.status != 0) {
            EXPECT_EQ(packet, nullptr);
            continue;
        }
        ASSERT_NE(packet, nullptr);
        // The payload pointer points into the packet's own data, so the difference between the two
        // is the length of the headers.
        EXPECT_EQ(packet->GetPayloadData() - packet->GetPacketData(), static_cast<ptrdiff_t>(c.payloadOffset));
        EXPECT_EQ(packet->GetPayloadLength(), c.payloadLength);
        // The packet length stays that of the whole datagram, padding included: the padded case
        // reports 17 bytes here but a payload of 2.
        EXPECT_EQ(packet->GetPacketLength(), c.datagram.size());
        EXPECT_EQ(packet->GetPayloadType(), 127);
        EXPECT_EQ(packet->GetSequenceNumber(), 0x1234);
        EXPECT_EQ(packet->GetTimestamp(), 0x100u);
        EXPECT_EQ(packet->GetSSRC(), 0xDEADBEEFu);
        EXPECT_EQ(packet->GetReceiveTime(), 77u);
    }
}

TEST(RtpPacket, BuildWritesTheFixedHeaderTheServerCodecReads)
{
    const Bytes payload = {'h', 'i'};
    uint8_t out[64];
    const size_t size = RTPPacket::Build(out, sizeof(out), 127, true, 0xFFFF, 0x01020304, 0xCAFEBABE, payload.data(),
                                         payload.size());
    // 12 header bytes and 2 of payload. This is the exact need, which is why the 13-byte buffer
    // further down is refused with 0.
    ASSERT_EQ(size, 14u);
    // The second byte carries the marker in its top bit and the type in the other seven: 0x80 |
    // 127 = 0xFF. Sequence, timestamp and SSRC follow with the high byte first.
    EXPECT_EQ((Bytes(out, out + 12)),
              (Bytes{0x80, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xCA, 0xFE, 0xBA, 0xBE}));
    streamserver::RtpFields decoded;
    // Decoding with the test server's codec checks the layout against a second implementation, not
    // against Parse from the same library.
    ASSERT_TRUE(streamserver::DecodeRtp(out, size, &decoded));
    EXPECT_EQ(decoded.payloadType, 127);
    EXPECT_TRUE(decoded.marker);
    EXPECT_EQ(decoded.sequence, 0xFFFF);
    EXPECT_EQ(decoded.payload, payload);
    // Too small a buffer writes nothing.
    EXPECT_EQ(RTPPacket::Build(out, 13, 127, false, 1, 1, 1, payload.data(), payload.size()), 0u);
}

TEST(RtpSession, SendsAndReceivesOverLoopback)
{
    sessiontest::TestClock clock(5000);
    RTPSession sender;
    RTPSession receiver;
    // Only the receiver gets the manual clock, which stays at 5000, so the receive time can be
    // compared exactly.
    receiver.SetClock(&clock);
    ASSERT_EQ(sender.Create(SessionParams(), Transmission()), 0);
    ASSERT_EQ(receiver.Create(SessionParams(), Transmission()), 0);
    EXPECT_NE(sender.GetLocalRTPPort(), 0);
    EXPECT_NE(sender.GetLocalRTCPPort(), 0);
    ASSERT_EQ(sender.AddDestination(RTPIPv4Address(kLoopback, receiver.GetLocalRTPPort())), 0);
    // A repeated destination is refused and not stored twice. Otherwise each packet would go out
    // twice and the final count of 2 datagrams would not hold.
    EXPECT_EQ(sender.AddDestination(RTPIPv4Address(kLoopback, receiver.GetLocalRTPPort())),
              rtp::ERR_RTP_ADDRESS_ALREADYINLIST);

    // Both values are read before anything is sent, and the checks below are relative to them, so
    // the test does not assume where a session starts counting.
    const uint16_t firstSequence = sender.GetNextSequenceNumber();
    const uint32_t firstTimestamp = sender.GetCurrentTimestamp();
    const Bytes one = {1, 2, 3};
    // The last argument is the timestamp step applied after this packet. The first packet
    // therefore carries firstTimestamp and the second carries firstTimestamp + 3000.
    ASSERT_EQ(sender.SendPacket(one.data(), one.size(), 127, false, 3000), 0);
    ASSERT_EQ(sender.SendPacket(one.data(), 1, 96, true, 0), 0);

    auto first = TakeOne(receiver);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Bytes(first->GetPayloadData(), first->GetPayloadData() + first->GetPayloadLength()), one);
    EXPECT_EQ(first->GetPayloadType(), 127);
    EXPECT_FALSE(first->HasMarker());
    EXPECT_EQ(first->GetSequenceNumber(), firstSequence);
    EXPECT_EQ(first->GetTimestamp(), firstTimestamp);
    EXPECT_EQ(first->GetSSRC(), sender.GetLocalSSRC());
    EXPECT_EQ(first->GetReceiveTime(), 5000u);
    auto second = TakeOne(receiver);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetPayloadType(), 96);
    EXPECT_TRUE(second->HasMarker());
    // The cast matters when the first number is 65535: the addition is done in int and gives
    // 65536, while the sequence on the wire wraps to 0.
    EXPECT_EQ(second->GetSequenceNumber(), static_cast<uint16_t>(firstSequence + 1));
    EXPECT_EQ(second->GetTimestamp(), firstTimestamp + 3000);
    EXPECT_EQ(receiver.GetCounters().rtpDatagrams, 2u);
}

TEST(RtpSession, ReceiveModesFilterBySenderAddressAndPort)
{
    RTPSession sender;
    ASSERT_EQ(sender.Create(SessionParams(), Transmission()), 0);
    // The cases compare against the sender's real source port, so one sender has to live through
    // all of them while each case gets a fresh receiver.
    const uint16_t from = sender.GetLocalRTPPort();
    struct Case {
        const char* name;
        rtp::ReceiveMode mode;
        RTPIPv4Address entry;
        bool accepted;
    };
    // AcceptSome and IgnoreSome share one list and read it in opposite ways. An entry with port 0
    // matches any port of its address; otherwise both address and port must match, so from + 2 on
    // loopback is not a match.
    const Case kCases[] = {
        {"accept all", rtp::ReceiveMode::AcceptAll, RTPIPv4Address(), true},
        {"accept some: listed", rtp::ReceiveMode::AcceptSome, RTPIPv4Address(kLoopback, from), true},
        {"accept some: any port", rtp::ReceiveMode::AcceptSome, RTPIPv4Address(kLoopback, 0, 0), true},
        {"accept some: other port", rtp::ReceiveMode::AcceptSome,
         RTPIPv4Address(kLoopback, static_cast<uint16_t>(from + 2)), false},
        {"accept some: other address", rtp::ReceiveMode::AcceptSome, RTPIPv4Address(kServerIp, from), false},
        {"ignore some: listed", rtp::ReceiveMode::IgnoreSome, RTPIPv4Address(kLoopback, from), false},
        {"ignore some: other", rtp::ReceiveMode::IgnoreSome, RTPIPv4Address(kServerIp, from), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RTPSession receiver;
        ASSERT_EQ(receiver.Create(SessionParams(), Transmission()), 0);
        ASSERT_EQ(receiver.SetReceiveMode(c.mode), 0);
        if (c.mode != rtp::ReceiveMode::AcceptAll) {
            ASSERT_EQ(receiver.AddToAcceptList(c.entry), 0);
        }
        // Drops the previous case's receiver, so the one byte goes to the current receiver alone.
        sender.ClearDestinations();
        ASSERT_EQ(sender.AddDestination(RTPIPv4Address(kLoopback, receiver.GetLocalRTPPort())), 0);
        const uint8_t byte = 7;
        ASSERT_EQ(sender.SendPacket(&byte, 1, 127, false, 0), 0);
        // rtpDatagrams also counts datagrams that the filter turns away. Waiting on it proves the
        // datagram has arrived, so finding no source afterwards means it was refused and not
        // merely late.
        ASSERT_TRUE(WaitUntil([&] {
            receiver.Poll();
            return receiver.GetCounters().rtpDatagrams == 1;
        }));
        EXPECT_EQ(receiver.GotoFirstSourceWithData(), c.accepted);
        EXPECT_EQ(receiver.GetCounters().notAccepted, c.accepted ? 0u : 1u);
    }
}

TEST(RtpSession, OwnPacketsAreKeptOnlyWhenAsked)
{
    for (bool acceptOwn : {false, true}) {
        SCOPED_TRACE(acceptOwn);
        RTPSession session;
        ASSERT_EQ(session.Create(SessionParams(acceptOwn), Transmission()), 0);
        // The session sends to its own RTP port, so its packet comes back to it as one of its own.
        ASSERT_EQ(session.AddDestination(RTPIPv4Address(kLoopback, session.GetLocalRTPPort())), 0);
        const uint8_t byte = 1;
        ASSERT_EQ(session.SendPacket(&byte, 1, 127, false, 0), 0);
        ASSERT_TRUE(WaitUntil([&] {
            session.Poll();
            return session.GetCounters().rtpDatagrams == 1;
        }));
        // The datagram is counted as received in both rounds. Without the option it ends up in the
        // dropped counter and no source has data.
        EXPECT_EQ(session.GotoFirstSourceWithData(), acceptOwn);
        EXPECT_EQ(session.GetCounters().dropped, acceptOwn ? 0u : 1u);
    }
}

TEST(RtpSession, CreationAndSendingErrors)
{
    RTPSession session;
    const uint8_t byte = 0;
    // Each of these calls needs a created session and must report that through its status.
    EXPECT_EQ(session.SendPacket(&byte, 1, 127, false, 0), rtp::ERR_RTP_SESSION_NOTCREATED);
    EXPECT_EQ(session.Poll(), rtp::ERR_RTP_SESSION_NOTCREATED);
    EXPECT_EQ(session.AddDestination(RTPIPv4Address(kLoopback, 5000)), rtp::ERR_RTP_SESSION_NOTCREATED);
    EXPECT_EQ(session.BeginDataAccess(), rtp::ERR_RTP_SESSION_NOTCREATED);

    rtp::RTPSessionParams noUnit;
    EXPECT_EQ(session.Create(noUnit, Transmission()), rtp::ERR_RTP_SESSION_ILLEGALTIMESTAMPUNIT);
    // 11 is one byte less than the fixed RTP header, so not even an empty packet would fit.
    EXPECT_EQ(session.Create(SessionParams(false, 11), Transmission()), rtp::ERR_RTP_SESSION_ILLEGALMAXPACKETSIZE);
    // RTCP would need port 65536.
    EXPECT_EQ(session.Create(SessionParams(), Transmission(65535)), rtp::ERR_RTP_UDPV4TRANS_ILLEGALPORTS);
    // A failed Create leaves the session inactive and reusable: the same object is created
    // successfully just below.
    EXPECT_FALSE(session.IsActive());

    ASSERT_EQ(session.Create(SessionParams(false, 100), Transmission()), 0);
    EXPECT_EQ(session.Create(SessionParams(), Transmission()), rtp::ERR_RTP_SESSION_ALREADYCREATED);
    // 12 + 89 = 101, one byte over the maximum of 100 set above.
    const Bytes big(89, 0);
    EXPECT_EQ(session.SendPacket(big.data(), big.size(), 127, false, 0), rtp::ERR_RTP_PACKET_TOOBIG);
    EXPECT_EQ(session.SendPacket(big.data(), 88, 127, false, 0), 0);  // 12 + 88 = the maximum
    // The payload type field has seven bits, so 127 is the highest value that fits.
    EXPECT_EQ(session.SendPacket(big.data(), 1, 128, false, 0), rtp::ERR_RTP_INVALIDPARAMETER);

    // Both ports of a taken pair refuse a second session.
    RTPSession second;
    EXPECT_EQ(second.Create(SessionParams(), [&] {
                  auto t = Transmission(session.GetLocalRTPPort());
                  t.SetAllowAddressReuse(false);
                  return t;
              }()),
              rtp::ERR_RTP_UDPV4TRANS_CANTBINDRTPSOCKET);
    // Destroy also resets the local port to 0, so a stale number cannot be read back.
    session.Destroy();
    EXPECT_FALSE(session.IsActive());
    EXPECT_EQ(session.GetLocalRTPPort(), 0);
}

// Address reuse only where the caller asks: a session left at the default
// shares its ports with nobody, not even a socket that asks for reuse.
TEST(RtpSession, AddressReuseOnlyWhenAsked)
{
    const auto reusing = [](uint16_t port) {
        auto t = Transmission(port);
        t.SetAllowAddressReuse(true);
        return t;
    };
    EXPECT_FALSE(rtp::RTPUDPv4TransmissionParams().GetAllowAddressReuse());
    RTPSession plain;
    ASSERT_EQ(plain.Create(SessionParams(), Transmission()), 0);
    RTPSession intruder;
    // On Linux two UDP sockets can share an address only if both set the reuse option, so asking
    // for it on the second side is not enough.
    EXPECT_EQ(intruder.Create(SessionParams(), reusing(plain.GetLocalRTPPort())),
              rtp::ERR_RTP_UDPV4TRANS_CANTBINDRTPSOCKET);
}

TEST(RtpSession, WaitingPacketsAndSourcesAreBounded)
{
    RTPSession session;
    ASSERT_EQ(session.Create(SessionParams(), Transmission()), 0);
    const RTPIPv4Address from(kServerIp, 4000);
    const Bytes datagram = RtpDatagram({1});
    // Datagrams are handed straight to the session, so the counts do not depend on socket buffers
    // or timing. The same datagram is accepted each time: a repeated sequence number still takes a
    // place in the queue.
    for (size_t i = 0; i < RTPSession::kMaxQueuedPackets; ++i)
        ASSERT_EQ(session.ProcessDatagram(datagram.data(), datagram.size(), from, false), 0);
    EXPECT_EQ(session.ProcessDatagram(datagram.data(), datagram.size(), from, false), rtp::ERR_RTP_PACKET_QUEUEFULL);
    EXPECT_EQ(session.GetQueuedPacketCount(), RTPSession::kMaxQueuedPackets);

    // Taking them frees the room; the source is forgotten at the next poll.
    ASSERT_TRUE(session.GotoFirstSourceWithData());
    size_t taken = 0;
    while (session.GetNextPacket())
        ++taken;
    EXPECT_EQ(taken, RTPSession::kMaxQueuedPackets);
    EXPECT_FALSE(session.GotoNextSourceWithData());
    // This poll is needed before the source limit is tested, since the drained source would
    // otherwise still count towards it.
    session.Poll();

    // One packet for each SSRC from 1 to kMaxSources fills the source table.
    for (uint32_t ssrc = 1; ssrc <= RTPSession::kMaxSources; ++ssrc) {
        const Bytes d = RtpDatagram({1}, 1, ssrc);
        ASSERT_EQ(session.ProcessDatagram(d.data(), d.size(), from, false), 0);
    }
    // 999 must lie outside the range used above, or this would be one more packet of a known
    // source. The refusal uses the same code as a full queue.
    const Bytes extra = RtpDatagram({1}, 1, 999);
    EXPECT_EQ(session.ProcessDatagram(extra.data(), extra.size(), from, false), rtp::ERR_RTP_PACKET_QUEUEFULL);

    // Sources are visited in turn, each once.
    size_t sources = 0;
    // GotoFirstSourceWithData already selects a source, so the body has to run before the first
    // move to the next one. Each source is emptied before moving on.
    if (session.GotoFirstSourceWithData()) {
        do {
            ++sources;
            while (session.GetNextPacket()) {
            }
        } while (session.GotoNextSourceWithData());
    }
    EXPECT_EQ(sources, RTPSession::kMaxSources);
}

TEST(RtpSession, RtcpIsCheckedAndDropped)
{
    RTPSession session;
    ASSERT_EQ(session.Create(SessionParams(), Transmission()), 0);
    const RTPIPv4Address from(kServerIp, 4001);
    // The length field counts 32-bit words after the first: 1 means 4 + 4 = 8 bytes, which this
    // report has. The second array has type 127 and claims a word it does not carry.
    const Bytes receiverReport = {0x80, 201, 0, 1, 0, 0, 0, 1};
    const Bytes notRtcp = {0x80, 127, 0, 1};
    EXPECT_EQ(session.ProcessDatagram(receiverReport.data(), receiverReport.size(), from, true), 0);
    EXPECT_EQ(session.ProcessDatagram(notRtcp.data(), notRtcp.size(), from, true), rtp::ERR_RTP_RTCP_INVALIDPACKET);
    EXPECT_FALSE(session.GotoFirstSourceWithData());
    // Both datagrams are counted, the refused one included, and neither creates a source with
    // data.
    EXPECT_EQ(session.GetCounters().rtcpDatagrams, 2u);
}

TEST(RtpErrors, EveryCodeHasItsOwnText)
{
    EXPECT_STREQ(rtp::GetErrorString(0), "No error");
    EXPECT_STREQ(rtp::GetErrorString(rtp::ERR_RTP_SESSION_NOTCREATED), "The session has not been created");
    // Pins the number itself, so that a reordering of the codes is noticed.
    EXPECT_EQ(rtp::ERR_RTP_SESSION_NOTCREATED, -62);
    EXPECT_STREQ(rtp::GetErrorString(-9999), "Unknown error code");
    EXPECT_STREQ(RTPErrorText(kRTPStatusNotActive), "The RTP session is not active");
}
