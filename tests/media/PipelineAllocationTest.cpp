// A warmed-up pipeline must not allocate per frame: its buffers grow once
// and stay. The count comes from the sanitizer runtime's allocation hooks,
// so this runs in the sanitizer builds only.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/stages/CDecoder.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_HAVE_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_HAVE_ALLOCATION_HOOKS 1
#endif
#endif

#if QV_HAVE_ALLOCATION_HOOKS
// From the sanitizer runtime (gcc ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

// Kept per thread, so the hook counts an allocation only when the thread inside CountAllocations
// makes it; other threads leave the count alone.
thread_local bool t_counting = false;
std::atomic<int> g_allocations{0};

// Runs inside the allocator, so it must not allocate itself; a flag test and an atomic add do not.
void OnMalloc(const volatile void*, size_t)
{
    if (t_counting)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void OnFree(const volatile void*) {}

int CountAllocations(const std::function<void()>& work)
{
    // Static, so the hooks go in once however often this is called; a second registration would
    // count each allocation twice. They stay installed, and t_counting alone decides whether they
    // count.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    EXPECT_TRUE(installed);
    g_allocations = 0;
    t_counting = true;
    work();
    t_counting = false;
    return g_allocations.load();
}

}  // namespace
#endif

namespace {

struct Chain {
    const char* method;
    int mediaType;
    // The packets of frame i.
    std::function<std::vector<Bytes>(int)> frame;
};

}  // namespace

TEST(PipelineAllocation, NoAllocationPerFrameOnceWarmedUp)
{
#if !QV_HAVE_ALLOCATION_HOOKS
    GTEST_SKIP() << "allocation hooks need a sanitizer build";
#else
    // The counter itself must see allocations.
    ASSERT_GE(CountAllocations([] {
                  // At least two allocations: the vector object itself and its storage for 100
                  // ints. Without this check, hooks that saw nothing would let the expected 0
                  // below pass.
                  auto probe = std::make_unique<std::vector<int>>(100);
                  EXPECT_EQ(probe->size(), 100u);
              }),
              2);

    const Bytes picture = MakePicture(64, 64, 3);
    const Bytes other = MakePicture(64, 64, 4);
    const Bytes lz4 = LZ4Framed(picture);
    // Built in the reverse order of its chain: the leading 1 goes before the picture, then
    // move-to-front, then zstd on the outside, which ZSD has to undo first.
    const Bytes zstdMtf = ZstdFramed(MoveToFrontEncode([&] {
        Bytes key = other;
        key.insert(key.begin(), 1);
        return key;
    }()));
    const Bytes deflated = DeflateRaw(picture);  // a full stream per frame, sent with the reset mark
    const Bytes pcm = MakeByteStream(1920);

    const Chain kChains[] = {
        {"[I:[64,64,1,3]][LZD:1]", 2, [&](int) { return Split(lz4, {700, 700}); }},
        {"[I:[64,64,1,3]][ZSD:3][MFD:3][TXD:1]", 2, [&](int) { return std::vector<Bytes>{zstdMtf}; }},
        {"[I:[64,64,1,3]][ZD:1]", 2, [&](int) { return Split(deflated, {deflated.size() / 2}); }},
        {"[I:[2,16,48000,1,3]][FD:2]", 1, [&](int) { return std::vector<Bytes>{pcm}; }},
    };
    for (const auto& chain : kChains) {
        SCOPED_TRACE(chain.method);
        CDecoder decoder;
        decoder.SetMediaType(chain.mediaType);
        ASSERT_TRUE(decoder.Setup(chain.method));
        auto packet = chain.mediaType == 2 ? std::unique_ptr<CDataBuffer>(StreamBuffer({}))
                                           : std::unique_ptr<CDataBuffer>(CodedAudioBuffer({}));
        // The packets are built before counting starts, because the copies made by frame()
        // allocate.
        std::vector<std::vector<Bytes>> frames;
        for (int i = 0; i < 40; ++i)
            frames.push_back(chain.frame(i));
        // runFrame copies into this buffer before it sets the size, so the reserved room must hold
        // the largest packet.
        packet->Reserve(64 * 1024);
        auto runFrame = [&](int i) {
            for (const Bytes& bytes : frames[static_cast<size_t>(i)]) {
                std::memcpy(packet->GetData(), bytes.data(), bytes.size());
                packet->SetSize(bytes.size());
                const int result = decoder.Code(0, packet.get(), CF_RESET);
                // Only these two results fail, since an early piece of a split frame may ask for
                // more data.
                EXPECT_NE(result, CR_ERROR);
                EXPECT_NE(result, CR_CORRUPTION);
            }
            decoder.EndFrame();
            if (CDataBuffer* out = decoder.GetOutputBuffer())
                out->Reset();
        };
        // Frames 0 to 4 let the buffers grow; the 35 frames from 5 to 39 are then counted. A
        // failing EXPECT inside runFrame allocates for its message and so upsets the count as
        // well.
        for (int i = 0; i < 5; ++i)
            runFrame(i);
        EXPECT_EQ(CountAllocations([&] {
                      for (int i = 5; i < 40; ++i)
                          runFrame(i);
                  }),
                  0);
    }
#endif
}
