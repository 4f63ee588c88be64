#pragma once
// The narrow interfaces between a TCP connection and its owner (the engine):
// what the connection calls when packets arrive or its link changes, and what
// the owner calls to send.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "session/net/CGNetHeader.h"

class CCGConnection;

struct CGPacketRef;

// Told of every complete packet; called on the connection's thread.
class CIReceiver {
public:
    virtual ~CIReceiver() = default;
    // payload is null when header.length is 0; both are valid only for the call.
    virtual void ReceivePacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload) = 0;
    // Several packets cut from one read, in stream order; valid only for the
    // call. A receiver with per-packet locking overrides it to lock once.
    virtual void ReceivePackets(CCGConnection* connection, const CGPacketRef* packets, size_t count);
    // True while the receiver cannot take more: the connection then stops
    // reading its socket, so TCP makes the peer wait instead of memory growing.
    virtual bool IsReceiveBacklogged() { return false; }
    // How many more packets it takes before it is backlogged: the connection
    // hands on at most that many before it asks again (0: backlogged).
    virtual size_t ReceiveRoom() { return IsReceiveBacklogged() ? 0 : SIZE_MAX; }
};

// Told of the link's changes; called on the connection's thread.
class CIConnStatus {
public:
    virtual ~CIConnStatus() = default;
    // After an outgoing connect attempt. An answer of true lets a connection
    // whose socket could not even be created try again later.
    virtual bool ConnectResult(CCGConnection* connection, bool ok) = 0;
    // The connection went down.
    virtual void ConnectionEnded(CCGConnection* connection) = 0;
};

// Takes the connections a listening connection accepts; called on the
// listener's thread. The sink owns the connection from then on.
class CINewConnection {
public:
    virtual ~CINewConnection() = default;
    virtual void AddConnection(std::unique_ptr<CCGConnection> connection) = 0;
};

// One packet to send or deliver: its header and its header.length payload bytes.
struct CGPacketRef {
    const CGNetHeader* header;
    const uint8_t* payload;  // may be null when header->length is 0
};

inline void CIReceiver::ReceivePackets(CCGConnection* connection, const CGPacketRef* packets, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        ReceivePacket(connection, *packets[i].header, packets[i].payload);
}

// Sending on a connection; callable from any thread.
class CITransmitter {
public:
    virtual ~CITransmitter() = default;
    // Queues one packet at priority 0-2 (2 goes first). False when refused.
    virtual bool TransmitPacket(int priority, const CGNetHeader& header, const uint8_t* payload) = 0;
    // Queues several packets as one unit, sent back to back in this order.
    virtual bool TransmitPackets(int priority, const CGPacketRef* packets, size_t count) = 0;
};
