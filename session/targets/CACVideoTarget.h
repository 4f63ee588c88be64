#pragma once
// The video target the session uses: keeps exactly one staged frame (a newer
// frame replaces an unread one) and hands the newest frame to the scene once
// per displayed frame, converted to the layout its texture wants.
//
// Threading: DrawScreen runs on the thread that decodes (or generates)
// frames, GetCurrentFramePixels on the scene's main thread. "VideoFrameDetail"
// guards the staged frame and is held only while bytes are copied in or out;
// conversion happens outside it on the private output vector. The frame-ready
// callback is called after that lock is released, under its own lock
// "VideoFrameReadyCallback", so that once SetFrameReadyCallback(null)
// returns no call is running or can start: the session may then go away.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/sync/CCritSect.h"
#include "session/targets/CCGDisplayBase.h"

namespace QuorvellaConnection {

using FrameReadyCallback = void (*)(int frameNumber, void* argument);

class CACVideoTarget : public CCGDisplayBase {
public:
    CACVideoTarget();
    ~CACVideoTarget() override;

    bool DrawScreen(CVideoBuffer& buffer, const int& frameKind) override;
    bool HasDrawnFirstFrame() override { return m_firstFrameDrawn.load() != 0; }

    // Takes the staged frame when there is a new one, in format 6 (RGBA) or 1
    // (BGRX, only when staged so). Width and height are the staged picture's
    // own (the display's when the picture carries none); pixels holds at
    // least width x height pixels of the requested format. A request this
    // target cannot serve is logged and leaves the frame staged.
    bool GetCurrentFramePixels(uint32_t* width, uint32_t* height, float* aspect, bool* solid, bool* planar,
                               std::vector<uint8_t>* pixels, int requestedFormat);
    uint16_t GetCurrentFrameNumber() const { return m_currentFrameNumber.load(); }
    // The kind (CG_FRAME_KIND_*) of the frame last taken; the placeholder
    // until a frame has been taken.
    int32_t GetCurrentFrameKind() const { return m_currentFrameKind.load(); }

    // Installed by the session object; null clears it (and waits for a call
    // in progress to finish).
    void SetFrameReadyCallback(FrameReadyCallback callback, void* argument);

    // For the benchmarks: full-picture copies made so far (into the staging
    // vector, out of it, conversions).
    uint64_t GetFullFrameCopies() const { return m_copies.load(); }

private:
    CCritSect m_frameLock{"VideoFrameDetail"};
    std::vector<uint8_t> m_staged;  // only grows
    uint32_t m_stagedLength = 0;
    int32_t m_stagedFormat = 0;
    int32_t m_stagedFrameNumber = 0;
    int32_t m_stagedKind = 0;
    uint32_t m_stagedWidth = 0;
    uint32_t m_stagedHeight = 0;
    uint8_t m_newFrame = 0;
    uint8_t m_stagedPlanar = 0;
    std::atomic<uint16_t> m_currentFrameNumber{0};
    std::atomic<int32_t> m_currentFrameKind{CG_FRAME_KIND_PLACEHOLDER};
    std::vector<uint8_t> m_output;  // main thread only; only grows
    std::atomic<uint8_t> m_firstFrameDrawn{0};
    CCritSect m_callbackLock{"VideoFrameReadyCallback"};
    FrameReadyCallback m_callback GUARDED_BY(m_callbackLock) = nullptr;
    void* m_callbackArgument GUARDED_BY(m_callbackLock) = nullptr;
    std::atomic<uint64_t> m_copies{0};
};

// The layout a picture buffer's bytes are in: its data format when that is
// a picture format, else its pixel format (a byte stream or unset data
// format says nothing about the layout).
int32_t StagedPixelLayout(const CVideoBufferInfo& info);

}  // namespace QuorvellaConnection
