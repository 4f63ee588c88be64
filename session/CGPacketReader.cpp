/*
 * Collects a header and then its payload through one repeated cycle: ask for the pointer and the
 * count, write, commit. Once a packet is ready, the pointer is null and the count 0 until Consume
 * starts the next header.
 */
#include "session/CGPacketReader.h"

#include <cstring>

#include "core/osa_system.h"

CGPacketReader::~CGPacketReader()
{
    Consume();
}

uint8_t* CGPacketReader::WritePointer()
{
    if (m_ready)
        return nullptr;
    return m_state == 0 ? m_headerBytes + m_read : m_payload + m_read;
}

size_t CGPacketReader::BytesWanted() const
{
    if (m_ready)
        return 0;
    return m_state == 0 ? kCGNetHeaderSize - m_read : m_header.length - m_read;
}

CGPacketReader::Status CGPacketReader::Commit(size_t n)
{
    // A refused commit changes nothing.
    if (m_ready || n > BytesWanted())
        return kNeedMore;
    m_read += n;
    if (m_state == 0) {
        if (m_read < kCGNetHeaderSize)
            return kNeedMore;
        // The length is looked at only once the whole header is in.
        std::memcpy(&m_header, m_headerBytes, sizeof(m_header));
        // The count restarts because it now measures payload bytes.
        m_read = 0;
        if (m_header.length == 0) {
            m_ready = true;
            return kPacketReady;
        }
        // Checked before allocating, so the announced length cannot demand more than the limit.
        if (m_header.length > kCGMaxTcpPayload)
            return kBadSize;
        m_payload = static_cast<uint8_t*>(osa_global_alloc(m_header.length, false, nullptr));
        if (!m_payload)
            return kAllocFailed;
        m_state = 1;
        return kNeedMore;
    }
    if (m_read < m_header.length)
        return kNeedMore;
    m_ready = true;
    return kPacketReady;
}

void CGPacketReader::Consume()
{
    if (m_payload) {
        osa_global_free(m_payload);
        m_payload = nullptr;
    }
    // The header fields keep their old values until the next header is complete.
    m_state = 0;
    m_read = 0;
    m_ready = false;
}
