#pragma once
// "HD": an H.264 elementary stream decoded by FFmpeg and converted to RGBA
// pixels (CG_FORMAT_JSXRGB), the layout the display takes. One input buffer is
// one chunk of the stream, normally one whole frame.
//
// FFmpeg's warnings and errors reach the log through the process-wide log
// filter, and mark the chunk being decoded as corrupt. The marks (busy, error
// logged, frame ready) belong to each stage, found through its decoder
// context, so stages decoding on different threads never mark each other's
// frames.
//
// Threading: one stage is used by one thread at a time; different stages may
// decode at the same time on different threads.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "media/pipeline/CCoderStage.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class CCoderStageDecH264 : public CCoderStage {
public:
    // The size and source format a conversion context was made for.
    struct ConversionKey {
        int width = 0;
        int height = 0;
        int format = -1;
    };

    CCoderStageDecH264();
    ~CCoderStageDecH264() override;

    std::unique_ptr<CDataBuffer> CreateOutputBuffer() override;
    // One byte-stream input declared as pixel format 1; opens the decoder.
    bool SetInputFormat(int count, const CDataBufferInfo* const* formats) override;
    uint32_t Code(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                  CDataBuffer* const* outputs) override;
    uint32_t EndFrame(int inputIndex, int count, uint32_t flags, CDataBuffer* const* inputs,
                      CDataBuffer* const* outputs) override;
    bool AcceptsPartialFrame() const override { return m_acceptsPartialFrame; }

    // The own BT.601 conversion of a decoded frame, at the frame's own size,
    // into width x height x 4 bytes of R, G, B, 255. False when the frame has
    // no picture planes it can read (no luma plane, or not 8-bit planar YUV).
    static bool ConvertYuvToRgba(const AVFrame& frame, uint8_t* rgba);
    // FFmpeg's log callback: drops messages less severe than a warning, marks
    // the stage whose decoder logged, and hands the message to the log.
    static void H264LogFilter(void* context, int level, const char* format, va_list args);

    AVCodecContext* GetCodecContext() const { return m_context; }
    ConversionKey GetConversionKey() const { return m_conversionKey; }
    bool HasConversionContext() const { return m_conversion != nullptr; }
    // True while FFmpeg holds a reference to the chunk being decoded.
    bool DecoderHoldsChunk() const { return m_chunkHeld.load(std::memory_order_acquire); }

protected:
    // Null when the conversion cannot be made; the own conversion then runs.
    virtual SwsContext* MakeConversionContext(int width, int height, int sourceFormat);

private:
    void Close();
    void DropUnfinishedPicture();
    uint32_t Finish(CDataBuffer* input, uint32_t result);
    // Code's three steps. Sends the chunk and drains the pictures (the latest
    // is kept); false on a decoder error, logged and dropped.
    bool SendAndDrain(CDataBuffer& in, size_t size, bool* gotPicture);
    // True when there is a clean picture to convert; otherwise *result is
    // what Code answers (corruption, or more data wanted).
    bool JudgeDecode(bool gotPicture, uint32_t* result);
    // Converts the latest picture to RGBA into out: SR_OUTPUT | SR_READY,
    // SR_CORRUPTION for a picture it refuses, SR_ERROR when out cannot grow.
    uint32_t ConvertPicture(CDataBuffer& out);
    static void ReleaseChunk(void* opaque, uint8_t* data);
    void LetGoOfChunk();
    void MarkErrorLogged() { m_errorLogged.store(true, std::memory_order_relaxed); }

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;    // the latest decoded picture
    AVFrame* m_scratch = nullptr;  // where the next one is received
    AVPacket* m_packet = nullptr;
    SwsContext* m_conversion = nullptr;
    ConversionKey m_conversionKey;
    bool m_acceptsPartialFrame = false;

    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_errorLogged{false};
    std::atomic<bool> m_chunkHeld{false};  // cleared by FFmpeg's last release
    bool m_frameReady = false;
};
