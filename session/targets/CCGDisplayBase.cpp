/*
 * Holds the picture's dimensions and the per-player data displays, each group under a lock of its
 * own.
 */
#include "session/targets/CCGDisplayBase.h"

CCGDisplayBase::CCGDisplayBase() = default;
CCGDisplayBase::~CCGDisplayBase() = default;

void CCGDisplayBase::SetDimensions(uint32_t width, uint32_t height, float aspect)
{
    // Without a height the aspect stays 0 instead of dividing by zero; 1920 by 1080 gives about
    // 1.78.
    if (aspect <= 0.0f)
        aspect = height ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
    CCritSectLock lock(m_dimensionsLock);
    m_width = width;
    m_height = height;
    m_aspect = aspect;
}

void CCGDisplayBase::GetDimensions(uint32_t* width, uint32_t* height, float* aspect)
{
    CCritSectLock lock(m_dimensionsLock);
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
    if (aspect)
        *aspect = m_aspect;
}

CCGDataDisplay& CCGDisplayBase::GetDataDisplay(int player)
{
    CCritSectLock lock(m_dataDisplaysLock);
    // try_emplace builds the non-copyable display in place and leaves an existing one untouched.
    return m_dataDisplays.try_emplace(player).first->second;
}

CCGDataDisplay* CCGDisplayBase::FindDataDisplay(int player)
{
    CCritSectLock lock(m_dataDisplaysLock);
    auto it = m_dataDisplays.find(player);
    return it == m_dataDisplays.end() ? nullptr : &it->second;
}
