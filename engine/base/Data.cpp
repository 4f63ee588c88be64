/*
 * Every way in or out of the buffer keeps one rule: a Data frees its own block exactly once, and a
 * null pointer goes with size 0. Copies duplicate the block through copy(), while moves and
 * takeBuffer() pass the pointer on and empty the source.
 */
#include "engine/base/Data.h"

#include <cstdlib>
#include <cstring>

namespace engine2d {

Data::Data(const Data& other)
{
    copy(other._bytes, other._size);
}

Data::Data(Data&& other) noexcept : _bytes(other._bytes), _size(other._size)
{
    other._bytes = nullptr;
    other._size = 0;
}

Data::~Data()
{
    clear();
}

Data& Data::operator=(const Data& other)
{
    if (this != &other)
        copy(other._bytes, other._size);
    return *this;
}

Data& Data::operator=(Data&& other) noexcept
{
    if (this != &other) {
        clear();
        _bytes = other._bytes;
        _size = other._size;
        other._bytes = nullptr;
        other._size = 0;
    }
    return *this;
}

// The source must lie outside this Data's own block, which is freed before the bytes are read.
void Data::copy(const unsigned char* bytes, ptrdiff_t size)
{
    clear();
    if (size < 1 || bytes == nullptr)
        return;
    _bytes = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
    if (_bytes == nullptr)
        return;  // out of memory: stay empty rather than claim a size we lack
    std::memcpy(_bytes, bytes, static_cast<size_t>(size));
    _size = size;
}

void Data::fastSet(unsigned char* bytes, ptrdiff_t size)
{
    // Handing back the block already held only changes the size; freeing it here would leave
    // _bytes dangling.
    if (bytes != _bytes)
        std::free(_bytes);
    _bytes = bytes;
    _size = bytes != nullptr ? size : 0;
}

void Data::clear()
{
    std::free(_bytes);
    _bytes = nullptr;
    _size = 0;
}

unsigned char* Data::takeBuffer(ptrdiff_t* size)
{
    unsigned char* bytes = _bytes;
    if (size != nullptr)
        *size = _size;
    _bytes = nullptr;
    _size = 0;
    return bytes;
}

}  // namespace engine2d
