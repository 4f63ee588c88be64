#include "session/net/CGPacketReader.h"

#include <algorithm>
#include <cstring>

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
    if (m_ready || n > BytesWanted())
        return kNeedMore;
    m_read += n;
    if (m_state == 0) {
        if (m_read < kCGNetHeaderSize)
            return kNeedMore;
        // The length is looked at only once the whole header is in.
        std::memcpy(&m_header, m_headerBytes, sizeof(m_header));
        m_read = 0;
        if (m_header.length == 0) {
            m_ready = true;
            return kPacketReady;
        }
        if (m_header.length > kCGMaxTcpPayload)
            return kBadSize;
        m_state = 1;
        return kNeedMore;
    }
    if (m_read < m_header.length)
        return kNeedMore;
    m_ready = true;
    return kPacketReady;
}

CGPacketReader::Status CGPacketReader::Cut(const uint8_t** data, size_t* size)
{
    if (m_ready)
        return kPacketReady;  // the caller has not consumed the last one
    if (!IsPartial() && *size >= kCGNetHeaderSize) {
        // The usual case: a whole header at the start of the chunk.
        std::memcpy(&m_header, *data, kCGNetHeaderSize);
        if (m_header.length > kCGMaxTcpPayload)
            return kBadSize;
        const size_t whole = kCGNetHeaderSize + m_header.length;
        if (*size >= whole) {
            m_inPlace = m_header.length > 0 ? *data + kCGNetHeaderSize : nullptr;
            *data += whole;
            *size -= whole;
            m_ready = true;
            return kPacketReady;
        }
    }
    // A packet that goes on past the chunk, or one begun in an earlier chunk.
    while (*size > 0) {
        const size_t n = std::min(BytesWanted(), *size);
        std::memcpy(WritePointer(), *data, n);
        *data += n;
        *size -= n;
        const Status status = Commit(n);
        if (status != kNeedMore)
            return status;
    }
    return kNeedMore;
}

const uint8_t* CGPacketReader::Payload() const
{
    if (m_header.length == 0)
        return nullptr;
    return m_inPlace ? m_inPlace : m_payload;
}

void CGPacketReader::Consume()
{
    m_inPlace = nullptr;
    m_state = 0;
    m_read = 0;
    m_ready = false;
}
