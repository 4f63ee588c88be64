#pragma once
// The input history the client re-sends over RTP: the newest input records
// that fit one datagram, joined into one INPUT_HISTORY payload, and the
// schedule of its re-sends (1 ms after the input, then each waiting twice as
// long as the history has been out, until the server has picked the newest
// input up). Also the plain
// capped list the raw-input history keeps.
//
// Threading: any input thread and the engine thread (Tick). Everything is
// guarded by "InputHistory"; the caller's send runs with it held, so a
// re-send can never put an older payload on the wire after a newer one.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/sync/CCritSect.h"
#include "core/os/ThreadSafety.h"
#include "session/net/CGNetHeader.h"

// Records kept newest last, the oldest dropped while their total exceeds the
// cap. Not locked: its owner guards it.
class CInputRecordList {
public:
    explicit CInputRecordList(size_t maxBytes) : m_maxBytes(maxBytes) {}
    void Add(const uint8_t* bytes, size_t length) { Add(std::vector<uint8_t>(bytes, bytes + length)); }
    void Add(std::vector<uint8_t>&& record);
    // The records in order, back to back.
    std::vector<uint8_t> Joined() const;
    // The same into out, whose memory is reused (a send per input).
    void JoinInto(std::vector<uint8_t>& out) const;
    size_t TotalBytes() const { return m_total; }

private:
    size_t m_maxBytes;
    std::deque<std::vector<uint8_t>> m_records;
    size_t m_total = 0;
};

class CInputHistory {
public:
    // A record: its u16 sequence number and u16 length, then the bytes.
    static constexpr size_t kRecordHeaderBytes = 4;

    explicit CInputHistory(size_t maxPayloadBytes) : m_records(maxPayloadBytes) {}

    // Adds one input packet's payload as the newest record and sends the
    // history at once. index: the input index the payload carries, whose
    // pickup by the server ends the re-sends (0: keeps the previous one's).
    // send(header, payload) is called with the lock held.
    template <typename Sender>
    void AddAndSend(const uint8_t* payload, uint16_t length, uint16_t index, uint32_t now, Sender send)
    {
        CCritSectLock lock(m_lock);
        AddLocked(payload, length, index, now);
        SendLocked(send);
    }

    // Sends the history as it stands; false when there is none (or the send failed).
    template <typename Sender>
    bool Send(Sender send)
    {
        CCritSectLock lock(m_lock);
        return SendLocked(send);
    }

    // A re-send when one is due; pickedUp(index) tells whether the server
    // has acknowledged the newest input, which ends the re-sends.
    template <typename PickedUp, typename Sender>
    void Tick(uint32_t now, PickedUp pickedUp, Sender send)
    {
        CCritSectLock lock(m_lock);
        if (m_payload.empty() || now < m_nextResend)
            return;
        if (m_newestInputIndex != 0 && pickedUp(m_newestInputIndex)) {
            m_payload.clear();
            return;
        }
        SendLocked(send);
        m_nextResend = now + 2 * (m_nextResend - m_firstSend);
    }

    // What a send would put on the wire now (empty: nothing to send).
    std::vector<uint8_t> Payload();
    uint32_t NextResend();

private:
    void AddLocked(const uint8_t* payload, uint16_t length, uint16_t index, uint32_t now) REQUIRES(m_lock);
    template <typename Sender>
    bool SendLocked(Sender& send) REQUIRES(m_lock)
    {
        if (m_payload.empty())
            return false;
        return send(m_header, m_payload.data());
    }

    CCritSect m_lock{"InputHistory"};
    CInputRecordList m_records GUARDED_BY(m_lock);
    std::vector<uint8_t> m_payload GUARDED_BY(m_lock);  // empty: nothing to re-send
    CGNetHeader m_header GUARDED_BY(m_lock){CG_PACKET_INPUT_HISTORY, 0};
    uint16_t m_nextSequence GUARDED_BY(m_lock) = 0;
    uint16_t m_newestInputIndex GUARDED_BY(m_lock) = 0;
    uint32_t m_firstSend GUARDED_BY(m_lock) = 0;
    uint32_t m_nextResend GUARDED_BY(m_lock) = 0;
};
