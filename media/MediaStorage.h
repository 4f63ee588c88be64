#pragma once
// The zero-filled byte store behind every media buffer. New storage is always
// zero-filled; growth is exact (no doubling) and the block is kept when the
// size in use drops, so a buffer reused frame after frame stops allocating
// once it has reached its largest size.
#include <cstddef>
#include <cstdint>

class MediaStorage {
public:
    MediaStorage() = default;
    ~MediaStorage() { Free(); }
    MediaStorage(const MediaStorage&) = delete;
    MediaStorage& operator=(const MediaStorage&) = delete;

    // Drops any storage, then takes a new zero-filled block of n bytes (none
    // for n = 0). The size in use becomes 0. False when out of memory.
    bool Allocate(size_t n);
    // Grows to n bytes keeping the old content and zero-filling the rest;
    // false (old storage kept) when out of memory.
    bool Reserve(size_t n);
    void Free();

    uint8_t* Data() const { return m_data; }
    size_t Capacity() const { return m_capacity; }
    size_t Size() const { return m_size; }
    // Callers keep n within the capacity.
    void SetSizeUnchecked(size_t n) { m_size = n; }

private:
    uint8_t* m_data = nullptr;  // null exactly when the capacity is 0
    size_t m_capacity = 0;
    size_t m_size = 0;
};
