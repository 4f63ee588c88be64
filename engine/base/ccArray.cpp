/*
 * Keeps a growable list of engine objects, one reference per stored slot. Appending retains and
 * writes at the end without checking for space, so a caller reserves room first and then appends.
 * Slots below num are in use.
 */
#include "engine/base/ccArray.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/Ref.h"

namespace {

// Running out of memory for a handful of pointers leaves nothing sensible to
// do; growing in place of failing would write past the slots.
void* AllocateOrDie(void* block, size_t bytes)
{
    void* grown = std::realloc(block, bytes);
    if (!grown)
        std::abort();
    return grown;
}

}  // namespace

ccArray* ccArrayNew(int32_t capacity)
{
    // The capacity must be positive: doubling 0 gives 0, and the growth loop would not end.
    if (capacity <= 0)
        capacity = 7;
    auto* array = static_cast<ccArray*>(AllocateOrDie(nullptr, sizeof(ccArray)));
    array->num = 0;
    array->max = capacity;
    array->arr = static_cast<engine2d::Ref**>(std::calloc(static_cast<size_t>(capacity), sizeof(engine2d::Ref*)));
    if (!array->arr)
        std::abort();
    return array;
}

void ccArrayFree(ccArray*& array)
{
    if (!array)
        return;
    ccArrayRemoveAllObjects(array);
    std::free(array->arr);
    std::free(array);
    array = nullptr;
}

void ccArrayDoubleCapacity(ccArray* array)
{
    array->max *= 2;
    array->arr = static_cast<engine2d::Ref**>(
        AllocateOrDie(array->arr, static_cast<size_t>(array->max) * sizeof(engine2d::Ref*)));
}

void ccArrayEnsureExtraCapacity(ccArray* array, int32_t extra)
{
    // With num 7, max 7 and extra 1, one doubling to 14 is enough.
    while (array->max < array->num + extra)
        ccArrayDoubleCapacity(array);
}

int32_t ccArrayGetIndexOfObject(ccArray* array, engine2d::Ref* object)
{
    for (int32_t i = 0; i < array->num; ++i)
        if (array->arr[i] == object)
            return i;
    return -1;
}

bool ccArrayContainsObject(ccArray* array, engine2d::Ref* object)
{
    return ccArrayGetIndexOfObject(array, object) != -1;
}

void ccArrayAppendObject(ccArray* array, engine2d::Ref* object)
{
    object->retain();
    array->arr[array->num] = object;
    array->num++;
}

void ccArrayRemoveAllObjects(ccArray* array)
{
    while (array->num > 0) {
        // The count drops and the slot is cleared before the release, so code run by the object's
        // destruction no longer finds it in the array.
        array->num--;
        engine2d::Ref* object = array->arr[array->num];
        array->arr[array->num] = nullptr;
        object->release();
    }
}

void ccArrayRemoveObjectAtIndex(ccArray* array, int32_t index, bool releaseObject)
{
    if (releaseObject && array->arr[index]) {
        engine2d::Ref* object = array->arr[index];
        array->arr[index] = nullptr;
        object->release();
    }
    array->num--;
    // Removing index 1 of 5 leaves num 4 and moves 3 pointers down; removing the last moves none.
    // The ranges overlap, hence memmove.
    const int32_t remaining = array->num - index;
    if (remaining > 0)
        std::memmove(&array->arr[index], &array->arr[index + 1],
                     static_cast<size_t>(remaining) * sizeof(engine2d::Ref*));
}
