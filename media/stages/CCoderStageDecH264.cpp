#include "media/stages/CCoderStageDecH264.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "core/sync/CCritSect.h"
#include "core/log/CGLog.h"
#include "core/os/osa_time.h"
#include "media/buffers/CVideoBuffer.h"
#include "media/buffers/CVideoBufferInfo.h"

namespace {

// The largest picture a format record can declare: a stream asking for more
// is refused by the decoder rather than converted into gigabytes.
constexpr int64_t kMaxPictureSide = 4096;
// Slack past the converted picture for the converters' wide stores.
constexpr size_t kOutputSpare = 16;
// FFmpeg prints this once when built without threads; it is no fault.
constexpr const char* kThreadEmulationWarning = "Warning: not compiled with thread support, using thread emulation\n";

// Which stage a decoder context belongs to, for the log filter. Guarded by
// "H264Decoders"; the filter only looks a context up and sets a flag under it.
struct DecoderRegistry {
    CCritSect lock{"H264Decoders"};
    std::unordered_map<const void*, CCoderStageDecH264*> stages;
};

DecoderRegistry& Registry()
{
    // Never destroyed: FFmpeg may log through the filter until the process
    // ends, after static objects are gone.
    static DecoderRegistry* registry = new DecoderRegistry;
    return *registry;
}

// The stage decoding on this thread: messages from contexts that are not a
// registered decoder (FFmpeg's helpers) are charged to it.
thread_local CCoderStageDecH264* t_decodingStage = nullptr;

class DecodingScope {
public:
    explicit DecodingScope(CCoderStageDecH264* stage) { t_decodingStage = stage; }
    ~DecodingScope() { t_decodingStage = nullptr; }
    DecodingScope(const DecodingScope&) = delete;
    DecodingScope& operator=(const DecodingScope&) = delete;
};

uint8_t Clamp255(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

CCoderStageDecH264::CCoderStageDecH264() = default;

CCoderStageDecH264::~CCoderStageDecH264()
{
    Close();
}

void CCoderStageDecH264::Close()
{
    if (m_context) {
        CCritSectLock guard(Registry().lock);
        Registry().stages.erase(m_context);
    }
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_frame_free(&m_scratch);
    av_packet_free(&m_packet);
    sws_freeContext(m_conversion);
    m_conversion = nullptr;
    m_conversionKey = ConversionKey{};
}

std::unique_ptr<CDataBuffer> CCoderStageDecH264::CreateOutputBuffer()
{
    return std::make_unique<CVideoBuffer>();
}

bool CCoderStageDecH264::SetInputFormat(int count, const CDataBufferInfo* const* formats)
{
    if (!CCoderStage::SetInputFormat(count, formats) || count != 1)
        return false;
    const auto* input = dynamic_cast<const CVideoBufferInfo*>(m_inputFormats[0].get());
    auto* output = dynamic_cast<CVideoBufferInfo*>(m_outputFormats[0].get());
    if (!input || !output || input->dataFormat != CG_FORMAT_STREAM || input->pixelFormat != CG_FORMAT_BGRX)
        return false;
    output->dataFormat = CG_FORMAT_JSXRGB;

    Close();
    av_log_set_callback(H264LogFilter);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return false;
    m_context = avcodec_alloc_context3(codec);
    if (!m_context)
        return false;
    m_acceptsPartialFrame = false;
#ifdef AV_CODEC_CAP_TRUNCATED
    if (codec->capabilities & AV_CODEC_CAP_TRUNCATED) {
        m_context->flags |= AV_CODEC_FLAG_TRUNCATED;
        m_acceptsPartialFrame = true;
    }
#endif
    // A chunk may end at a slice boundary rather than a frame's.
    m_context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    m_context->max_pixels = kMaxPictureSide * kMaxPictureSide;
    {
        CCritSectLock guard(Registry().lock);
        Registry().stages[m_context] = this;
    }
    if (avcodec_open2(m_context, codec, nullptr) < 0) {
        Close();
        return false;
    }
    m_frame = av_frame_alloc();
    m_scratch = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_frame || !m_scratch || !m_packet) {
        Close();
        return false;
    }
    return true;
}

SwsContext* CCoderStageDecH264::MakeConversionContext(int width, int height, int sourceFormat)
{
    return sws_getContext(width, height, static_cast<AVPixelFormat>(sourceFormat), width, height, AV_PIX_FMT_RGBA, 0,
                          nullptr, nullptr, nullptr);
}

void CCoderStageDecH264::DropUnfinishedPicture()
{
    // In chunk mode a damaged chunk leaves its picture waiting for more
    // slices, and the decoder then refuses every later chunk (key frames
    // too) as not belonging to it. Dropping the unfinished picture lets the
    // next key frame restart the stream.
    avcodec_flush_buffers(m_context);
}

void CCoderStageDecH264::ReleaseChunk(void* opaque, uint8_t* /*data*/)
{
    static_cast<CCoderStageDecH264*>(opaque)->m_chunkHeld.store(false, std::memory_order_release);
}

void CCoderStageDecH264::LetGoOfChunk()
{
    if (!m_chunkHeld.load(std::memory_order_acquire))
        return;
    // The decoder drains every chunk within the call, so this does not
    // happen; if it ever keeps a reference, the chunk's storage is about to
    // be reused and the decoder must not read it later.
    CGLog(CGLOG_ERROR, "H264: decoder kept the chunk, flushed");
    avcodec_flush_buffers(m_context);
}

uint32_t CCoderStageDecH264::Finish(CDataBuffer* input, uint32_t result)
{
    LetGoOfChunk();
    // The decoder has taken its own copy of the chunk: whatever the outcome,
    // it must not be decoded again in front of the next one.
    input->Reset();
    m_busy.store(false, std::memory_order_release);
    return result;
}

uint32_t CCoderStageDecH264::Code(int /*inputIndex*/, int count, uint32_t /*flags*/, CDataBuffer* const* inputs,
                                  CDataBuffer* const* outputs)
{
    if (m_busy.exchange(true, std::memory_order_acquire))
        return SR_ERROR;
    if (!inputs || !inputs[0] || count != 1 || !outputs || !outputs[0] || !m_context || !m_packet) {
        m_busy.store(false, std::memory_order_release);
        return SR_ERROR;
    }
    CDataBuffer* in = inputs[0];
    CDataBuffer* out = outputs[0];
    const auto* video = dynamic_cast<const CVideoBuffer*>(in);
    const int frameNumber = video ? video->GetInfo().frameNumber : 0;
    const bool trace = CGLogIsLevelEnabled(CGLOG_NONE);
    const uint64_t startMs = trace ? osa_get_monotonic_ms() : 0;
    if (trace)
        CGLog(CGLOG_NONE, "H264: frame %d in", frameNumber);

    const size_t size = in->GetSize();
    // An empty packet would tell the decoder the stream has ended, after
    // which it takes nothing more.
    if (size == 0)
        return Finish(in, SR_MOREDATA);
    if (size > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return Finish(in, SR_CORRUPTION);
    // The decoder reads ahead of the data: the padding must be there and zero.
    if (!in->Reserve(size + AV_INPUT_BUFFER_PADDING_SIZE)) {
        m_busy.store(false, std::memory_order_release);
        return SR_ERROR;
    }
    std::memset(in->GetData() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    bool gotPicture = false;
    if (!SendAndDrain(*in, size, &gotPicture))
        return Finish(in, SR_CORRUPTION);
    LetGoOfChunk();
    if (trace)
        CGLog(CGLOG_NONE, "H264: frame %d decoded in %llu ms", frameNumber,
              static_cast<unsigned long long>(osa_get_monotonic_ms() - startMs));

    uint32_t judged = SR_MOREDATA;
    if (!JudgeDecode(gotPicture, &judged))
        return Finish(in, judged);
    const uint32_t converted = ConvertPicture(*out);
    if (converted == SR_ERROR) {
        m_busy.store(false, std::memory_order_release);
        return SR_ERROR;
    }
    if (converted == SR_CORRUPTION)
        return Finish(in, SR_CORRUPTION);
    m_frameReady = true;
    if (trace)
        CGLog(CGLOG_NONE, "H264: frame %d out", frameNumber);
    return Finish(in, converted);
}

bool CCoderStageDecH264::SendAndDrain(CDataBuffer& in, size_t size, bool* gotPicture)
{
    av_packet_unref(m_packet);
    // A packet without a buffer reference is copied whole by FFmpeg; one over
    // the chunk's own storage (padding included) is taken as it is. The
    // storage stays put until this call ends, and the release callback says
    // when the decoder has let go of it. Read-only: the chunk may be a view of
    // the engine's own buffer, so anything that wants to write copies first.
    m_packet->buf = av_buffer_create(in.GetData(), size + AV_INPUT_BUFFER_PADDING_SIZE, ReleaseChunk, this,
                                     AV_BUFFER_FLAG_READONLY);
    m_chunkHeld.store(m_packet->buf != nullptr, std::memory_order_release);
    m_packet->data = in.GetData();
    m_packet->size = static_cast<int>(size);
    m_errorLogged.store(false, std::memory_order_relaxed);
    DecodingScope scope(this);
    int result = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (result < 0 && result != AVERROR(EAGAIN)) {
        CGLog(CGLOG_ERROR, "decoder result<0");
        DropUnfinishedPicture();
        return false;
    }
    // Drain: a chunk normally completes one picture; the latest is kept.
    for (;;) {
        result = avcodec_receive_frame(m_context, m_scratch);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            CGLog(CGLOG_ERROR, "decoder result<0");
            DropUnfinishedPicture();
            return false;
        }
        av_frame_unref(m_frame);
        av_frame_move_ref(m_frame, m_scratch);
        *gotPicture = true;
    }
}

bool CCoderStageDecH264::JudgeDecode(bool gotPicture, uint32_t* result)
{
    *result = SR_CORRUPTION;
    if (gotPicture && m_frame->decode_error_flags != 0) {
        CGLog(CGLOG_ERROR, "av_frame_get_decode_error_flags, rept. corrupt");
        return false;
    }
    if (gotPicture && (m_frame->flags & AV_FRAME_FLAG_CORRUPT)) {
        CGLog(CGLOG_ERROR, "m_pDecoderFrame->flags, rept. corrupt");
        return false;
    }
    if (m_errorLogged.load(std::memory_order_relaxed)) {
        CGLog(CGLOG_ERROR, "bCorruptFrame, rept. corrupt. For H264 this can come from error logging.");
        if (!gotPicture)
            DropUnfinishedPicture();
        return false;
    }
    if (!gotPicture) {
        *result = SR_MOREDATA;
        return false;
    }
    return true;
}

uint32_t CCoderStageDecH264::ConvertPicture(CDataBuffer& out)
{
    const int w = m_frame->width;
    const int h = m_frame->height;
    const int f = m_frame->format;
    if (w <= 0 || h <= 0)
        return SR_CORRUPTION;
    // The decoder's pixel limit bounds the area only; a side no format record
    // can declare (a very wide strip) is refused here, before any allocation.
    if (w > kMaxPictureSide || h > kMaxPictureSide) {
        CGLog(CGLOG_ERROR, "H264: picture of %dx%d is larger than any format; rept. corrupt", w, h);
        return SR_CORRUPTION;
    }
    if (!m_conversion || m_conversionKey.width != w || m_conversionKey.height != h || m_conversionKey.format != f) {
        sws_freeContext(m_conversion);
        m_conversion = MakeConversionContext(w, h, f);
        m_conversionKey = ConversionKey{w, h, f};
        if (!m_conversion)
            CGLog(CGLOG_ERROR, "Code: Unable to create the color conversion context");
    }
    const size_t rgbaBytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (!out.Reserve(rgbaBytes + kOutputSpare))
        return SR_ERROR;
    if (m_conversion) {
        uint8_t* planes[4] = {out.GetData(), nullptr, nullptr, nullptr};
        int strides[4] = {w * 4, 0, 0, 0};
        sws_scale(m_conversion, m_frame->data, m_frame->linesize, 0, h, planes, strides);
    } else if (!ConvertYuvToRgba(*m_frame, out.GetData())) {
        // Nothing was converted: the frame must not be shown as decoded.
        CGLog(CGLOG_ERROR, "Code: no picture planes to convert");
        return SR_CORRUPTION;
    }
    return SR_OUTPUT | SR_READY;
}

uint32_t CCoderStageDecH264::EndFrame(int, int, uint32_t, CDataBuffer* const*, CDataBuffer* const*)
{
    if (m_frameReady) {
        m_frameReady = false;
        return SR_READY;
    }
    return SR_MOREDATA;
}

bool CCoderStageDecH264::ConvertYuvToRgba(const AVFrame& frame, uint8_t* rgba)
{
    if (!rgba || !frame.data[0] || frame.width <= 0 || frame.height <= 0)
        return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // Only 8-bit planar YUV has the planes read below.
    if (!desc || desc->nb_components < 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (desc->flags & AV_PIX_FMT_FLAG_RGB))
        return false;
    for (int i = 0; i < 3; ++i)
        if (desc->comp[i].depth != 8 || desc->comp[i].step != 1 || desc->comp[i].plane != i)
            return false;
    const uint8_t* uPlane = frame.data[desc->comp[1].plane];
    const uint8_t* vPlane = frame.data[desc->comp[2].plane];
    if (!uPlane || !vPlane)
        return false;
    // 4:2:0 shares one chroma sample between two neighbours and two rows; a
    // full-resolution chroma plane gives every pixel its own.
    const int xShift = desc->log2_chroma_w;
    const int yShift = desc->log2_chroma_h;
    const int w = frame.width;
    const int h = frame.height;
    uint8_t* out = rgba;
    for (int y = 0; y < h; ++y) {
        const uint8_t* yRow = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
        const uint8_t* uRow = uPlane + static_cast<ptrdiff_t>(y >> yShift) * frame.linesize[desc->comp[1].plane];
        const uint8_t* vRow = vPlane + static_cast<ptrdiff_t>(y >> yShift) * frame.linesize[desc->comp[2].plane];
        for (int x = 0; x < w; ++x) {
            const int c = yRow[x] - 16;
            const int d = uRow[x >> xShift] - 128;
            const int e = vRow[x >> xShift] - 128;
            out[0] = Clamp255((298 * c + 409 * e + 128) >> 8);
            out[1] = Clamp255((298 * c - 100 * d - 208 * e + 128) >> 8);
            out[2] = Clamp255((298 * c + 516 * d + 128) >> 8);
            out[3] = 255;
            out += 4;
        }
    }
    return true;
}

void CCoderStageDecH264::H264LogFilter(void* context, int level, const char* format, va_list args)
{
    if (level > AV_LOG_WARNING || !format)
        return;
    if (std::strcmp(format, kThreadEmulationWarning) != 0) {
        bool marked = false;
        if (context) {
            CCritSectLock guard(Registry().lock);
            const auto it = Registry().stages.find(context);
            if (it != Registry().stages.end()) {
                it->second->MarkErrorLogged();
                marked = true;
            }
        }
        if (!marked && t_decodingStage)
            t_decodingStage->MarkErrorLogged();
    }
    // Outside any lock: the logger calls its destinations.
    CGLogAVLogCallback(context, level, format, args);
}
