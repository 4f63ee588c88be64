/*
 * Carries an input from route lookup to the wire. GetRoute fills an InputRoute,
 * AddInputSequenceData appends the extra section with a fresh index, and TransmitInput takes the
 * same header, payload and index and picks the RTP history or a plain TCP packet. Raw records go
 * through TransmitRaw, which has a history and a lock of its own. The re-sends from Tick and
 * SendInputHistory look the route up again at each send, so they don't depend on a record that an
 * earlier input used.
 */
#include "session/client/CClientInputTransmit.h"

#include <algorithm>
#include <atomic>

#include "core/log/CGLog.h"
#include "core/text/WireBytes.h"
#include "input/RawInputRecord.h"
#include "session/net/CConnectionInfo.h"

namespace {

// Once per process: an old server is named once, not at every input.
std::atomic<bool> g_peerVersionReported{false};

}  // namespace

bool CClientInputTransmit::GetRoute(InputRoute* route)
{
    const int32_t tcpPackets = m_hooks.tcpPackets();
    if (!m_hooks.firstRecord(route))
        return false;
    // The hook leaves rtpUsable alone, so the verdict is derived here from the wait counter, the
    // handshake and the TCP setting.
    route->rtpUsable = IsRtpUsable(route->waitCounter, tcpPackets, route->handshake);
    return true;
}

uint16_t CClientInputTransmit::GenerateInputIndex(CConnectionInfo* record)
{
    // 0 doubles as "no index": a null record and a failed takeIndex both give it, and the history
    // then keeps the index it already waits for.
    uint16_t index = 0;
    if (!record || !m_hooks.takeIndex(record, &index))
        return 0;
    const uint32_t now = m_hooks.now();
    m_hooks.indexGenerated(index, now);
    CGLogTopic(g_logLevelJoystickInput, "Generated input index %3d at %d", index, static_cast<int>(now));
    return index;
}

void CClientInputTransmit::AddInputSequenceData(const InputRoute& route, CGNetHeader& header,
                                                std::vector<uint8_t>& payload, uint16_t* index)
{
    if (!route.record) {
        CGLog(CGLOG_ERROR, "AddInputSequenceData: pConnInfo is null");
        return;
    }
    // An older peer gets the packet unchanged. Like the other early returns this leaves *index
    // unwritten, so the caller must set it beforehand.
    if (!route.version.AtLeast(kPeerVersionInputIndex))
        return;
    if (payload.size() < 2) {
        CGLog(CGLOG_ERROR, "AddInputSequenceData: data buffer too small (<2) even for input header field");
        return;
    }
    if (payload.size() < header.length) {
        CGLog(CGLOG_ERROR, "AddInputSequenceData: data buffer too small (<%d) to contain data required by header",
              static_cast<int>(header.length));
        return;
    }
    const uint16_t mask = ReadLE16(payload.data());
    if (mask & kMaskExtra) {
        CGLog(CGLOG_ERROR, "AddInputSequenceData: called on input packet data with CG_INPUT_EXTRA already set");
        return;
    }
    WriteLE16(payload.data(), static_cast<uint16_t>(mask | kMaskExtra));
    // This also cuts bytes past header.length, so the section follows the declared data directly:
    // length 20 in a 32-byte payload gives 25 bytes, with the section at offset 20.
    payload.resize(header.length + kExtraBytes);
    // Taken after the resize, which may move the buffer.
    uint8_t* extra = payload.data() + header.length;
    extra[0] = 1;
    extra[1] = 1;
    extra[2] = 2;
    *index = GenerateInputIndex(route.record);
    WriteLE16(extra + 3, *index);
    header.length += kExtraBytes;
}

void CClientInputTransmit::TransmitInput(const InputRoute& route, const CGNetHeader& header,
                                         const std::vector<uint8_t>& payload, uint16_t index)
{
    if (route.version.AtLeast(kPeerVersionInputHistory)) {
        if (route.rtpUsable) {
            // The route was just looked up: the first send uses it as it is.
            m_history.AddAndSend(payload.data(), static_cast<uint16_t>(header.length), index, m_hooks.now(),
                                 [&](const CGNetHeader& h, const uint8_t* p) { return m_hooks.sendRtp(route, h, p); });
            return;
        }
        CGLog(CGLOG_IMPORTANT, "RTP not ready: %d, %c", static_cast<int>(route.waitCounter), route.handshake ? 'Y' : 'N');
    } else if (!g_peerVersionReported.exchange(true)) {
        CGLog(CGLOG_IMPORTANT, "Peer version reports %d.%d.%d", route.version.major, route.version.minor,
              route.version.patch);
    }
    // An input sent here is not added to m_history, so later re-sends don't carry it.
    m_hooks.sendTcp(route, kInputPriority, header, payload.data());
}

void CClientInputTransmit::TransmitRaw(const InputRoute& route, const RawInputRecord* record)
{
    RawInputRecord copy;
    size_t length = 0;
    if (record) {
        copy = *record;
        // Capped because both paths below read length bytes from copy.
        length = std::min<size_t>(copy.Length(), RawInputRecord::MAX_SIZE);
        // The index is stamped into the copy; the caller's record stays as it was.
        copy.PutU16(6, GenerateInputIndex(route.record));
    }
    if (route.rtpUsable) {
        // Held across the send, so that concurrent submissions leave in the order they were added.
        CCritSectLock lock(m_rawHistoryLock);
        if (record)
            m_rawHistory.Add(copy.data(), length);
        const std::vector<uint8_t> payload = m_rawHistory.Joined();
        const CGNetHeader header{CG_PACKET_RAW_INPUT, static_cast<uint32_t>(payload.size())};
        // An empty history still goes out as a bare type-25 packet.
        static const uint8_t kNothing = 0;
        m_hooks.sendRtp(route, header, payload.empty() ? &kNothing : payload.data());
        return;
    }
    // Without a record there is nothing to send over TCP, whereas the RTP branch still sends its
    // history.
    if (record) {
        const CGNetHeader header{CG_PACKET_RAW_INPUT, static_cast<uint32_t>(length)};
        m_hooks.sendTcp(route, kInputPriority, header, copy.data());
    }
}

bool CClientInputTransmit::SendInputHistory()
{
    return m_history.Send([&](const CGNetHeader& h, const uint8_t* p) { return SendHistoryPayload(h, p); });
}

void CClientInputTransmit::Tick()
{
    // The server's pickup of the newest input index ends the re-sends (the
    // history's own sequence numbers are a different counter).
    m_history.Tick(
        m_hooks.now(), [&](uint16_t index) { return m_hooks.pickedUp(index); },
        [&](const CGNetHeader& h, const uint8_t* p) { return SendHistoryPayload(h, p); });
}

bool CClientInputTransmit::SendHistoryPayload(const CGNetHeader& header, const uint8_t* payload)
{
    // Runs with the history's lock held. Without a record the send counts as failed, yet Tick
    // still schedules the next one.
    InputRoute route;
    if (!GetRoute(&route))
        return false;
    return m_hooks.sendRtp(route, header, payload);
}
