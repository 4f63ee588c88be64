#pragma once
// Shared by the stage-chain fuzz target and its seed writer: whole packet
// streams through chains of several decoder stages, the way the server sets
// them up, with the frame-decimation stage dropping calls in between. Byte 0
// picks the chain (its value modulo the table's size); the packets follow in
// the layout of MediaStageFuzz.h.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/MediaStageFuzz.h"

namespace chain_fuzz {

struct Chain {
    const char* method;
    int mediaType;
};

// Byte-stream chains end in a stage that turns the stream into a picture;
// the audio chains pass coded audio through the block stages.
inline const Chain kChains[] = {
    {"[I:[16,16,1,3]][ZSD:3][LZD:3][MFD:3][TXD:1]", CG_MEDIA_VIDEO},
    {"[I:[16,16,1,3]][FD:2][ZD:3][TXD:1]", CG_MEDIA_VIDEO},
    {"[I:[16,16,1,3]][LZD:3][FD:3][MFD:1]", CG_MEDIA_VIDEO},
    {"[I:[4,3,1,3]][ZD:3][DRD:41[S](0:-1,0:-h,1:0,1:-h1,1:m2,2:m1)]", CG_MEDIA_VIDEO},
    {"[I:[2,16,48000,1,3]][LZD:1][FD:2]", CG_MEDIA_AUDIO},
    {"[I:[2,16,48000,1,3]][FD:3][ZSD:3][MFD:3][TXD:1]", CG_MEDIA_AUDIO},
};
constexpr size_t kChainCount = sizeof(kChains) / sizeof(kChains[0]);

// Every result the coder gave, in order; empty when the chain does not set up.
inline std::vector<int> Run(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    const Chain& chain = kChains[data[0] % kChainCount];
    return media_fuzz::RunPackets(chain.method, chain.mediaType, data, size, 1);
}

}  // namespace chain_fuzz
