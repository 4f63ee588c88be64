/*
 * Builds packets that own their bytes, and keeps a process-wide total of the payload bytes copied
 * on the way.
 */
#include "session/net/CGAvPacket.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<uint64_t> g_payloadBytesCopied{0};

}  // namespace

void CountPayloadCopy(size_t bytes)
{
    // Relaxed order is enough for a plain total that orders no other data.
    g_payloadBytesCopied.fetch_add(bytes, std::memory_order_relaxed);
}

uint64_t GetPayloadBytesCopied()
{
    return g_payloadBytesCopied.load(std::memory_order_relaxed);
}

CGAvPacket CopyAvPacket(const CGNetHeader& header, const CGAvHeader& av, const uint8_t* avHeader,
                        const uint8_t* data, uint32_t dataLength, uint32_t receiveTime)
{
    CGAvPacket packet;
    packet.header = header;
    packet.av = av;
    packet.receiveTime = receiveTime;
    packet.buffer.resize(static_cast<size_t>(av.bytes) + dataLength);
    std::memcpy(packet.buffer.data(), avHeader, av.bytes);
    if (dataLength > 0)
        std::memcpy(packet.buffer.data() + av.bytes, data, dataLength);
    CountPayloadCopy(dataLength);
    // The views are taken after the resize, since growing the buffer later could move its bytes.
    // With an 8-byte header and 100 data bytes, data points at offset 8 of 108.
    packet.avHeader = packet.buffer.data();
    packet.data = dataLength > 0 ? packet.buffer.data() + av.bytes : nullptr;
    packet.dataLength = dataLength;
    return packet;
}
