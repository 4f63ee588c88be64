#pragma once
// The previous pictures a diff stream copies from, newest first. All share the
// output's format, so refreshing one never reallocates and the storage
// pointers handed to the desequencer stay valid for the store's life.
#include <cstdint>
#include <memory>
#include <vector>

class CVideoBuffer;
class CVideoBufferInfo;

class CLastDataStore {
public:
    static constexpr int kMaxPictures = 9;

    CLastDataStore();
    ~CLastDataStore();
    CLastDataStore(const CLastDataStore&) = delete;
    CLastDataStore& operator=(const CLastDataStore&) = delete;

    // count (1-9) zeroed pictures of the format; false leaves the store empty.
    bool Init(int count, const CVideoBufferInfo& format);
    // The oldest picture becomes the newest and takes a copy of output.
    void Rotate(const CVideoBuffer& output);
    // Zeroes every picture (the sender restarted).
    void ClearAll();
    void Free();

    int Count() const { return static_cast<int>(m_pictures.size()); }
    // Storage of the pictures, newest first (digit k is entry k - 1).
    uint8_t* const* Pointers() const { return m_pointers.data(); }
    const CVideoBuffer& Picture(int index) const { return *m_pictures[static_cast<size_t>(index)]; }

private:
    std::vector<std::unique_ptr<CVideoBuffer>> m_pictures;
    std::vector<uint8_t*> m_pointers;
};
