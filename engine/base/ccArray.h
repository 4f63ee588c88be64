#pragma once
// A growable array of retained engine objects, kept as a plain record for the
// scheduler's timers and the action manager's actions. Each stored object
// holds one reference owned by the array. One owner, main thread.
#include <cstdint>

namespace engine2d {
class Ref;
}

struct ccArray {
    int32_t num;            // objects held
    int32_t max;            // capacity
    engine2d::Ref** arr;    // max slots
};

// Capacity 7 when 0 is asked for; the slots start zeroed.
ccArray* ccArrayNew(int32_t capacity);
// Releases every object and frees the array; sets the caller's pointer to null.
void ccArrayFree(ccArray*& array);
void ccArrayDoubleCapacity(ccArray* array);
// Doubles until num + extra fit.
void ccArrayEnsureExtraCapacity(ccArray* array, int32_t extra);
// Index by pointer, or -1.
int32_t ccArrayGetIndexOfObject(ccArray* array, engine2d::Ref* object);
bool ccArrayContainsObject(ccArray* array, engine2d::Ref* object);
// Retains the object and stores it at the end. The caller makes room first.
void ccArrayAppendObject(ccArray* array, engine2d::Ref* object);
// Releases from the last object to the first.
void ccArrayRemoveAllObjects(ccArray* array);
// Closes the gap; releases the object first when asked to.
void ccArrayRemoveObjectAtIndex(ccArray* array, int32_t index, bool releaseObject = true);
