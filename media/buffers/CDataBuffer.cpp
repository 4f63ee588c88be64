/*
 * Implements the copying, lending and cloning that media buffers share. A copy reserves room,
 * moves the bytes and only then sets the size, because SetSize refuses more than the capacity.
 */
#include "media/buffers/CDataBuffer.h"

#include <cstring>
#include <functional>

bool CDataBuffer::SetSize(size_t n)
{
    if (n > GetCapacity())
        return false;
    m_storage.SetSizeUnchecked(n);
    return true;
}

bool CDataBuffer::CopyBytesFrom(const CDataBuffer& other)
{
    const size_t n = other.GetSize();
    if (!Reserve(n))
        return false;
    // Both buffers can show the same block, as when a buffer is copied to itself; then only the
    // size is set.
    if (n > 0 && GetData() != other.GetData())
        std::memmove(GetData(), other.GetData(), n);
    return SetSize(n);
}

bool CDataBuffer::CopyData(const CDataBuffer& other)
{
    return CopyBytesFrom(other);
}

bool CDataBuffer::LendData(CDataBuffer& other)
{
    if (&other == this)
        return true;
    m_storage.Lend(other.GetData(), other.GetCapacity(), other.GetSize());
    return true;
}

bool CDataBuffer::ContainsPointer(const uint8_t* p, bool useSize) const
{
    const uint8_t* data = GetData();
    if (!data || !p)
        return false;
    const size_t limit = useSize ? GetSize() : GetCapacity();
    // Compare as addresses: pointers into different blocks have no order.
    std::less<const uint8_t*> before;
    // The range is half-open: with a limit of 16, data + 15 is inside and data + 16 is not.
    return !before(p, data) && before(p, data + limit);
}

bool CDataBuffer::FillClone(CDataBuffer& copy, const CDataBufferInfo& info) const
{
    const size_t size = GetSize();
    // For an empty source, SetFormat gets size 0 and sizes the copy by its format, so SetSize must
    // bring it back to 0 bytes in use.
    if (!copy.SetFormat(info, size) || !copy.Reserve(size) || !copy.SetSize(size))
        return false;
    if (size > 0)
        std::memcpy(copy.GetData(), GetData(), size);
    return true;
}
