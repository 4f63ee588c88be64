#pragma once
// One row of the engine's packet routing table: which handler takes a packet
// type and how many payload bytes it may read without looking. The router
// checks the length once, before dispatch, so a handler reached through it
// never sees a payload shorter than its row says.
#include <cstdint>
#include <span>

#include "session/CGNetHeader.h"

class CCGConnection;
class CCGEngine;

// A received packet as the router hands it to a row's handler.
struct CGRoutedPacket {
    CCGConnection* connection;
    const CGNetHeader& header;
    const uint8_t* payload;  // header.length bytes; null only when that is 0
    uint32_t receiveTime;
};

// How a payload that does not fit its row is reported before it is dropped.
enum class CGShortPayloadLine : uint8_t {
    kQuiet,    // fixed-size set-ups: no line
    kLayout,   // warning "<name>: payload of N bytes is shorter than the M its layout needs; dropped"
    kDropped,  // error "<name>: payload of N bytes is shorter than M; dropped"
};

struct CGPacketRoute {
    uint16_t type;               // a CGPacketType
    uint32_t minLength;          // payload bytes the handler reads unchecked
    bool exactLength;            // a fixed-size structure: a longer payload is dropped too (quietly)
    CGShortPayloadLine line;     // what a payload that does not fit logs
    const char* name;            // names the handler in that line
    int (*handle)(CCGEngine& engine, const CGRoutedPacket& packet);  // 1 handled, 0 ignored
};

// The row for `type`, or null.
inline const CGPacketRoute* FindPacketRoute(std::span<const CGPacketRoute> routes, uint16_t type)
{
    for (const CGPacketRoute& route : routes)
        if (route.type == type)
            return &route;
    return nullptr;
}

// True when the payload fits the row; otherwise logs the row's line (if any)
// and returns false.
bool PayloadFitsRoute(const CGPacketRoute& route, const CGNetHeader& header, const uint8_t* payload);

// Row handlers for the engine's packet handlers (virtual: the most-derived
// engine's override runs). CCGEngine must be complete where they are used.
template <int (CCGEngine::*Handler)(CCGConnection*, const CGNetHeader&, const uint8_t*)>
int RoutePacket(CCGEngine& engine, const CGRoutedPacket& packet)
{
    return (engine.*Handler)(packet.connection, packet.header, packet.payload);
}

// The same for handlers that also take the receive time.
template <int (CCGEngine::*Handler)(CCGConnection*, const CGNetHeader&, const uint8_t*, uint32_t)>
int RouteTimedPacket(CCGEngine& engine, const CGRoutedPacket& packet)
{
    return (engine.*Handler)(packet.connection, packet.header, packet.payload, packet.receiveTime);
}
