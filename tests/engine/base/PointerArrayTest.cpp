/*
 * Checks two unrelated parts: an array of reference-counted pointers used through free functions,
 * and text conversion between UTF-8, UTF-16 and an 8-bit code page. The array takes a reference
 * when an object is appended, and the tests follow those references by reading counts and counting
 * destructor calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/TextConversions.h"
#include "engine/base/ccArray.h"
#include "engine/base/Ref.h"

using namespace engine2d;

namespace {

class Counted : public Ref {
public:
    // The counter must outlive the object, as the destructor writes through the pointer.
    explicit Counted(int* destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

}  // namespace

TEST(PointerArrayTest, GrowsByDoublingFromDefaultCapacity)
{
    int destroyed = 0;
    ccArray* array = ccArrayNew(0);
    EXPECT_EQ(array->max, 7);
    EXPECT_EQ(array->arr[6], nullptr);
    std::vector<Counted*> objects;
    for (int i = 0; i < 8; ++i) {
        objects.push_back(new Counted(&destroyed));
        // Seven slots hold the first seven objects; the eighth makes the capacity double to 14.
        ccArrayEnsureExtraCapacity(array, 1);
        ccArrayAppendObject(array, objects.back());
        objects.back()->release();  // the array's reference is now the only one
    }
    EXPECT_EQ(array->max, 14);
    EXPECT_EQ(array->num, 8);
    EXPECT_EQ(ccArrayGetIndexOfObject(array, objects[5]), 5);
    EXPECT_TRUE(ccArrayContainsObject(array, objects[7]));
    // 8 + 30 = 38 slots are needed, so 14 doubles to 28 and again to 56.
    ccArrayEnsureExtraCapacity(array, 30);
    EXPECT_EQ(array->max, 56);

    ccArrayFree(array);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(destroyed, 8);
    ccArrayFree(array);  // already none: nothing happens
}

TEST(PointerArrayTest, RemoveAtIndexShiftsAndReleasesOnce)
{
    int destroyed = 0;
    auto* a = new Counted(&destroyed);
    auto* b = new Counted(&destroyed);
    auto* c = new Counted(&destroyed);
    ccArray* array = ccArrayNew(3);
    for (Counted* object : {a, b, c})
        ccArrayAppendObject(array, object);
    a->retain();  // ours, to watch the count
    // a stood at 3: one from new, one from the array, one from retain.
    ccArrayRemoveObjectAtIndex(array, 0, true);
    EXPECT_EQ(a->getReferenceCount(), 2);  // the array released it once
    ASSERT_EQ(array->num, 2);
    EXPECT_EQ(array->arr[0], b);
    EXPECT_EQ(array->arr[1], c);
    EXPECT_EQ(ccArrayGetIndexOfObject(array, a), -1);

    // false leaves the array's reference on c, so it passes to the test along with the one from
    // new.
    ccArrayRemoveObjectAtIndex(array, 1, false);  // not released: still ours to drop
    EXPECT_EQ(c->getReferenceCount(), 2);
    ccArrayRemoveAllObjects(array);
    EXPECT_EQ(array->num, 0);
    EXPECT_EQ(b->getReferenceCount(), 1);
    // What is left: two references on a, one on b, two on c.
    for (Counted* object : {a, a, b, c, c})
        object->release();
    EXPECT_EQ(destroyed, 3);
    ccArrayFree(array);
}

TEST(TextConversionTest, Utf8Utf16AndAnsiTable)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
        std::string ansi;
        std::string backToUtf8;
    };
    // Literals such as "\xFF" "b" are split because a hex escape takes in every hex digit that
    // follows, b included.
    const Case kCases[] = {
        {"", u"", "", ""},
        {"caf\xC3\xA9s", u"caf\u00E9s", "caf\xE9s", "caf\xC3\xA9s"},   // five characters, six bytes
        {"\xE2\x82\xAC" "5", u"\u20AC5", "\x80" "5", "\xE2\x82\xAC" "5"},  // euro sign: 0x80 in the code page
        {"\xE6\x97\xA5", u"\u65E5", "?", "\xE6\x97\xA5"},                // not in the code page
        {"\xF0\x9F\x98\x80", u"\U0001F600", "?", "\xF0\x9F\x98\x80"},   // surrogate pair
        {std::string("ab\0cd", 5), u"ab", "ab", "ab"},                   // ends at the first NUL
        {"a\xFF" "b", u"a\uFFFD" "b", "a?b", "a\xEF\xBF\xBD" "b"},        // invalid byte
        {"\xC0\xAF", u"\uFFFD\uFFFD", "??", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "???", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"x\xE2\x82", u"x\uFFFD", "x?", "x\xEF\xBF\xBD"},                 // cut short
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.utf8);
        const std::u16string wide = utf8ToWideString(c.utf8);
        EXPECT_EQ(wide, c.utf16);
        // Bad input does not come back as it was: 0xFF returns as EF BF BD, the UTF-8 form of
        // U+FFFD.
        EXPECT_EQ(wideToUtf8String(wide), c.backToUtf8);
        // One ? stands for one character, so the surrogate pair gives one ? and not two.
        EXPECT_EQ(utf8ToAnsiString(c.utf8), c.ansi);
    }
    EXPECT_EQ(utf8ToWideString("caf\xC3\xA9s").size(), 5u);
    // A lone surrogate cannot be written as UTF-8.
    EXPECT_EQ(wideToUtf8String(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}
