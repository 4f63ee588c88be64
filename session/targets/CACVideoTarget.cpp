/*
 * Passes pictures from the producing thread to the scene through a single staged slot. DrawScreen
 * copies the bytes and their description into the slot, sets m_newFrame, releases the frame lock
 * and then runs the callback. GetCurrentFramePixels checks the request, copies the slot into
 * m_output, clears m_newFrame, and pads or converts after releasing the lock. An unread frame is
 * overwritten by the next one, so the reader gets the newest picture and may miss some in between.
 */
#include "session/targets/CACVideoTarget.h"

#include <algorithm>
#include <cstring>

#include "core/log/CGLog.h"
#include "media/buffers/CVideoBuffer.h"
#include "media/buffers/PixelConvert.h"

namespace QuorvellaConnection {

int32_t StagedPixelLayout(const CVideoBufferInfo& info)
{
    if (info.dataFormat != 0 && info.dataFormat != CG_FORMAT_STREAM)
        return info.dataFormat;
    return info.pixelFormat;
}

CACVideoTarget::CACVideoTarget() = default;
CACVideoTarget::~CACVideoTarget() = default;

void CACVideoTarget::SetFrameReadyCallback(FrameReadyCallback callback, void* argument)
{
    // Both fields change under one lock, so DrawScreen cannot pair a new callback with an old
    // argument.
    CCritSectLock lock(m_callbackLock);
    m_callback = callback;
    m_callbackArgument = argument;
}

bool CACVideoTarget::DrawScreen(CVideoBuffer& buffer, const int& frameKind)
{
    // Placeholders do not count as the first frame. The exchange lets the line be logged once per
    // target, and HasDrawnFirstFrame turns true here, before the bytes are staged.
    if (frameKind != CG_FRAME_KIND_PLACEHOLDER && m_firstFrameDrawn.exchange(1) == 0)
        CGLog(CGLOG_IMPORTANT, "DrawScreen: First video frame received");
    const CVideoBufferInfo& info = buffer.GetInfo();
    const uint8_t planar = buffer.planarFlag;
    const int32_t frameNumber = info.frameNumber;
    const int32_t format = StagedPixelLayout(info);
    const size_t size = buffer.GetSize();
    const uint8_t* data = buffer.GetData();
    // A picture's own size wins over the set-up's: the two disagree when the
    // server changes resolution without a new set-up, and the scene must
    // never be told of more pixels than were staged.
    const uint32_t width = info.width > 0 ? static_cast<uint32_t>(info.width) : 0;
    const uint32_t height = info.height > 0 ? static_cast<uint32_t>(info.height) : 0;
    {
        CCritSectLock lock(m_frameLock);
        // The vector may be larger than the picture, so m_stagedLength tells how many bytes are
        // valid: a 2000-byte frame after a 5000-byte one leaves the size at 5000 and the length at
        // 2000.
        if (m_staged.size() < size)
            m_staged.resize(size);
        if (size)
            std::memcpy(m_staged.data(), data, size);
        m_stagedLength = static_cast<uint32_t>(size);
        m_stagedFormat = format;
        m_stagedFrameNumber = frameNumber;
        m_stagedKind = frameKind;
        m_stagedPlanar = planar;
        m_stagedWidth = width;
        m_stagedHeight = height;
        m_newFrame = 1;
    }
    m_copies.fetch_add(1, std::memory_order_relaxed);
    // Held across the call on purpose: clearing the callback must wait for a
    // call in progress, or the session could be deleted under it.
    CCritSectLock lock(m_callbackLock);
    if (m_callback)
        m_callback(frameNumber, m_callbackArgument);
    return true;
}

bool CACVideoTarget::GetCurrentFramePixels(uint32_t* width, uint32_t* height, float* aspect, bool* solid,
                                           bool* planar, std::vector<uint8_t>* pixels, int requestedFormat)
{
    uint32_t length;
    int32_t format;
    int32_t frameNumber;
    int32_t kind;
    uint8_t stagedPlanar;
    uint32_t stagedWidth;
    uint32_t stagedHeight;
    {
        CCritSectLock lock(m_frameLock);
        // Each staged frame is handed out at most once. False here means that nothing has been
        // staged since the last one was taken, and the out parameters are left untouched.
        if (!m_newFrame)
            return false;
        // Refused before the frame is taken: a request this target cannot
        // serve must not make the frame vanish unseen.
        if (m_stagedLength != 0 && requestedFormat != m_stagedFormat) {
            if (requestedFormat != CG_FORMAT_JSXRGB && requestedFormat != CG_FORMAT_BGRX) {
                CGLog(CGLOG_ERROR, "GetCurrentFramePixels: You can only have the output in XRGB format, not %d",
                      requestedFormat);
                return false;
            }
            if (requestedFormat == CG_FORMAT_BGRX) {
                CGLog(CGLOG_ERROR, "GetCurrentFramePixels: This converts the image to CG_FORMAT_JSXRGB ONLY, not %d",
                      requestedFormat);
                return false;
            }
            // The bytes per pixel become the divisor of the pixel count below, so 0 must be turned
            // away here.
            if (CVideoBufferInfo::GetBytesPerPixel(m_stagedFormat) == 0) {
                CGLog(CGLOG_ERROR, "GetCurrentFramePixels: Cannot convert a frame of pixel format %d", m_stagedFormat);
                return false;
            }
        }
        if (m_output.size() < m_stagedLength)
            m_output.resize(m_stagedLength);
        if (m_stagedLength)
            std::memcpy(m_output.data(), m_staged.data(), m_stagedLength);
        length = m_stagedLength;
        format = m_stagedFormat;
        frameNumber = m_stagedFrameNumber;
        kind = m_stagedKind;
        stagedPlanar = m_stagedPlanar;
        stagedWidth = m_stagedWidth;
        stagedHeight = m_stagedHeight;
        m_newFrame = 0;
    }
    m_copies.fetch_add(1, std::memory_order_relaxed);
    m_currentFrameNumber.exchange(static_cast<uint16_t>(frameNumber));
    m_currentFrameKind.store(kind);

    uint32_t w = 0;
    uint32_t h = 0;
    float a = 0.0f;
    GetDimensions(&w, &h, &a);
    // Both sides must be known; with only one of them set, the display's pair is used, so that
    // width and height belong together.
    if (stagedWidth && stagedHeight) {
        w = stagedWidth;
        h = stagedHeight;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (aspect)
        *aspect = a;
    if (solid)
        *solid = kind == CG_FRAME_KIND_SOLID;
    if (planar)
        *planar = stagedPlanar != 0;
    CGLogTopic(g_logLevelVideoFrames, "GetNewFrameDetails: Newest frame swapped in (frame no. %d)", frameNumber);
    // The frame counts as taken even when it is empty or the caller passes no vector; a vector
    // passed with an empty frame keeps its old contents.
    if (length == 0 || !pixels)
        return true;

    const int bytesPerPixel = CVideoBufferInfo::GetBytesPerPixel(format);
    // At 4 bytes per pixel a 640 x 480 picture needs 1228800 bytes, so a frame of 1000000 bytes
    // gets 228800 zero bytes behind it. A format whose bytes per pixel are given as 0 is counted
    // as 1.
    const size_t pictureBytes = static_cast<size_t>(w) * h * static_cast<size_t>(bytesPerPixel ? bytesPerPixel : 1);
    if (requestedFormat == format) {
        // A frame shorter than its picture is padded with zeros so that the
        // caller may read width x height pixels.
        const size_t outBytes = std::max<size_t>(length, pictureBytes);
        if (pixels->size() != outBytes)
            pixels->resize(outBytes);
        std::memcpy(pixels->data(), m_output.data(), length);
        if (outBytes > length)
            std::memset(pixels->data() + length, 0, outBytes - length);
        return true;
    }

    const size_t bpp = static_cast<size_t>(bytesPerPixel);
    // Converts only whole pixels that were staged: 10 bytes at 3 per pixel for a 2 x 2 picture
    // give a count of 3, and the fourth pixel keeps the zeros written by assign.
    const size_t count = std::min<size_t>(length / bpp, static_cast<size_t>(w) * h);
    const size_t outPixels = std::max<size_t>(count, static_cast<size_t>(w) * h);
    pixels->assign(outPixels * 4, 0);
    ConvertToRGBA(format, m_output.data(), count, pixels->data());
    m_copies.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace QuorvellaConnection
