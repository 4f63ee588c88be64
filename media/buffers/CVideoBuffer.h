#pragma once
// A picture, or a byte stream that will become one (dataFormat 3).
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "media/buffers/CDataBuffer.h"
#include "media/buffers/CVideoBufferInfo.h"

class CVideoBuffer : public CDataBuffer {
public:
    CVideoBuffer() = default;

    int GetType() const override { return CG_BUFFER_VIDEO; }
    // False for a record that is not a video record.
    bool SetFormat(const CDataBufferInfo& info, size_t size) override;
    const CDataBufferInfo& GetInfoBase() const override { return m_info; }
    bool CopyFrom(const CDataBuffer& other) override;
    // Also takes other's frameNumber when other is a video buffer.
    bool CopyData(const CDataBuffer& other) override;
    bool LendData(CDataBuffer& other) override;
    // A byte stream grows; a picture has the size its format gives.
    bool HasFixedSize() const override { return m_info.dataFormat != CG_FORMAT_STREAM; }
    // Empties a byte stream; a picture keeps its size.
    void Reset() override;

    // A new buffer with this format and content; null when out of memory.
    virtual std::unique_ptr<CVideoBuffer> Clone() const;
    // A width x height picture from `pixels` (holding its whole size).
    virtual bool SetFromPixels(int32_t pixelFormat, int32_t height, int32_t width, const uint8_t* pixels);
    // A picture of 32-bit pixels all of one value, filled where it lies (no
    // second picture-sized buffer to fault in). False as SetFromPixels.
    bool SetToPixelValue(int32_t pixelFormat, int32_t height, int32_t width, uint32_t value);
    // A width x height window of a source picture whose rows are sourceWidth
    // pixels and whose bytes are sourceBytes long, taking every
    // (columnSkip + 1)-th pixel (2- and 4-byte pixels) and every
    // (rowSkip + 1)-th row from (sourceX, sourceY). False when the window
    // reaches outside the source.
    virtual bool SetFromSubsampled(int32_t pixelFormat, int32_t unused, int32_t sourceWidth,
                                   const uint8_t* sourcePixels, size_t sourceBytes, int32_t sourceX,
                                   int32_t sourceY, int32_t width, int32_t height, int32_t columnSkip,
                                   int32_t rowSkip);
    // A picture inflated from a zlib stream that must fill it exactly.
    virtual bool SetFromCompressed(int32_t pixelFormat, int32_t height, int32_t width, const uint8_t* data,
                                   size_t length);
    // Sets solidColour when every pixel of the region is equal; returns it.
    virtual bool DetectSolidColour();
    // Loads one received packet; logs and fails when out of memory.
    bool Overwrite(const uint8_t* data, size_t length, bool solid);
    // Loads one received packet without copying it: takes the block its bytes
    // lie in (length bytes at data) and views them there until the buffer is
    // loaded again, freed or given a format.
    void Adopt(std::vector<uint8_t>&& block, const uint8_t* data, size_t length, bool solid);

    CVideoBufferInfo& GetInfo() { return m_info; }
    const CVideoBufferInfo& GetInfo() const { return m_info; }

    // Storage a format needs: bytes to allocate and the size in use; false for
    // an unknown data format or a negative region.
    static bool ComputeStorage(const CVideoBufferInfo& info, size_t* allocation, size_t* inUse);

private:
    // Ends an adopted view and lets its block go.
    void ReleaseAdopted();

    CVideoBufferInfo m_info;
    std::vector<uint8_t> m_adopted;  // the block an adopted view points into
};

// The packets of one video frame; owns them.
class CVideoBufferPtrList {
public:
    CVideoBufferPtrList() = default;
    virtual ~CVideoBufferPtrList() { Clear(); }
    CVideoBufferPtrList(const CVideoBufferPtrList&) = delete;
    CVideoBufferPtrList& operator=(const CVideoBufferPtrList&) = delete;
    CVideoBufferPtrList(CVideoBufferPtrList&& other) noexcept { m_buffers.swap(other.m_buffers); }

    void PushBack(std::unique_ptr<CVideoBuffer> buffer) { m_buffers.push_back(std::move(buffer)); }
    // Deletes every buffer.
    void Clear() { m_buffers.clear(); }
    size_t Count() const { return m_buffers.size(); }
    bool Empty() const { return m_buffers.empty(); }
    CVideoBuffer* Front() const { return m_buffers.empty() ? nullptr : m_buffers.front().get(); }
    void Swap(CVideoBufferPtrList& other) { m_buffers.swap(other.m_buffers); }
    // The list itself, for sorting and for moving buffers out one by one.
    std::list<std::unique_ptr<CVideoBuffer>>& Buffers() { return m_buffers; }

    auto begin() { return m_buffers.begin(); }
    auto end() { return m_buffers.end(); }
    auto begin() const { return m_buffers.begin(); }
    auto end() const { return m_buffers.end(); }

private:
    std::list<std::unique_ptr<CVideoBuffer>> m_buffers;
};

// Inflates a zlib stream (with its header) into out; true only when the
// stream ends exactly as out is full.
bool InflateExact(const uint8_t* data, size_t length, uint8_t* out, size_t outLength);
