/*
 * Turns the RTP layer's status codes into fixed English text and supplies the layer's version
 * text. Both functions only return string literals, so they allocate nothing, keep no state and
 * may be called from any thread. The codes come from the enum in the header; a code added there
 * needs its own case here, or it reads as unknown.
 */
#include "session/rtp/RTPErrors.h"

namespace rtp {

// Matches the code itself, so -62 gives "The session has not been created", while a number without
// a case, such as -20 or any positive value, gets the default text. The result is never null and
// must not be freed.
const char* GetErrorString(int code)
{
    switch (code) {
    case 0: return "No error";
    case ERR_RTP_OUTOFMEM: return "Out of memory";
    case ERR_RTP_INVALIDPARAMETER: return "Invalid parameter";
    case ERR_RTP_PACKET_TOOSMALL: return "The datagram is too small to be an RTP packet";
    case ERR_RTP_PACKET_BADVERSION: return "The RTP packet's version is not 2";
    case ERR_RTP_PACKET_BADPADDING: return "The RTP packet's padding count is invalid";
    case ERR_RTP_PACKET_BADEXTENSION: return "The RTP packet's header extension runs past its end";
    case ERR_RTP_PACKET_BADCSRC: return "The RTP packet's CSRC list runs past its end";
    case ERR_RTP_PACKET_ISRTCP: return "An RTCP packet arrived on the RTP port";
    case ERR_RTP_PACKET_TOOBIG: return "The packet is larger than the maximum packet size";
    case ERR_RTP_PACKET_OWNSSRC: return "The packet carries the session's own SSRC";
    case ERR_RTP_PACKET_NOTACCEPTED: return "The packet's sender is not accepted";
    case ERR_RTP_PACKET_QUEUEFULL: return "Too many received packets are waiting; packet dropped";
    case ERR_RTP_RTCP_INVALIDPACKET: return "Invalid RTCP packet";
    case ERR_RTP_ADDRESS_INVALID: return "Invalid address";
    case ERR_RTP_ADDRESS_ALREADYINLIST: return "The address is already in the list";
    case ERR_RTP_ADDRESS_NOTINLIST: return "The address is not in the list";
    case ERR_RTP_UDPV4TRANS_ILLEGALPORTS: return "The RTP or RTCP port is outside 1-65535";
    case ERR_RTP_UDPV4TRANS_CANTCREATESOCKET: return "Cannot create a UDP socket";
    case ERR_RTP_UDPV4TRANS_CANTBINDRTPSOCKET: return "Cannot bind the RTP socket";
    case ERR_RTP_UDPV4TRANS_CANTBINDRTCPSOCKET: return "Cannot bind the RTCP socket";
    case ERR_RTP_UDPV4TRANS_CANTSETSOCKETOPTION: return "Cannot set a socket option";
    case ERR_RTP_UDPV4TRANS_SENDERROR: return "Error while sending the packet";
    case ERR_RTP_UDPV4TRANS_RECEIVEERROR: return "Error while receiving packets";
    case ERR_RTP_SESSION_ILLEGALTIMESTAMPUNIT: return "The timestamp unit must be positive";
    case ERR_RTP_SESSION_ILLEGALMAXPACKETSIZE: return "The maximum packet size is outside 12-65507 bytes";
    case ERR_RTP_SESSION_ALREADYCREATED: return "The session was already created";
    case ERR_RTP_SESSION_NOTCREATED: return "The session has not been created";
    case ERR_RTP_SESSION_NOSOURCE: return "No source is selected";
    default: return "Unknown error code";
    }
}

// The literal lives as long as the program, so callers may keep the pointer.
const char* GetVersionText()
{
    return "1.0 (the client's own RTP layer: RFC 3550 over UDP/IPv4, no threads)";
}

}  // namespace rtp
