#pragma once
// A peer's protocol version (from its identification) and the versions at
// which the client's behaviour changes.
#include <cstdint>

struct PeerVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;

    // Compared major, then minor, then patch.
    constexpr bool AtLeast(const PeerVersion& other) const
    {
        if (major != other.major)
            return major > other.major;
        if (minor != other.minor)
            return minor > other.minor;
        return patch >= other.patch;
    }
};

// Servers newer than 2.1.0 take the input history over RTP.
constexpr PeerVersion kPeerVersionInputHistory{2, 1, 1};
// From 2.1.2 input payloads carry their input index.
constexpr PeerVersion kPeerVersionInputIndex{2, 1, 2};
// From 2.2.0 the server understands local-player-slot packets.
constexpr PeerVersion kPeerVersionLocalPlayerSlot{2, 2, 0};
// From 2.2.1 the identification's players byte is the game's maximum.
constexpr PeerVersion kPeerVersionMaxPlayers{2, 2, 1};
// From 4.0.4 the server reports input indices one higher than sent.
constexpr PeerVersion kPeerVersionInputIndexCorrection{4, 0, 4};
