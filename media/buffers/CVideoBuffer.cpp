/*
 * Loads pictures and byte streams into a buffer: from pixels, a single value, a window of a larger
 * picture, a zlib stream or a received packet. The picture loaders build a record and pass it to
 * SetFormat with size 0, which sizes the block through ComputeStorage, and then fill it. Packet
 * loads keep the format and change the bytes and solidColour. A packet is either copied by
 * Overwrite or viewed by Adopt; m_adopted then keeps the viewed block alive, so ReleaseAdopted
 * ends the view before letting that block go.
 */
#include "media/buffers/CVideoBuffer.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/log/CGLog.h"
#include "core/text/WireBytes.h"

namespace {

// Format 2 pictures get spare bytes past the last pixel so 4-byte reads of
// the last pixel stay inside the block.
constexpr size_t kPackedRgbSpare = 4;
// A byte stream starts small and grows as data arrives.
constexpr size_t kStreamInitialBytes = 16;

// Makes the region cover the whole picture, because ComputeStorage reads only the region and
// dataFormat, not width and height.
CVideoBufferInfo PictureRecord(int32_t pixelFormat, int32_t width, int32_t height)
{
    CVideoBufferInfo info;
    info.pixelFormat = pixelFormat;
    info.dataFormat = pixelFormat;
    info.width = width;
    info.height = height;
    info.regionWidth = width;
    info.regionHeight = height;
    return info;
}

}  // namespace

bool CVideoBuffer::ComputeStorage(const CVideoBufferInfo& info, size_t* allocation, size_t* inUse)
{
    if (info.dataFormat == CG_FORMAT_STREAM) {
        *allocation = kStreamInitialBytes;
        *inUse = 0;
        return true;
    }
    const int bpp = CVideoBufferInfo::GetBytesPerPixel(info.dataFormat);
    if (bpp == 0 || info.regionWidth < 0 || info.regionHeight < 0)
        return false;
    // Two 31-bit edges and 4 bytes per pixel can pass 64 bits; nothing that
    // large can be allocated anyway.
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(info.regionWidth) * static_cast<unsigned>(info.regionHeight) * bpp;
    // Half of SIZE_MAX leaves room to add the spare bytes without wrapping. A 10 x 10 BGR picture
    // has 300 bytes in use and 304 allocated.
    if (bytes > SIZE_MAX / 2)
        return false;
    *inUse = static_cast<size_t>(bytes);
    *allocation = *inUse + (info.dataFormat == CG_FORMAT_BGR ? kPackedRgbSpare : 0);
    return true;
}

bool CVideoBuffer::SetFormat(const CDataBufferInfo& info, size_t size)
{
    const auto* video = dynamic_cast<const CVideoBufferInfo*>(&info);
    if (!video)
        return false;
    // The old content and record are given up before the new format is checked, so a later failure
    // leaves the new record with no storage.
    ReleaseAdopted();
    m_storage.Free();
    m_info = *video;
    // An explicit size leaves the size in use at 0; the caller sets it, as FillClone does.
    if (size != 0)
        return m_storage.Allocate(size);
    size_t allocation = 0;
    size_t inUse = 0;
    if (!ComputeStorage(m_info, &allocation, &inUse))
        return false;
    if (!m_storage.Allocate(allocation))
        return false;
    m_storage.SetSizeUnchecked(inUse);
    return true;
}

bool CVideoBuffer::CopyFrom(const CDataBuffer& other)
{
    if (other.GetType() != GetType())
        return false;
    const auto& theirs = static_cast<const CVideoBuffer&>(other).m_info;
    // Only the byte layout has to match: pixelFormat, the full size and the region's position may
    // differ and are not taken over.
    if (theirs.dataFormat != m_info.dataFormat || theirs.regionWidth != m_info.regionWidth ||
        theirs.regionHeight != m_info.regionHeight)
        return false;
    return CopyBytesFrom(other);
}

bool CVideoBuffer::CopyData(const CDataBuffer& other)
{
    if (other.GetType() == CG_BUFFER_VIDEO)
        m_info.frameNumber = static_cast<const CVideoBuffer&>(other).m_info.frameNumber;
    return CopyBytesFrom(other);
}

bool CVideoBuffer::LendData(CDataBuffer& other)
{
    if (other.GetType() == CG_BUFFER_VIDEO)
        m_info.frameNumber = static_cast<const CVideoBuffer&>(other).m_info.frameNumber;
    return CDataBuffer::LendData(other);
}

void CVideoBuffer::Reset()
{
    if (m_info.dataFormat == CG_FORMAT_STREAM)
        m_storage.SetSizeUnchecked(0);
}

std::unique_ptr<CVideoBuffer> CVideoBuffer::Clone() const
{
    auto copy = std::make_unique<CVideoBuffer>();
    if (!FillClone(*copy, m_info))
        return nullptr;
    return copy;
}

bool CVideoBuffer::SetFromPixels(int32_t pixelFormat, int32_t height, int32_t width, const uint8_t* pixels)
{
    // A size of 0 means an empty region or a byte stream, neither of which has pixels to copy.
    if (!SetFormat(PictureRecord(pixelFormat, width, height), 0) || GetSize() == 0 || !pixels)
        return false;
    std::memcpy(GetData(), pixels, GetSize());
    return true;
}

bool CVideoBuffer::SetToPixelValue(int32_t pixelFormat, int32_t height, int32_t width, uint32_t value)
{
    // The pixel size is tested before SetFormat, so a format without 4-byte pixels leaves the
    // buffer untouched.
    if (CVideoBufferInfo::GetBytesPerPixel(pixelFormat) != 4 || !SetFormat(PictureRecord(pixelFormat, width, height), 0) ||
        GetSize() == 0)
        return false;
    uint8_t* data = GetData();
    for (size_t at = 0; at + 4 <= GetSize(); at += 4)
        std::memcpy(data + at, &value, 4);
    return true;
}

bool CVideoBuffer::SetFromSubsampled(int32_t pixelFormat, int32_t /*unused*/, int32_t sourceWidth,
                                     const uint8_t* sourcePixels, size_t sourceBytes, int32_t sourceX,
                                     int32_t sourceY, int32_t width, int32_t height, int32_t columnSkip,
                                     int32_t rowSkip)
{
    if (!SetFormat(PictureRecord(pixelFormat, width, height), 0))
        return false;
    const int bpp = CVideoBufferInfo::GetBytesPerPixel(pixelFormat);
    if (bpp == 0)
        return false;
    // An empty window succeeds without looking at the source; negative edges have already failed
    // in SetFormat.
    if (width <= 0 || height <= 0)
        return true;
    const bool subsample = columnSkip >= 1;
    if (subsample && bpp == 3)
        return false;
    if (!sourcePixels || sourceWidth <= 0)
        return false;

    // The whole window must lie inside the source picture and its bytes;
    // 128-bit arithmetic so no combination of arguments can wrap.
    using Wide = __int128;
    // A columnSkip below 1 takes adjacent pixels. A rowSkip below -1 walks upward: -2 gives a step
    // of -1, so rows are read from sourceY towards the top.
    const Wide columnStep = subsample ? Wide{columnSkip} + 1 : 1;
    const Wide rowStep = Wide{rowSkip} + 1;
    const Wide stride = Wide{sourceWidth} * bpp;
    const Wide firstColumn = sourceX;
    // With width 3, sourceX 4 and columnSkip 1 the columns are 4, 6 and 8, so sourceWidth must be
    // at least 9.
    const Wide lastColumn = firstColumn + Wide{width - 1} * columnStep;
    const Wide rowA = sourceY;
    const Wide rowB = rowA + Wide{height - 1} * rowStep;
    const Wide lowRow = std::min(rowA, rowB);
    const Wide highRow = std::max(rowA, rowB);
    if (firstColumn < 0 || lastColumn >= sourceWidth || lowRow < 0)
        return false;
    // The lowest row need only reach its last pixel read, not a full stride: with 4-byte pixels,
    // sourceWidth 10, highRow 2 and lastColumn 8, 80 + 36 = 116 bytes are enough.
    if (highRow * stride + (lastColumn + 1) * bpp > static_cast<Wide>(sourceBytes))
        return false;

    uint8_t* out = GetData();
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    for (int32_t y = 0; y < height; ++y) {
        const Wide row = rowA + Wide{y} * rowStep;
        const uint8_t* src = sourcePixels + static_cast<size_t>(row * stride + firstColumn * bpp);
        uint8_t* dst = out + static_cast<size_t>(y) * rowBytes;
        if (!subsample) {
            std::memcpy(dst, src, rowBytes);
            continue;
        }
        const size_t step = static_cast<size_t>(columnStep) * bpp;
        for (int32_t x = 0; x < width; ++x, src += step, dst += bpp)
            std::memcpy(dst, src, bpp);
    }
    return true;
}

bool CVideoBuffer::SetFromCompressed(int32_t pixelFormat, int32_t height, int32_t width, const uint8_t* data,
                                     size_t length)
{
    if (!SetFormat(PictureRecord(pixelFormat, width, height), 0))
        return false;
    // On false the new format stays and the pixels may be partly written.
    return InflateExact(data, length, GetData(), GetSize());
}

bool CVideoBuffer::DetectSolidColour()
{
    const int64_t pixels = static_cast<int64_t>(m_info.regionWidth) * m_info.regionHeight;
    // An empty region, or a buffer with no storage, counts as solid.
    if (pixels <= 0 || !GetData()) {
        m_info.solidColour = 1;
        return true;
    }
    const int bpp = CVideoBufferInfo::GetBytesPerPixel(m_info.dataFormat);
    if (bpp == 0 || m_info.dataFormat == CG_FORMAT_STREAM) {
        m_info.solidColour = 0;
        return false;
    }
    // Never look past the storage, whatever the record claims.
    const size_t n = std::min(static_cast<size_t>(pixels), GetCapacity() / bpp);
    const uint8_t* p = GetData();
    // The loops below start at pixel 1 and stop at the first difference, so a lone pixel is solid.
    bool solid = true;
    switch (m_info.dataFormat) {
    case CG_FORMAT_BGRX:
    case CG_FORMAT_JSXRGB: {
        // The top byte is masked out: 0xFF102030 and 0x00102030 count as the same colour.
        const uint32_t first = ReadLE32(p) & 0xFFFFFFu;
        for (size_t i = 1; i < n && solid; ++i)
            solid = (ReadLE32(p + i * 4) & 0xFFFFFFu) == first;
        break;
    }
    case CG_FORMAT_BGR:
        for (size_t i = 1; i < n && solid; ++i)
            solid = std::memcmp(p + i * 3, p, 3) == 0;
        break;
    case CG_FORMAT_RGB565: {
        const uint16_t first = ReadLE16(p);
        for (size_t i = 1; i < n && solid; ++i)
            solid = ReadLE16(p + i * 2) == first;
        break;
    }
    case CG_FORMAT_RGB555: {
        // Bit 15 is ignored here, so 0x8001 equals 0x0001.
        const uint16_t first = ReadLE16(p) & 0x7FFFu;
        for (size_t i = 1; i < n && solid; ++i)
            solid = (ReadLE16(p + i * 2) & 0x7FFFu) == first;
        break;
    }
    default:
        solid = false;
        break;
    }
    m_info.solidColour = solid ? 1 : 0;
    return solid;
}

void CVideoBuffer::ReleaseAdopted()
{
    if (m_storage.IsLent()) {
        // Nothing of the view is kept: the next load replaces it.
        m_storage.SetSizeUnchecked(0);
        m_storage.EndLend();
    }
    // Swapping with an empty vector gives the memory back, which clear() would keep. The view into
    // it has ended by now.
    std::vector<uint8_t>().swap(m_adopted);
}

void CVideoBuffer::Adopt(std::vector<uint8_t>&& block, const uint8_t* data, size_t length, bool solid)
{
    ReleaseAdopted();
    // Moving a vector hands over its heap block, so data still points to the same bytes, now held
    // by m_adopted.
    m_adopted = std::move(block);
    // The block is this buffer's own now, so its bytes may be written.
    m_storage.Lend(const_cast<uint8_t*>(data), length, length);
    m_info.solidColour = solid ? 1 : 0;
}

bool CVideoBuffer::Overwrite(const uint8_t* data, size_t length, bool solid)
{
    // This frees any adopted block, so data must not point into it.
    ReleaseAdopted();
    if (!Reserve(length)) {
        CGLog(CGLOG_ERROR, "Could not overwrite video buffer with new data");
        return false;
    }
    if (length > 0)
        std::memcpy(GetData(), data, length);
    m_storage.SetSizeUnchecked(length);
    m_info.solidColour = solid ? 1 : 0;
    return true;
}

bool InflateExact(const uint8_t* data, size_t length, uint8_t* out, size_t outLength)
{
    // The zlib counters are unsigned int; longer lengths would be cut by the casts below.
    if (!data || !out || length > UINT_MAX || outLength > UINT_MAX)
        return false;
    z_stream stream{};
    // 15 selects the largest window and expects a zlib header.
    if (inflateInit2(&stream, 15) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(outLength);
    // One call must do it all: output that does not fit gives a result other than Z_STREAM_END,
    // and a stream that is too short leaves avail_out above 0. Input after the stream's end is not
    // rejected.
    const int result = inflate(&stream, Z_FINISH);
    const bool exact = result == Z_STREAM_END && stream.avail_out == 0;
    inflateEnd(&stream);
    return exact;
}
