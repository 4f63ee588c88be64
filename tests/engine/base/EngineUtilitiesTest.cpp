/*
 * Covers logging, message boxes, time of day, easing curves and the registration of object types
 * by name. Text is checked through a log destination that captures lines and a message box that
 * records its arguments. The message box pointer and the type factory are shared state, so the
 * test that sets a box removes it again, while the factory keeps its types from one call to the
 * next.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/Easing.h"
#include "engine/base/EngineLog.h"
#include "engine/base/ObjectFactory.h"
#include "engine/base/Ref.h"
#include "platform/dialog/MessageBoxApi.h"
#include "support/CapturingLogDestination.h"

using namespace engine2d;

namespace {

class RecordingMessageBox final : public MessageBoxApi {
public:
    void Show(const std::string& message, const std::string& title) override { shown.emplace_back(message, title); }
    std::vector<std::pair<std::string, std::string>> shown;
};

class Made : public Ref {};

Ref* MakeFirst() { return (new Made())->autorelease(); }
// Only its address matters: the test checks that it does not replace MakeFirst, and never calls
// it.
Ref* MakeSecond() { return nullptr; }

// Registrations as a layer makes them: explicitly, from a function the
// application calls, so static linking cannot drop them.
void registerTestTypes()
{
    // Statics in a function are constructed on its first call only, so calling the function again
    // adds no records.
    static const ObjectFactory::TypeInfo text("TestText", &MakeFirst);
    static const ObjectFactory::TypeInfo button("TestButton", &MakeFirst);
}

}  // namespace

TEST(EngineLogTest, DroppedAtDefaultLevelAndCutWhenLong)
{
    {
        CapturingLogDestination above(CGLOG_TRACE, CapturingLogDestination::Scope::ThisThread);  // any level but 0
        engine2d::log("hello %d", 5);
        EXPECT_TRUE(above.Texts().empty());
    }
    CapturingLogDestination all;  // level 0
    engine2d::log("hello %d", 5);
    const std::string longText(20000, 'x');
    engine2d::log("%s", longText.c_str());
    const std::vector<std::string> texts = all.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Engine: hello 5");
    // Cut, not overrun: the logger's own line limit (4095) is the tighter one.
    EXPECT_EQ(texts[1].rfind("Engine: xxxx", 0), 0u);
    // 20000 characters go in and between 4001 and 4095 may come out, so the line is shortened but
    // not dropped.
    EXPECT_LE(texts[1].size(), 4095u);
    EXPECT_GT(texts[1].size(), 4000u);
}

TEST(EngineLogTest, MessageBoxGetsBothTextsWithInvalidBytesReplaced)
{
    RecordingMessageBox box;
    SetMessageBoxApi(&box);
    showMessageBox("Can't create window", "Quorvella");
    // 0xFF cannot occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD. C3 A9 is valid
    // and passes unchanged.
    showMessageBox("bad \xFF byte", "t\xC3\xA9");
    // box lives on the stack, so the shared pointer has to be cleared before the test returns.
    SetMessageBoxApi(nullptr);
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(box.shown[0], std::make_pair(std::string("Can't create window"), std::string("Quorvella")));
    EXPECT_EQ(box.shown[1], std::make_pair(std::string("bad \xEF\xBF\xBD byte"), std::string("t\xC3\xA9")));
}

TEST(EngineLogTest, TimeOfDayCountsForwardAndIgnoresNull)
{
    EXPECT_EQ(engine2d::gettimeofday(nullptr, nullptr), 0);
    TimeValue first{-1, -1}, second{-1, -1};
    EXPECT_EQ(engine2d::gettimeofday(&first, nullptr), 0);
    EXPECT_EQ(engine2d::gettimeofday(&second, nullptr), 0);
    EXPECT_GE(first.tv_usec, 0);
    EXPECT_LT(first.tv_usec, 1000000);
    // Widened before multiplying: 3000 seconds are already 3,000,000,000 microseconds, too many
    // for 32 signed bits.
    const int64_t a = int64_t(first.tv_sec) * 1000000 + first.tv_usec;
    const int64_t b = int64_t(second.tv_sec) * 1000000 + second.tv_usec;
    EXPECT_GE(b, a);
}

TEST(EasingTest, CurveTable)
{
    struct Case {
        const char* name;
        float (*curve)(float);
        float t;
        float expected;
    };
    // The middle values can be checked by hand: quinticOut(0.5) = 1 - 0.5^5 = 0.96875, and
    // bounceTime(0.2) = 7.5625 x 0.04 = 0.3025. 0.8181818 is 9/11, the lowest point of the third
    // piece, where its squared term vanishes and 0.9375 remains.
    const Case kCases[] = {
        {"bounceOut(0)", &Easing::bounceOut, 0.0f, 0.0f},
        {"bounceOut(1)", &Easing::bounceOut, 1.0f, 1.0f},
        {"bounceIn(0)", &Easing::bounceIn, 0.0f, 0.0f},
        {"bounceIn(1)", &Easing::bounceIn, 1.0f, 1.0f},
        {"quinticOut(0)", &Easing::quinticOut, 0.0f, 0.0f},
        {"quinticOut(1)", &Easing::quinticOut, 1.0f, 1.0f},
        {"quinticOut(0.5)", &Easing::quinticOut, 0.5f, 0.96875f},
        {"bounceTime first piece", &Easing::bounceTime, 0.2f, 0.3025f},
        {"bounceTime third piece", &Easing::bounceTime, 0.8181818f, 0.9375f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.curve(c.t), c.expected, 1e-6f);
    }
    // 4/11 itself belongs to the second piece: 7.5625 (4/11 - 6/11)^2 + 0.75 = 1,
    // where the first piece would give 7.5625 (4/11)^2 = 1 as well; just
    // below it the first piece is used.
    EXPECT_NEAR(Easing::bounceTime(0.36363637f), 7.5625f * (0.36363637f - 0.54545456f) * (0.36363637f - 0.54545456f) + 0.75f,
                1e-7f);
    // 8/11 is the next boundary, and both pieces give 1 here too: 0.75 + 7.5625 (2/11)^2 and
    // 0.9375 + 7.5625 (1/11)^2.
    EXPECT_NEAR(Easing::bounceTime(0.72727275f), 0.9375f + 7.5625f * (0.72727275f - 0.8181818f) * (0.72727275f - 0.8181818f),
                1e-7f);
}

TEST(ObjectFactoryTest, ExplicitRegistrationKeepsTheFirstRecord)
{
    registerTestTypes();
    registerTestTypes();  // a second call registers nothing new
    ObjectFactory* factory = ObjectFactory::getInstance();
    const size_t count = factory->getTypeCount();
    ASSERT_NE(factory->findType("TestText"), nullptr);
    ASSERT_NE(factory->findType("TestButton"), nullptr);
    EXPECT_EQ(factory->findType("Unknown"), nullptr);

    // A second record under a taken name is dropped.
    const ObjectFactory::TypeInfo again("TestText", &MakeSecond);
    EXPECT_EQ(factory->getTypeCount(), count);
    EXPECT_EQ(factory->findType("TestText")->creator, &MakeFirst);

    Ref* made = factory->findType("TestText")->creator();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getReferenceCount(), 1);  // held by the autorelease pool
    // Destroying the pools drops the only reference, so made is dangling from here on.
    AutoreleasePoolManager::destroyInstance();
}
