#pragma once
// One row of the engine's packet routing table: which handler takes a packet
// type and how many payload bytes it may read without looking. The router
// checks the length once, before dispatch, so a handler reached through it
// never sees a payload shorter than its row says.
#include <cstdint>
#include <span>

#include "session/net/CGAvHeader.h"
#include "session/net/CGNetHeader.h"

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

// What a handler did with a packet, as the handlers document it: 1 handled,
// 0 ignored (or dropped). The values are those the engine's command loop and
// ProcessReceivePacket hand on as plain numbers.
enum class CGPacketResult : int {
    kIgnored = 0,
    kHandled = 1,
};

// A handler's documented number as a result: anything but 0 counts as handled.
constexpr CGPacketResult ToPacketResult(int handled)
{
    return handled != 0 ? CGPacketResult::kHandled : CGPacketResult::kIgnored;
}

struct CGPacketRoute {
    uint16_t type;               // a CGPacketType
    uint32_t minLength;          // payload bytes the handler reads unchecked
    bool exactLength;            // a fixed-size structure: a longer payload is dropped too (quietly)
    CGShortPayloadLine line;     // what a payload that does not fit logs
    const char* name;            // names the handler in that line
    CGPacketResult (*handle)(CCGEngine& engine, const CGRoutedPacket& packet);
};

// The row for `type`, or null.
inline const CGPacketRoute* FindPacketRoute(std::span<const CGPacketRoute> routes, uint16_t type)
{
    for (const CGPacketRoute& route : routes)
        if (route.type == type)
            return &route;
    return nullptr;
}

// The warning "<name>: payload of N bytes is shorter than the M its layout
// needs; dropped".
void LogShortLayout(const char* name, uint32_t length, uint32_t needed);

// True when the payload fits the row; otherwise logs the row's line (if any)
// and returns false.
bool PayloadFitsRoute(const CGPacketRoute& route, const CGNetHeader& header, const uint8_t* payload);

// Row handlers for the engine's packet handlers. CCGEngine must be complete
// where they are used.
template <int (CCGEngine::*Handler)(CCGConnection*, const CGNetHeader&, const uint8_t*)>
CGPacketResult RoutePacket(CCGEngine& engine, const CGRoutedPacket& packet)
{
    return ToPacketResult((engine.*Handler)(packet.connection, packet.header, packet.payload));
}

// The same for handlers that also take the receive time.
template <int (CCGEngine::*Handler)(CCGConnection*, const CGNetHeader&, const uint8_t*, uint32_t)>
CGPacketResult RouteTimedPacket(CCGEngine& engine, const CGRoutedPacket& packet)
{
    return ToPacketResult((engine.*Handler)(packet.connection, packet.header, packet.payload, packet.receiveTime));
}

// A row of a derived engine, registered by that engine on itself
// (CCGEngine::RegisterRoutes): the row reaches the derived handler directly.
template <typename Engine, int (Engine::*Handler)(CCGConnection*, const CGNetHeader&, const uint8_t*)>
CGPacketResult RouteToOwn(CCGEngine& engine, const CGRoutedPacket& packet)
{
    return ToPacketResult((static_cast<Engine&>(engine).*Handler)(packet.connection, packet.header, packet.payload));
}

// For a media row (whose short AV header the router has checked): the AV
// header of the routed packet, as parsed where it arrived or else here.
// False, after the row's line, when the long form does not fit.
bool RoutedAvHeader(const CGRoutedPacket& packet, CGAvHeader* av);

// A media row: the handler gets the AV header (the payload's start) and the
// data after it, whose length the row has checked.
template <typename Engine, int (Engine::*Handler)(CCGConnection*, const CGNetHeader&, const uint8_t*, const uint8_t*,
                                                  uint32_t, uint32_t)>
CGPacketResult RouteAvPacket(CCGEngine& engine, const CGRoutedPacket& packet)
{
    CGAvHeader av;
    if (!RoutedAvHeader(packet, &av))
        return CGPacketResult::kIgnored;
    return ToPacketResult((static_cast<Engine&>(engine).*Handler)(packet.connection, packet.header, packet.payload,
                                                                  packet.payload + av.bytes,
                                                                  packet.header.length - av.bytes, packet.receiveTime));
}
