// The engine client as the input sink: every change of a player's controls
// becomes an INPUT packet (with an input index for new enough servers), sent
// over TCP or, once RTP is usable, as part of the input history, which is
// resent at growing intervals until the server has picked up the newest
// input. Raw input, input-map text, pause and player-slot requests go the
// same way; the server's input set-ups are handed to the input target.
#include <cstring>

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "core/text/WireBytes.h"
#include "input/CCGInputBase.h"
#include "input/InputSetup.h"
#include "input/PlayerInputState.h"
#include "input/RawInputRecord.h"
#include "input/RawInputSetup.h"
#include "session/net/CCGConnection.h"
#include "session/client/CCGEngineClient.h"
#include "session/targets/CCGReportingBase.h"

namespace {

// Compares each joystick or analogue submission with the player's stored state and sends a packet
// only when something changed. Keyboard events have no stored state here and are sent every time.
// A submission first gets a route to the server, then updates the state, adds an input index and
// hands the packet to m_inputTransmit, with m_inputStructuresLock held from the state change to
// the hand-over. Pause and slot requests bypass that part and go straight to TransmitPacket. The
// limit below is inclusive: key 107 is still accepted.
constexpr int kMaxKey = 107;
constexpr uint16_t kMaskExtra = CClientInputTransmit::kMaskExtra;
constexpr uint16_t kMaskAnalogueButtons = 0x80;
// Key numbers stay far below this bit, so adding it to the key cannot disturb the number: key 30
// pressed becomes 0x801E, and released 0x001E.
constexpr uint16_t kKeyPressed = 0x8000;
// Coin and start are ordinary bits in the word of stick 0, so they share its stored state and
// change check.
constexpr uint16_t kCoinBit = 0x4000;
constexpr uint16_t kStartBit = 0x2000;
// The bytes SubmitInputMap writes ahead of each piece of text: two 16-bit fields and two 32-bit
// ones, 2 + 2 + 4 + 4.
constexpr size_t kInputMapChunkHeader = 12;

// Appends the low byte first whatever the host's byte order, so 0x1234 is stored as 34 12.
void PutU16(std::vector<uint8_t>& bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

bool CCGEngineClient::GetInputRoute(InputRoute* route)
{
    return m_inputTransmit.GetRoute(route);
}

// Fills the route from the first record visited and returns false, leaving the route untouched,
// when there is none. The route's plain pointers outlive the lock taken here, so a later user has
// to check the record again, as TakeInputIndex does.
bool CCGEngineClient::ReadFirstInputRecord(InputRoute* route)
{
    CCritSectLock lock(m_connectionsLock);
    bool found = false;
    ForEachRecordLocked([&](CConnectionInfo& record) {
        // The visitor has no way to end the walk, so visits after the first return at once.
        if (found)
            return;
        found = true;
        route->record = &record;
        route->connection = record.connection.get();
        route->version = PeerVersion{record.peerVersionMajor, record.peerVersionMinor, record.peerVersionPatch};
        route->waitCounter = record.iRTPPacketWaitCounter;
        route->handshake = record.handshakeDone != 0;
    });
    return found;
}

// Hands out the record's next index under the connections lock, so two threads cannot get the same
// one. If the record is no longer listed it returns false and leaves the index unset.
bool CCGEngineClient::TakeInputIndex(CConnectionInfo* record, uint16_t* index)
{
    CCritSectLock lock(m_connectionsLock);
    if (!IsListedLocked(record))
        return false;
    *index = record->nextInputIndex;
    // The 16-bit counter wraps, so 65535 is followed by 0.
    record->nextInputIndex = static_cast<uint16_t>(*index + 1);
    record->lastInputIndex = *index;
    return true;
}

void CCGEngineClient::OnInputIndexGenerated(uint16_t index, uint32_t now)
{
    if (m_reportingTarget)
        m_reportingTarget->ReportInputSent(index);
    m_inputTimings.SetStageTime(index, MESSAGE_GENERATED, now);
}

// Prepares a submission: checks the player number, with kMaxPlayer itself allowed, then makes sure
// the player's structures exist, then finds a route. Callers still test PlayerStateLocked for null
// once they hold the structures lock.
bool CCGEngineClient::InputCommonChecks(int player, InputRoute* route)
{
    if (player < 0 || player > kMaxPlayer)
        return false;
    if (!EnsurePlayerStructures(player))
        return false;
    return GetInputRoute(route);
}

uint16_t CCGEngineClient::GenerateInputIndex(CConnectionInfo* record)
{
    return m_inputTransmit.GenerateInputIndex(record);
}

// Header, payload and index are all passed for changing, so call this once the payload is complete
// and send the same three afterwards.
void CCGEngineClient::AddInputSequenceData(const InputRoute& route, CGNetHeader& header,
                                           std::vector<uint8_t>& payload, uint16_t* index)
{
    m_inputTransmit.AddInputSequenceData(route, header, payload, index);
}

void CCGEngineClient::TransmitInput(const InputRoute& route, const CGNetHeader& header,
                                    const std::vector<uint8_t>& payload, uint16_t index)
{
    m_inputTransmit.TransmitInput(route, header, payload, index);
}

bool CCGEngineClient::SendInputHistory()
{
    return m_inputTransmit.SendInputHistory();
}

std::vector<uint8_t> CCGEngineClient::GetInputHistoryPayload()
{
    return m_inputTransmit.GetInputHistoryPayload();
}

uint32_t CCGEngineClient::GetTimeSinceLastInput()
{
    // The unsigned 32-bit difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is
    // 32 ms.
    return NowMs() - m_lastInputSubmissionTime.load();
}

// Each read-modify-write of a player's transmitted state and the packet it
// leads to run under "CCGEngineInputStructures", so two input threads cannot
// send one player's changes out of order (the sends only queue the packet).
void CCGEngineClient::SubmitJoystickInput(unsigned player, unsigned stick, uint16_t bits, bool pressed)
{
    // The time is stored before any check, so a submission that is refused or changes nothing
    // still counts as recent input.
    m_lastInputSubmissionTime.store(NowMs());
    CGLogTopic(g_logLevelJoystickInput, "ControlLog: Sending joystick input Player: %d Stick : %d, Item: %d, State: %s",
               static_cast<int>(player), static_cast<int>(stick), static_cast<int>(bits), pressed ? "Press" : "Release");
    if (player > static_cast<unsigned>(kMaxPlayer)) {
        CGLog(CGLOG_ERROR, "SubmitJoystickInput: Bad player number %d!", static_cast<int>(player));
        return;
    }
    InputRoute route;
    if (!InputCommonChecks(static_cast<int>(player), &route))
        return;
    if (stick > 1) {
        CGLog(CGLOG_ERROR, "Bad joystick number");
        return;
    }
    CCritSectLock lock(m_inputStructuresLock);
    PlayerInputState* state = PlayerStateLocked(static_cast<int>(player));
    if (!state)
        return;
    const uint16_t old = state->joystick[stick];
    // Only the given bits change: pressing 0x0002 on 0x0005 gives 0x0007, and releasing 0x0001
    // then gives 0x0006.
    const uint16_t word = pressed ? static_cast<uint16_t>(old | bits) : static_cast<uint16_t>(old & ~bits);
    // Repeating a press or release already in effect sends nothing and uses no input index.
    if (word == old)
        return;
    state->joystick[stick] = word;
    CGNetHeader header{CG_PACKET_INPUT, 4};
    std::vector<uint8_t> payload;
    // The first word names the player and the stick: player 2 on stick 1 gives 0x0004 | 0x0020 =
    // 0x0024. The second carries the stick's whole new state, not just the changed bits.
    PutU16(payload, static_cast<uint16_t>((1u << player) | (0x10u << stick)));
    PutU16(payload, word);
    CGLogTopic(g_logLevelJoystickInput, "Input.Transmit : Player %d, Joy %d, State 0x%04x\n", static_cast<int>(player),
               static_cast<int>(stick), word);
    uint16_t index = 0;
    AddInputSequenceData(route, header, payload, &index);
    TransmitInput(route, header, payload, index);
}

void CCGEngineClient::SubmitCoin(int player, bool state)
{
    // A negative player becomes a huge unsigned number here and is refused by the range check in
    // SubmitJoystickInput.
    SubmitJoystickInput(static_cast<unsigned>(player), 0, kCoinBit, state);
}

void CCGEngineClient::SubmitStart(int player, bool state)
{
    SubmitJoystickInput(static_cast<unsigned>(player), 0, kStartBit, state);
}

// Works like SubmitJoystickInput, but on the player's single word of analogue buttons. Player 1
// gives the first word 0x0082. SubmitAnalogue changes the same stored word, so both compare
// against the latest state.
void CCGEngineClient::SubmitAnalogueJoystick(unsigned player, uint16_t bits, bool set)
{
    m_lastInputSubmissionTime.store(NowMs());
    InputRoute route;
    if (player > static_cast<unsigned>(kMaxPlayer) || !InputCommonChecks(static_cast<int>(player), &route))
        return;
    CCritSectLock lock(m_inputStructuresLock);
    PlayerInputState* state = PlayerStateLocked(static_cast<int>(player));
    if (!state)
        return;
    const uint16_t old = state->analogueButtons;
    const uint16_t word = set ? static_cast<uint16_t>(old | bits) : static_cast<uint16_t>(old & ~bits);
    if (word == old)
        return;
    state->analogueButtons = word;
    CGNetHeader header{CG_PACKET_INPUT, 4};
    std::vector<uint8_t> payload;
    PutU16(payload, static_cast<uint16_t>((1u << player) | kMaskAnalogueButtons));
    PutU16(payload, word);
    CGLogTopic(g_logLevelJoystickInput, "Player %d, AnaJoy, State 0x%04x\n", static_cast<int>(player), word);
    uint16_t index = 0;
    AddInputSequenceData(route, header, payload, &index);
    TransmitInput(route, header, payload, index);
}

// Gathers button and axis changes into one packet. The buttons come first, then the axes in rising
// order, and the leading word has a bit for each part present, which is how the values can be told
// apart.
void CCGEngineClient::SubmitAnalogue(unsigned player, uint16_t mask, uint16_t setButtons, uint16_t clearButtons,
                                     std::span<const int32_t> values)
{
    m_lastInputSubmissionTime.store(NowMs());
    InputRoute route;
    if (player > static_cast<unsigned>(kMaxPlayer) || !InputCommonChecks(static_cast<int>(player), &route))
        return;
    CCritSectLock lock(m_inputStructuresLock);
    PlayerInputState* state = PlayerStateLocked(static_cast<int>(player));
    if (!state)
        return;
    uint16_t outMask = static_cast<uint16_t>(1u << player);
    // Two bytes are held for the leading word, which is known only after all parts have been
    // compared.
    std::vector<uint8_t> payload(2, 0);
    if (mask & kMaskAnalogueButtons) {
        // A bit in both setButtons and clearButtons ends up cleared, because clearing is applied
        // last.
        const uint16_t buttons = static_cast<uint16_t>((state->analogueButtons | setButtons) & ~clearButtons);
        if (buttons != state->analogueButtons) {
            state->analogueButtons = buttons;
            CGLogTopic(g_logLevelJoystickInput, "Player %d, AnaButtons %04x", static_cast<int>(player), buttons);
            PutU16(payload, buttons);
            outMask |= kMaskAnalogueButtons;
        }
    }
    size_t next = 0;
    for (int axis = 0; axis < 6; ++axis) {
        // Axis 0 is bit 0x100 and axis 5 is bit 0x2000.
        const uint16_t bit = static_cast<uint16_t>(0x100u << axis);
        if (!(mask & bit))
            continue;
        // A caller that announces more axes than it passes values for sends
        // only the axes it has values for.
        if (next >= values.size())
            break;
        // A value is used up for each announced axis even if it is unchanged, which keeps the rest
        // aligned. With mask 0x500 and values 10 and 20, axis 0 gets 10 and axis 2 gets 20.
        const int32_t value = values[next++];
        if (value == state->axes[axis])
            continue;
        CGLogTopic(g_logLevelJoystickInput, "Player %d, A Axis %d -> %d", static_cast<int>(player), axis,
                   static_cast<int>(value));
        state->axes[axis] = value;
        // The full 32-bit value is stored for comparison, but only its low 16 bits are sent, so -1
        // goes out as 0xFFFF.
        PutU16(payload, static_cast<uint16_t>(value));
        outMask |= bit;
    }
    // Only the held bytes are there, so nothing changed and no packet is sent.
    if (payload.size() == 2)
        return;
    // If only axis 2 changed for player 0, the word is 0x0401 and the payload is 4 bytes.
    WriteLE16(payload.data(), outMask);
    CGNetHeader header{CG_PACKET_INPUT, static_cast<uint32_t>(payload.size())};
    CGLogTopic(g_logLevelJoystickInput, "Player %d, Analogue", static_cast<int>(player));
    uint16_t index = 0;
    AddInputSequenceData(route, header, payload, &index);
    TransmitInput(route, header, payload, index);
}

// Sends one key event in the layout the server's version understands: 11 bytes with an input
// index, or 6 without. No key state is compared, so a repeated press is sent again.
void CCGEngineClient::SubmitKeyboard(int player, int key, bool pressed)
{
    m_lastInputSubmissionTime.store(NowMs());
    if (player < 0 || player > kMaxPlayer || key < 0 || key > kMaxKey)
        return;
    InputRoute route;
    if (!InputCommonChecks(player, &route))
        return;
    const bool withIndex = route.version.AtLeast(kPeerVersionInputIndex);
    const uint16_t keyWord = static_cast<uint16_t>(key + (pressed ? kKeyPressed : 0));
    std::vector<uint8_t> payload;
    PutU16(payload, static_cast<uint16_t>((1u << player) | kMaskExtra));
    CGLogTopic(g_logLevelKeyboardInput, "Input.Transmit : Player %d, Keyboard %04x\n", player, keyWord);
    // Taken before the index is generated, so that two threads cannot queue their packets in a
    // different order from their indexes.
    CCritSectLock lock(m_inputStructuresLock);
    uint16_t index = 0;
    if (withIndex) {
        payload.push_back(2);
        payload.push_back(0);
        payload.push_back(1);
        PutU16(payload, keyWord);
        payload.push_back(1);
        payload.push_back(2);
        // The index is written as part of this layout, so AddInputSequenceData is not called. For
        // older servers it stays 0 and is not in the payload.
        index = GenerateInputIndex(route.record);
        PutU16(payload, index);
    } else {
        payload.push_back(0);
        payload.push_back(1);
        PutU16(payload, keyWord);
    }
    const CGNetHeader header{CG_PACKET_INPUT, static_cast<uint32_t>(payload.size())};
    TransmitInput(route, header, payload, index);
}

// Sends the request directly rather than through m_inputTransmit, and needs no structures lock
// because it changes no player's stored controls.
void CCGEngineClient::SubmitPauseControl(int player, uint8_t value)
{
    m_lastInputSubmissionTime.store(NowMs());
    InputRoute route;
    if (!InputCommonChecks(player, &route))
        return;
    const CGNetHeader header{CG_PACKET_PAUSE_CONTROL, 2};
    const uint8_t payload[2] = {static_cast<uint8_t>(player), value};
    TransmitPacket(route.record, route.connection, kRequestPriority, header, payload);
}

void CCGEngineClient::RequestLocalPlayerSlot(int player)
{
    // Unlike the submit methods, this does not create structures; a player without them is
    // ignored.
    if (player < 0 || player > kMaxPlayer || player >= GetPlayerStructureCount())
        return;
    // The reset comes before the route and version checks, so it takes place even when no request
    // can be sent.
    ResetPlayerStructure(player);
    InputRoute route;
    if (!GetInputRoute(&route) || !route.version.AtLeast(kPeerVersionLocalPlayerSlot))
        return;
    const CGNetHeader header{CG_PACKET_LOCAL_PLAYER_SLOT, 2};
    const uint8_t payload[2] = {0, static_cast<uint8_t>(player)};
    TransmitPacket(route.record, route.connection, kRequestPriority, header, payload);
}

void CCGEngineClient::Tick(uint32_t)
{
    // The history's send times are on the engine's clock; the caller's clock
    // may count from another origin, so the schedule reads the engine's.
    m_inputTransmit.Tick();
}

// The route is looked up first, so raw input with nowhere to go does not count as recent input,
// unlike in the other submit methods.
void CCGEngineClient::SubmitRaw(const RawInputRecord* record)
{
    InputRoute route;
    if (!GetInputRoute(&route))
        return;
    m_lastInputSubmissionTime.store(NowMs());
    m_inputTransmit.TransmitRaw(route, record);
}

// Sends the text as UTF-8 in pieces of at most kInputMapChunkBytes, each giving the total size and
// its own size. Empty text sends no packet.
void CCGEngineClient::SubmitInputMap(const std::u16string& text, int style)
{
    const std::string utf8 = WideToUTF8(text);
    InputRoute route;
    if (!GetInputRoute(&route))
        return;
    for (size_t at = 0; at < utf8.size(); at += kInputMapChunkBytes) {
        // The last piece takes what is left. Cuts fall on byte counts, so a character of several
        // bytes may be split between pieces, and only the joined text is sure to be valid UTF-8.
        const size_t chunk = std::min(kInputMapChunkBytes, utf8.size() - at);
        std::vector<uint8_t> payload;
        payload.reserve(kInputMapChunkHeader + chunk);
        PutU16(payload, 0);
        PutU16(payload, static_cast<uint16_t>(style));
        PutU32(payload, static_cast<uint32_t>(utf8.size()));
        PutU32(payload, static_cast<uint32_t>(chunk));
        payload.insert(payload.end(), utf8.begin() + static_cast<std::ptrdiff_t>(at),
                       utf8.begin() + static_cast<std::ptrdiff_t>(at + chunk));
        const CGNetHeader header{CG_PACKET_INPUT_MAP_TEXT, static_cast<uint32_t>(payload.size())};
        // Input-map pieces carry no input index, so 0 is passed.
        TransmitInput(route, header, payload, 0);
    }
}

// Returns 1 only if the target accepts the set-up. No length is passed, so the caller has to
// supply at least InputSetup::SIZE bytes.
int CCGEngineClient::OnInputSetup(const uint8_t* setup)
{
    if (!m_inputTarget || !setup)
        return 0;
    return m_inputTarget->ReceiveInputSetup(InputSetup::FromBytes(setup, InputSetup::SIZE)) ? 1 : 0;
}

// The same contract as OnInputSetup, but the buffer has to hold RawInputSetup::SIZE bytes.
int CCGEngineClient::OnRawInputSetup(const uint8_t* setup)
{
    if (!m_inputTarget || !setup)
        return 0;
    return m_inputTarget->ReceiveRawInputSetup(RawInputSetup::FromBytes(setup, RawInputSetup::SIZE)) ? 1 : 0;
}
