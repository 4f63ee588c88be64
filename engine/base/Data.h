#pragma once
// The engine's owned byte buffer: file contents, image data, decoded Base64.
// The block always comes from the C allocator so that it can be handed to and
// taken from code that frees with free().
#include <cstddef>
#include <cstdint>

namespace engine2d {

class Data {
public:
    Data() = default;
    Data(const Data& other);
    Data(Data&& other) noexcept;
    ~Data();
    Data& operator=(const Data& other);
    Data& operator=(Data&& other) noexcept;

    // Replaces the contents with a copy of size bytes; size < 1 leaves the Data
    // empty, and so does an allocation failure (the old block is gone either way).
    void copy(const unsigned char* bytes, ptrdiff_t size);
    // Takes ownership of a malloc'ed block without copying; the old block is freed.
    void fastSet(unsigned char* bytes, ptrdiff_t size);
    unsigned char* getBytes() const { return _bytes; }
    ptrdiff_t getSize() const { return _size; }
    bool isNull() const { return _bytes == nullptr || _size == 0; }
    void clear();
    // Hands the block to the caller (who frees it) and leaves this Data empty.
    unsigned char* takeBuffer(ptrdiff_t* size = nullptr);

    // The size field is read and written directly by the resizable-buffer adapter.
    unsigned char* _bytes = nullptr;
    ptrdiff_t _size = 0;
};

}  // namespace engine2d
