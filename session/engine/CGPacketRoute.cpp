/*
 * Checks a payload's length against its route and supplies the header of audio and video packets,
 * reporting refusal by returning false and, in some cases, logging a line.
 */
#include "session/engine/CGPacketRoute.h"

#include "core/log/CGLog.h"
#include "session/engine/CCGEngine.h"
#include "session/net/CGAvPacket.h"

void LogShortLayout(const char* name, uint32_t length, uint32_t needed)
{
    CGLog(CGLOG_WARNING, "%s: payload of %u bytes is shorter than the %u its layout needs; dropped", name, length,
          needed);
}

bool PayloadFitsRoute(const CGPacketRoute& route, const CGNetHeader& header, const uint8_t* payload)
{
    const bool present = payload || route.minLength == 0;
    // An exact-length route refuses a longer payload without a log line: with minLength 8, 12
    // bytes returns false before route.line is consulted.
    if (present && header.length >= route.minLength)
        return !route.exactLength || header.length == route.minLength;
    switch (route.line) {
    case CGShortPayloadLine::kQuiet: break;
    case CGShortPayloadLine::kLayout: LogShortLayout(route.name, header.length, route.minLength); break;
    case CGShortPayloadLine::kDropped:
        CGLog(CGLOG_ERROR, "%s: payload of %u bytes is shorter than %u; dropped", route.name, header.length,
              route.minLength);
        break;
    }
    return false;
}

bool RoutedAvHeader(const CGRoutedPacket& packet, CGAvHeader* av)
{
    if (const CGAvPacket* parsed = CCGEngine::HandledAvPacket(packet.payload)) {
        *av = parsed->av;  // parsed where it arrived
        return true;
    }
    if (ParseAvHeader(packet.payload, packet.header.length, av))
        return true;
    // av->bytes is read after the parse has failed, so ParseAvHeader must set the needed size even
    // when it returns false.
    LogShortLayout(packet.header.type == CG_PACKET_VIDEO ? "ProcessReceivePacket: video" : "ProcessReceivePacket: audio",
                   packet.header.length, av->bytes);
    return false;
}
