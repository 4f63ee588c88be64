#pragma once
// What the Director needs of the texture cache: it makes the cache when it
// starts and stops and releases it on purge. Kept beside the cache so that
// the cache can derive from it; the Director only sees this.
#include "engine/base/Ref.h"

namespace engine2d {

class TextureCacheBase : public Ref {
public:
    // Tells the loader to quit, wakes it and joins it.
    virtual void stopLoaderThread() = 0;
};

}  // namespace engine2d
