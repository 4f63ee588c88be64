#pragma once
// A command for the engine thread: what a connection thread, the RTP thread
// or StopThread asks the engine to do. The command owns its header copy and
// payload; a poster that attaches a result pointer or an event owns those and
// keeps them alive until the event is set.
#include <cstdint>
#include <memory>

#include "session/net/CGAvPacket.h"
#include "session/net/CGNetHeader.h"

class CCGConnection;
class CEvent;

enum CCGEngineCmdId : uint32_t {
    CMD_CONNRESULT = 5,       // a connect attempt finished; argument 0 or 1
    CMD_RECVPACKET = 6,       // a packet arrived; header and payload copies
    CMD_CONNEND = 7,          // a connection went down
    CMD_VIDEOPACKETSEND = 9,  // handled, posted by nothing
    CMD_VIDEOSTALLED = 10,    // handled, posted by nothing
    CMD_VIDEOFLUSH = 11,      // handled, posted by nothing; argument is a frame number
    CMD_NULL = 12,            // wakes the engine thread
};

struct CCGEngineCmd {
    uint32_t id = 0;
    CCGConnection* connection = nullptr;
    intptr_t argument = 0;
    std::unique_ptr<CGNetHeader> header;  // CMD_RECVPACKET
    std::unique_ptr<uint8_t[]> payload;   // CMD_RECVPACKET; null when the length is 0
    CGAvPacket av;                        // CMD_RECVPACKET of media handed on whole: owns its bytes, payload is null
    uint32_t receiveTime = 0;             // engine clock, ms
    int* result = nullptr;                // where the handler's result goes
    CEvent* event = nullptr;              // set once the command is done

    uint32_t LogId() const { return id; }
    // Sets a still-attached event and frees the command.
    static void Release(std::unique_ptr<CCGEngineCmd> command);
};
