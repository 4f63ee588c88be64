/*
 * Guards a list of owned buffers with a lock that each object creates for itself. Counting and the
 * final clearing take the lock; the two settings are read and written without it.
 */
#include "media/buffers/CAvJitterDataBuffer.h"

#include "core/sync/CCritSect.h"
#include "media/buffers/CDataBuffer.h"

CAvJitterDataBuffer::CAvJitterDataBuffer() : m_lock(std::make_unique<CCritSect>("CAvJitterDataBuffer")) {}

CAvJitterDataBuffer::CAvJitterDataBuffer(const CAvJitterDataBuffer& other)
    : m_firstSetting(other.m_firstSetting),
      m_secondSetting(other.m_secondSetting),
      m_lock(std::make_unique<CCritSect>("CAvJitterDataBuffer"))
{
}

CAvJitterDataBuffer::~CAvJitterDataBuffer()
{
    {
        // The inner scope ends the hold before m_lock is destroyed; otherwise the guard would
        // unlock a deleted object.
        CCritSectLock hold(*m_lock);
        m_entries.clear();
    }
    m_lock.reset();
}

void CAvJitterDataBuffer::SetSettings(int first, int second)
{
    m_firstSetting = first;
    m_secondSetting = second;
}

size_t CAvJitterDataBuffer::GetCount() const
{
    CCritSectLock hold(*m_lock);
    return m_entries.size();
}
