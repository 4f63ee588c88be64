/*
 * Keeps one C heap block together with its capacity and size in use, so that growth has to
 * zero-fill only the added tail.
 */
#include "media/MediaStorage.h"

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
    void* block = std::realloc(m_data, n);
    if (!block)
        return false;
    m_data = static_cast<uint8_t*>(block);
    // Must run before m_capacity changes: growing from 16 to 40 clears the 24 bytes from offset
    // 16.
    std::memset(m_data + m_capacity, 0, n - m_capacity);
    m_capacity = n;
    return true;
}

void MediaStorage::Free()
{
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_size = 0;
}
