#pragma once
// The format record of a media buffer: what its bytes are. Records are values,
// cloned freely; the text form is how method strings declare a pipeline's
// input format.
#include <memory>
#include <string>

class CDataBufferInfo {
public:
    virtual ~CDataBufferInfo() = default;
    // 0 video, 1 audio.
    virtual int GetType() const = 0;
    virtual int GetElementSize() const = 0;
    virtual std::unique_ptr<CDataBufferInfo> Clone() const = 0;
    virtual std::string ToString() const = 0;
};

// Buffer and record kinds returned by GetType.
enum : int {
    CG_BUFFER_VIDEO = 0,
    CG_BUFFER_AUDIO = 1,
};
