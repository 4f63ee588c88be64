#pragma once
// The engine client's input transmission: the route an input takes (the
// first connection record, its peer version, and whether RTP is usable for
// it), the input index each input carries, the extra section that holds it,
// and the choice between the INPUT_HISTORY over RTP and a plain packet over
// TCP. It also keeps the raw-input records re-sent with every raw
// submission.
//
// Threading: any input thread, and the engine thread for the history's
// re-sends (Tick). The records and sends go through the hooks, which reach
// the engine's connections under its own lock. The part's state is the
// history ("InputHistory", held across its sends so a re-send never puts an
// older payload on the wire after a newer one) and the raw records
// ("InputRawHistory"); the hooks are fixed at construction.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/os/ThreadSafety.h"
#include "core/sync/CCritSect.h"
#include "session/client/CInputHistory.h"
#include "session/net/CGNetHeader.h"
#include "session/net/PeerVersion.h"

class CCGConnection;
class CConnectionInfo;
struct RawInputRecord;

// What routes one input: the first record, its connection and peer version,
// and whether RTP is usable for it.
struct InputRoute {
    CConnectionInfo* record = nullptr;
    CCGConnection* connection = nullptr;
    PeerVersion version;
    bool rtpUsable = false;
    int32_t waitCounter = 0;
    bool handshake = false;
};

class CClientInputTransmit {
public:
    // The INPUT_HISTORY payload's cap: the newest records that fit travel
    // together, so one datagram stays under the path's MTU.
    static constexpr size_t kInputHistoryMaxBytes = 1294;
    // The extra section: item count 1, item {kind 1, length 2, u16 input index}.
    static constexpr size_t kExtraBytes = 5;
    static constexpr uint16_t kMaskExtra = 0x4000;
    static constexpr int kInputPriority = 1;

    // What the part needs of the client's engine.
    struct Hooks {
        // Fills the route's record, connection, version, wait counter and
        // handshake from the first connection record; false without one.
        std::function<bool(InputRoute* route)> firstRecord;
        // The record's next input index, advanced and recorded as sent;
        // false when the record is no longer listed.
        std::function<bool(CConnectionInfo* record, uint16_t* index)> takeIndex;
        // The "TCP packets" setting that keeps media and input off RTP.
        std::function<int32_t()> tcpPackets;
        // The engine's clock, in ms.
        std::function<uint32_t()> now;
        // An input index was generated at now (reports and stage times).
        std::function<void(uint16_t index, uint32_t now)> indexGenerated;
        // The server has picked the input up (ends the history's re-sends).
        std::function<bool(uint16_t index)> pickedUp;
        // Queues a packet on the record's TCP connection.
        std::function<bool(const InputRoute& route, int priority, const CGNetHeader& header, const uint8_t* payload)>
            sendTcp;
        // Sends over the record's RTP session, or TCP when it is not usable.
        std::function<bool(const InputRoute& route, const CGNetHeader& header, const uint8_t* payload)> sendRtp;
    };

    explicit CClientInputTransmit(Hooks hooks) : m_hooks(std::move(hooks)) {}

    // The route of the first record; false when there is none.
    bool GetRoute(InputRoute* route);
    // The next input index of the record, recorded as sent; 0 without a record.
    uint16_t GenerateInputIndex(CConnectionInfo* record);
    // From the input-index version on: sets the mask's extra bit and appends
    // the extra section with a new input index (written to *index).
    void AddInputSequenceData(const InputRoute& route, CGNetHeader& header, std::vector<uint8_t>& payload,
                              uint16_t* index);
    // Over the history when the peer takes it and RTP is usable, else TCP.
    // index: the input index the payload carries (0 none), whose pickup by
    // the server ends the history's re-sends.
    void TransmitInput(const InputRoute& route, const CGNetHeader& header, const std::vector<uint8_t>& payload,
                       uint16_t index);
    // One raw-input record (null: none) with a new input index: over RTP as
    // the raw history when usable, else alone over TCP.
    void TransmitRaw(const InputRoute& route, const RawInputRecord* record);
    // Sends the stored history over RTP; false when there is none.
    bool SendInputHistory();
    // A re-send of the history when one is due (engine thread).
    void Tick();
    // What the history would send now.
    std::vector<uint8_t> GetInputHistoryPayload() { return m_history.Payload(); }

private:
    bool SendHistoryPayload(const CGNetHeader& header, const uint8_t* payload);

    const Hooks m_hooks;
    CInputHistory m_history{kInputHistoryMaxBytes};
    CCritSect m_rawHistoryLock{"InputRawHistory"};
    CInputRecordList m_rawHistory GUARDED_BY(m_rawHistoryLock){kInputHistoryMaxBytes};
};
