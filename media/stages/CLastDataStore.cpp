/*
 * Keeps a fixed set of pictures in two parallel vectors, the owning buffers and their raw storage
 * pointers, which must stay in the same order.
 */
#include "media/stages/CLastDataStore.h"

#include <algorithm>
#include <cstring>

#include "media/buffers/CVideoBuffer.h"

CLastDataStore::CLastDataStore() = default;

CLastDataStore::~CLastDataStore() = default;

bool CLastDataStore::Init(int count, const CVideoBufferInfo& format)
{
    Free();
    if (count < 1 || count > kMaxPictures)
        return false;
    for (int i = 0; i < count; ++i) {
        auto picture = std::make_unique<CVideoBuffer>();
        // An empty picture counts as a failure too, and the ones already built are dropped with
        // it.
        if (!picture->SetFormat(format, 0) || picture->GetSize() == 0) {
            Free();
            return false;
        }
        m_pointers.push_back(picture->GetData());
        m_pictures.push_back(std::move(picture));
    }
    return true;
}

void CLastDataStore::Rotate(const CVideoBuffer& output)
{
    if (m_pictures.empty())
        return;
    // A B C becomes C A B, so the copy below overwrites C, the oldest.
    std::rotate(m_pictures.begin(), m_pictures.end() - 1, m_pictures.end());
    std::rotate(m_pointers.begin(), m_pointers.end() - 1, m_pointers.end());
    m_pictures.front()->CopyFrom(output);
}

void CLastDataStore::ClearAll()
{
    for (auto& picture : m_pictures)
        if (picture->GetData())
            std::memset(picture->GetData(), 0, picture->GetSize());
}

void CLastDataStore::Free()
{
    m_pictures.clear();
    m_pointers.clear();
}
