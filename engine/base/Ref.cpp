/*
 * Deletes the object from inside release when the count reaches zero, so nothing may touch it
 * after that call.
 */
#include "engine/base/Ref.h"

#include "engine/base/AutoreleasePool.h"

namespace engine2d {

Ref::~Ref() = default;

void Ref::retain() { ++m_referenceCount; }

void Ref::release()
{
    if (--m_referenceCount == 0)
        delete this;
}

Ref* Ref::autorelease()
{
    AutoreleasePoolManager::getInstance()->getCurrentPool()->addObject(this);
    return this;
}

}  // namespace engine2d
