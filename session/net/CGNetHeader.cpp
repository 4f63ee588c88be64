/*
 * Turns packet type numbers into readable names from one constant table that both lookups share.
 * One lookup returns a view and builds no string, while the other returns a string of its own and
 * puts an unknown number into the text.
 */
#include "session/net/CGNetHeader.h"

#include <unordered_map>

namespace {

// The table is const, so once it is built threads can search it together without a lock.
const std::unordered_map<int, std::string>& NameTable()
{
    // Built once, on first use, by whichever thread gets there first; a
    // function-local static is initialised exactly once.
    static const std::unordered_map<int, std::string> table = {
        {0, "CG_PACKET_INVALID - invalid or uninitialised packet"},
        {1, "CG_PACKET_ID - Packet identifying peer"},
        {2, "CG_PACKET_VIDEO_SETUP - Packet describing link / method etc."},
        {3, "CG_PACKET_VIDEO - Updated video data"},
        {4, "CG_PACKET_AUDIO_SETUP - Packet describing audio method, stream and format"},
        {5, "CG_PACKET_AUDIO - Updated audio data"},
        {6, "CG_PACKET_INPUT_SETUP - Player input setup"},
        {7, "CG_PACKET_INPUT - Player input"},
        {8, "CG_PACKET_PING_REQ - Please can I have a ping response?"},
        {9, "CG_PACKET_PING_REPLY - Ping reply"},
        {10, "CG_PACKET_PACKET_LOST. These are only sent by out-of-date clients! Notify user"},
        {11, "CG_PACKET_HELLO_RTP - Peer is trying to establish an RTP connection"},
        {12, "CG_PACKET_GAME_EVENT - A game event or error has occurred"},
        {13, "CG_PACKET_PAUSE_CONTROL - Pause/unpause the emulator"},
        {14, "CG_PACKET_DATA_DISPLAY_SETUP - Set up a HUD display item"},
        {15, "CG_PACKET_CLIENTSTATS - Client statistics"},
        {16, "CG_PACKET_DATA_DISPLAY_UPDATE - Update a HUD display item"},
        {17, "CG_PACKET_FRAME_REPORT - A report on video success"},
        {18, "CG_PACKET_INPUT_HISTORY - Player input history"},
        {19, "CG_PACKET_SAVE - Trigger a save"},
        {20, "CG_PACKET_PAUSE_CONFIRM - Server reports pause state"},
        {21, "CG_PACKET_FRAME_DEBUG_INFO - Frame debug info"},
        {22, "CG_PACKET_LOCAL_PLAYER_SLOT - Local player (on peer) status change"},
        {23, "CG_PACKET_SAVE_RESPONSE - Server has responded to a save request"},
    };
    return table;
}

}  // namespace

// The view points into the static table or at a literal, so it outlives the call and the caller
// frees nothing. Unknown types share one fixed text without the number, because a view could not
// own a text made for the call.
std::string_view GetPacketTypeNameView(int16_t type)
{
    const auto& table = NameTable();
    const auto it = table.find(type);
    return it != table.end() ? std::string_view(it->second) : std::string_view("unrecognised packet types");
}

std::string GetPacketTypeName(int16_t type)
{
    // Searched with find, so an unknown type adds no entry: -1 gives "Unrecognised CGPacketType :
    // -1".
    const auto& table = NameTable();
    const auto it = table.find(type);
    if (it != table.end())
        return it->second;
    return "Unrecognised CGPacketType : " + std::to_string(type);
}
