#pragma once
// How the file utilities fill a caller's container without knowing its type.
#include <cstddef>
#include <cstdlib>

#include "engine/base/Data.h"

namespace engine2d {

class ResizableBuffer {
public:
    virtual ~ResizableBuffer() = default;
    virtual void resize(size_t size) = 0;
    virtual void* buffer() const = 0;
    // The bytes that buffer() really offers: a reader checks it after resize,
    // because a growth can fail and leave the buffer smaller than asked.
    virtual size_t size() const = 0;
};

template <typename T>
class ResizableBufferAdapter;

// Over a Data: only ever grows (a smaller size or a failed reallocation leaves
// the Data as it was).
template <>
class ResizableBufferAdapter<Data> : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(Data* data) : _data(data) {}
    void resize(size_t size) override
    {
        if (static_cast<ptrdiff_t>(size) <= _data->_size)
            return;
        void* grown = std::realloc(_data->_bytes, size);
        if (grown == nullptr)
            return;
        _data->_bytes = static_cast<unsigned char*>(grown);
        _data->_size = static_cast<ptrdiff_t>(size);
    }
    void* buffer() const override { return _data->_bytes; }
    size_t size() const override { return static_cast<size_t>(_data->_size); }

private:
    Data* _data;
};

}  // namespace engine2d
