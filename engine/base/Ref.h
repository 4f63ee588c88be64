#pragma once
// Intrusive reference count, the base of every engine object. A new object
// holds one reference; the last release destroys it. Main thread only: the
// count is a plain integer.
#include <cstdint>

namespace engine2d {

class Ref {
public:
    virtual ~Ref();
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    void retain();
    // Destroys the object when this was its last reference. No guard against
    // releasing more often than retained.
    void release();
    // Hands one reference to the current autorelease pool, which releases it
    // at its next clear (the end of the frame).
    Ref* autorelease();
    int32_t getReferenceCount() const { return m_referenceCount; }

protected:
    Ref() = default;

private:
    int32_t m_referenceCount = 1;
};

// The create() idiom: a new object that initialises goes to the autorelease
// pool, one that does not is deleted; a failed new gives null.
template <typename T, typename Init>
T* autoreleasedIfInitialised(T* object, Init&& init)
{
    if (object && init(object)) {
        object->autorelease();
        return object;
    }
    delete object;
    return nullptr;
}

template <typename T>
T* autoreleasedIfInitialised(T* object)
{
    return autoreleasedIfInitialised(object, [](T* o) { return o->init(); });
}

}  // namespace engine2d
