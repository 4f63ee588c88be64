#pragma once
// Status codes of the RTP layer: 0 for success, a negative code otherwise,
// with a text for each. The numbers are the layer's own except where the
// engine relies on one (a session that was not created is -62).
namespace rtp {

enum : int {
    ERR_RTP_OUTOFMEM = -1,
    ERR_RTP_INVALIDPARAMETER = -2,
    ERR_RTP_PACKET_TOOSMALL = -10,
    ERR_RTP_PACKET_BADVERSION = -11,
    ERR_RTP_PACKET_BADPADDING = -12,
    ERR_RTP_PACKET_BADEXTENSION = -13,
    ERR_RTP_PACKET_BADCSRC = -14,
    ERR_RTP_PACKET_ISRTCP = -15,
    ERR_RTP_PACKET_TOOBIG = -16,
    ERR_RTP_PACKET_OWNSSRC = -17,
    ERR_RTP_PACKET_NOTACCEPTED = -18,
    ERR_RTP_PACKET_QUEUEFULL = -19,
    // -20 is the engine's "session not active" status; the layer never uses it.
    ERR_RTP_RTCP_INVALIDPACKET = -21,
    ERR_RTP_ADDRESS_INVALID = -30,
    ERR_RTP_ADDRESS_ALREADYINLIST = -31,
    ERR_RTP_ADDRESS_NOTINLIST = -32,
    ERR_RTP_UDPV4TRANS_ILLEGALPORTS = -40,
    ERR_RTP_UDPV4TRANS_CANTCREATESOCKET = -41,
    ERR_RTP_UDPV4TRANS_CANTBINDRTPSOCKET = -42,
    ERR_RTP_UDPV4TRANS_CANTBINDRTCPSOCKET = -43,
    ERR_RTP_UDPV4TRANS_CANTSETSOCKETOPTION = -44,
    ERR_RTP_UDPV4TRANS_SENDERROR = -45,
    ERR_RTP_UDPV4TRANS_RECEIVEERROR = -46,
    ERR_RTP_SESSION_ILLEGALTIMESTAMPUNIT = -50,
    ERR_RTP_SESSION_ILLEGALMAXPACKETSIZE = -51,
    ERR_RTP_SESSION_ALREADYCREATED = -61,
    ERR_RTP_SESSION_NOTCREATED = -62,
    ERR_RTP_SESSION_NOSOURCE = -63,
};

// The text for a status code; "Unknown error code" for anything else.
const char* GetErrorString(int code);

// The layer's version text, logged when an engine session is made.
const char* GetVersionText();

}  // namespace rtp
