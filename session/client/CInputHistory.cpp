/*
 * Keeps the capped record list and rebuilds the joined payload, its header and the re-send times
 * from it with each added input, all under the history's lock.
 */
#include "session/client/CInputHistory.h"

void CInputRecordList::Add(std::vector<uint8_t>&& record)
{
    m_total += record.size();
    m_records.push_back(std::move(record));
    // A record above the cap drops out itself: with a cap of 1294, adding 1300 bytes to 200
    // removes both and leaves a total of 0.
    while (m_total > m_maxBytes && !m_records.empty()) {
        m_total -= m_records.front().size();
        m_records.pop_front();
    }
}

std::vector<uint8_t> CInputRecordList::Joined() const
{
    std::vector<uint8_t> joined;
    JoinInto(joined);
    return joined;
}

void CInputRecordList::JoinInto(std::vector<uint8_t>& out) const
{
    out.clear();
    out.reserve(m_total);
    for (const auto& record : m_records)
        out.insert(out.end(), record.begin(), record.end());
}

void CInputHistory::AddLocked(const uint8_t* payload, uint16_t length, uint16_t index, uint32_t now)
{
    std::vector<uint8_t> record;
    record.reserve(kRecordHeaderBytes + length);
    const uint16_t sequence = m_nextSequence;
    m_nextSequence = static_cast<uint16_t>(sequence + 1);
    // Low byte first: 258 is stored as 2, 1.
    for (uint16_t value : {sequence, length}) {
        record.push_back(static_cast<uint8_t>(value));
        record.push_back(static_cast<uint8_t>(value >> 8));
    }
    record.insert(record.end(), payload, payload + length);
    m_records.Add(std::move(record));
    m_records.JoinInto(m_payload);
    m_header = CGNetHeader{CG_PACKET_INPUT_HISTORY, static_cast<uint32_t>(m_payload.size())};
    // A record without an index (an input-map chunk) keeps the last one's.
    if (index != 0)
        m_newestInputIndex = index;
    m_firstSend = now;
    // Tick doubles the time since m_firstSend: an input added at 100 is due at 101, and ticks on
    // time then set 103 and 109.
    m_nextResend = now + 1;
}

std::vector<uint8_t> CInputHistory::Payload()
{
    CCritSectLock lock(m_lock);
    return m_payload;
}

uint32_t CInputHistory::NextResend()
{
    CCritSectLock lock(m_lock);
    return m_nextResend;
}
