#pragma once
// A growable, zero-filled block of bytes with a format record: every piece of
// media (a packet, an accumulated compressed frame, a picture, PCM) lives in
// one. A buffer has one owner at a time, is used by one thread at a time and
// has no lock.
#include <cstddef>
#include <cstdint>

#include "media/buffers/MediaStorage.h"

class CDataBufferInfo;

class CDataBuffer {
public:
    CDataBuffer() = default;
    virtual ~CDataBuffer() = default;
    CDataBuffer(const CDataBuffer&) = delete;
    CDataBuffer& operator=(const CDataBuffer&) = delete;

    // CG_BUFFER_VIDEO or CG_BUFFER_AUDIO.
    virtual int GetType() const = 0;
    // Frees any storage and takes the record; size 0 computes the allocation
    // (and size in use) from the format, any other size allocates exactly that.
    virtual bool SetFormat(const CDataBufferInfo& info, size_t size) = 0;
    virtual const CDataBufferInfo& GetInfoBase() const = 0;
    virtual uint8_t* GetData() { return m_storage.Data(); }
    virtual const uint8_t* GetData() const { return m_storage.Data(); }
    virtual size_t GetCapacity() const { return m_storage.Capacity(); }
    // Exact growth; false keeps the old storage and content.
    virtual bool Reserve(size_t n) { return m_storage.Reserve(n); }
    virtual size_t GetSize() const { return m_storage.Size(); }
    // Refuses (false, size unchanged) a size beyond the capacity: reserve first.
    virtual bool SetSize(size_t n);
    // Content of a buffer of the same kind and format; false changes nothing.
    virtual bool CopyFrom(const CDataBuffer& other) = 0;
    // Content of any buffer, no format check.
    virtual bool CopyData(const CDataBuffer& other);
    // As CopyData, but a view of other's bytes instead of a copy: for handing a
    // caller's buffer on within one call. The view lasts until EndLend, which
    // must come before other changes or goes; consumers may write past the
    // bytes in use (within other's capacity) but not into them.
    virtual bool LendData(CDataBuffer& other);
    bool IsLent() const { return m_storage.IsLent(); }
    // Ends a view, keeping any bytes still in use as a copy.
    bool EndLend() { return m_storage.EndLend(); }
    virtual bool HasFixedSize() const = 0;
    // Called by stages on an input they have consumed.
    virtual void Reset() {}

    // True when p lies inside the bytes in use (useSize) or the storage.
    bool ContainsPointer(const uint8_t* p, bool useSize) const;

    // Set by nothing in this layer; the display side reads it.
    uint8_t planarFlag = 0;

protected:
    // Copies other's bytes in use, growing as needed.
    bool CopyBytesFrom(const CDataBuffer& other);
    // Gives an empty buffer of the caller's type this buffer's format and
    // bytes: the shared body of the typed Clone operations.
    bool FillClone(CDataBuffer& copy, const CDataBufferInfo& info) const;

    MediaStorage m_storage;
};
