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
    // false (old storage kept) when out of memory. A lent view (below) that
    // must grow past the lender's capacity first moves its bytes in use into
    // the own block.
    bool Reserve(size_t n);
    void Free();

    // Makes this storage a view of a lender's block (its bytes, capacity and
    // size in use): nothing is copied, and the own block is kept aside. The
    // lender must outlive the view and not change while it lasts.
    void Lend(uint8_t* data, size_t capacity, size_t size);
    bool IsLent() const { return m_lent; }
    // Ends a view: the bytes still in use are copied into the own block,
    // which is back. False when that block cannot grow; the view then ends
    // empty.
    bool EndLend();

    uint8_t* Data() const { return m_data; }
    size_t Capacity() const { return m_capacity; }
    size_t Size() const { return m_size; }
    // Callers keep n within the capacity.
    void SetSizeUnchecked(size_t n) { m_size = n; }

private:
    // Copies the view's bytes in use into the own block grown to at least n
    // and makes it current again.
    bool TakeBack(size_t n);

    uint8_t* m_data = nullptr;  // null exactly when the capacity is 0
    size_t m_capacity = 0;
    size_t m_size = 0;
    // While lent, m_data and m_capacity describe the lender's block and the
    // own block waits here.
    bool m_lent = false;
    uint8_t* m_ownData = nullptr;
    size_t m_ownCapacity = 0;
};
