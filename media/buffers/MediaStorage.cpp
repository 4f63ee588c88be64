/*
 * Keeps one heap block plus, while lent, a pointer to a lender's block that stands in for it.
 * Reserve and EndLend both leave a view through TakeBack, which restores the own block as the
 * current one.
 */
#include "media/buffers/MediaStorage.h"

#include <cstdlib>
#include <cstring>

bool MediaStorage::Allocate(size_t n)
{
    Free();
    if (n == 0)
        return true;
    void* block = std::calloc(n, 1);
    if (!block)
        return false;
    m_data = static_cast<uint8_t*>(block);
    m_capacity = n;
    return true;
}

bool MediaStorage::Reserve(size_t n)
{
    if (m_capacity >= n)
        return true;
    if (m_lent)
        return TakeBack(n);
    // With no block yet, realloc acts as malloc. If it fails, the old block and the members are
    // unchanged.
    void* block = std::realloc(m_data, n);
    if (!block)
        return false;
    m_data = static_cast<uint8_t*>(block);
    std::memset(m_data + m_capacity, 0, n - m_capacity);
    m_capacity = n;
    return true;
}

void MediaStorage::Free()
{
    // The own block is put back first, so the lender's memory is never passed to free.
    if (m_lent) {
        m_lent = false;
        m_data = m_ownData;
        m_capacity = m_ownCapacity;
    }
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_size = 0;
}

void MediaStorage::Lend(uint8_t* data, size_t capacity, size_t size)
{
    // Only the first Lend saves the own block. Saving again on a repeated Lend would overwrite
    // that pointer with the previous lender's.
    if (!m_lent) {
        m_ownData = m_data;
        m_ownCapacity = m_capacity;
        m_lent = true;
    }
    m_data = capacity > 0 ? data : nullptr;
    m_capacity = m_data ? capacity : 0;
    m_size = m_data ? size : 0;
}

bool MediaStorage::TakeBack(size_t n)
{
    uint8_t* own = m_ownData;
    size_t ownCapacity = m_ownCapacity;
    if (ownCapacity < n) {
        void* block = std::realloc(own, n);
        if (!block)
            return false;
        own = static_cast<uint8_t*>(block);
        std::memset(own + ownCapacity, 0, n - ownCapacity);
        ownCapacity = n;
        m_ownData = own;
        m_ownCapacity = ownCapacity;
    }
    if (m_size > 0)
        std::memcpy(own, m_data, m_size);
    m_data = own;
    m_capacity = ownCapacity;
    m_lent = false;
    m_ownData = nullptr;
    m_ownCapacity = 0;
    return true;
}

bool MediaStorage::EndLend()
{
    if (!m_lent)
        return true;
    if (TakeBack(m_size))
        return true;
    // Out of memory: the view must still end before the lender changes.
    m_size = 0;
    return TakeBack(0);
}
