#pragma once
// A locked holder of media buffers carried by every engine coder record.
// Nothing stores a buffer in it today: decoded frames go straight from the
// coder to the targets.
#include <list>
#include <memory>

class CCritSect;
class CDataBuffer;

class CAvJitterDataBuffer {
public:
    CAvJitterDataBuffer();
    // Copies the two settings only; the copy has no entries and its own lock.
    CAvJitterDataBuffer(const CAvJitterDataBuffer& other);
    CAvJitterDataBuffer& operator=(const CAvJitterDataBuffer&) = delete;
    // Deletes every held buffer under the lock.
    virtual ~CAvJitterDataBuffer();

    int GetFirstSetting() const { return m_firstSetting; }
    int GetSecondSetting() const { return m_secondSetting; }
    void SetSettings(int first, int second);
    size_t GetCount() const;

private:
    std::list<std::unique_ptr<CDataBuffer>> m_entries;
    // Read by nothing in this system.
    int m_firstSetting = 0;
    int m_secondSetting = 0;
    std::unique_ptr<CCritSect> m_lock;  // "CAvJitterDataBuffer"
};
