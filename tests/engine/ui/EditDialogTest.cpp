// The edit dialog's field rules and the in-window dialog: modal input, the
// keys that close it, drawing above the scene, and refused opens.
#include "engine/ui/EditDialog.h"
#include "engine/ui/InWindowEditDialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/2d/Label.h"
#include "engine/scene/EscapeInterceptor.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/IMEDispatcher.h"
#include "engine/scene/KeyCodes.h"
#include "engine/scene/Scene.h"
#include "tests/engine/scene/SceneTestSupport.h"
#include "tests/engine/scene/TestView.h"

using engine2d::EscapeInterceptor;
using engine2d::EventDispatcher;
using engine2d::EventKeyboard;
using engine2d::IMEDispatcher;
using engine2d::ui::EditDialog;
using engine2d::ui::EditDialogRequest;
using engine2d::ui::InWindowEditDialog;

namespace {

// Sets just the three fields the typing rules are tested with; the rest of the request keeps its
// default values.
EditDialogRequest rules(int inputMode, int inputFlag, int maxLength)
{
    EditDialogRequest r;
    r.inputMode = inputMode;
    r.inputFlag = inputFlag;
    r.maxLength = maxLength;
    return r;
}

TEST(EditFieldRules, TypedTextUnderModeFlagAndLength)
{
    // One round of typing: `field` is the content before, `typed` the bytes that arrive at once,
    // `want` the content after, and `changed` the value the call must return.
    struct Case {
        const char* name;
        const char* field;
        // A std::string and not a C string, because one case carries a nul byte in the middle; the
        // call gets its bytes as data and size.
        std::string typed;
        int mode, flag, max;
        const char* want;
        bool changed;
    };
    // The limit case starts with one two-byte character and types three more under a limit of 3:
    // two fit and the last is dropped, leaving three characters in six bytes. With digits only,
    // "a2b3" typed after "1" gives "123". Capitals turn \xc3\xa9 into \xc3\x89, while \xc3\x9f
    // stays as it is. The "\xff" "a\xc3" literal is split because a hex escape would otherwise
    // swallow the following a; the closing \xc3 is a lead byte without its continuation, so it is
    // dropped too.
    const Case kCases[] = {
        {"capitals", "", "abc", 6, 4, -1, "ABC", true},
        {"capitals beyond ASCII", "", "\xc3\xa9\xc3\x9f\xd0\xb6", 6, 4, -1, "\xc3\x89\xc3\x9f\xd0\x96", true},
        {"other flags keep case", "", "abc", 6, 6, -1, "abc", true},
        {"password keeps the text", "", "abc", 6, 0, -1, "abc", true},
        {"digits only", "1", "a2b3", 2, 4, -1, "123", true},
        {"digits only, nothing left", "1", "x", 2, 4, -1, "1", false},
        {"limit counts characters, not bytes", "\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9", 6, 6, 3,
         "\xc3\xa9\xc3\xa9\xc3\xa9", true},
        {"full field takes nothing", "abc", "d", 6, 6, 3, "abc", false},
        {"zero limit is no limit", "abc", "d", 6, 6, 0, "abcd", true},
        {"control characters dropped", "a", "\n\r\t\x7f", 6, 6, -1, "a", false},
        {"invalid bytes dropped, valid kept", "", "\xff" "a\xc3", 6, 6, -1, "a", true},
        {"overlong and surrogate refused", "", "\xc0\xaf\xed\xa0\x80", 6, 6, -1, "", false},
        {"embedded nul dropped", "", std::string("a\0b", 3), 6, 6, -1, "ab", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string field = c.field;
        // The return value tells whether the field differs afterwards, not whether bytes arrived:
        // input that is filtered out completely returns false and leaves the field alone.
        EXPECT_EQ(engine2d::ui::typeIntoField(field, c.typed.data(), c.typed.size(), rules(c.mode, c.flag, c.max)),
                  c.changed);
        EXPECT_EQ(field, c.want);
    }
}

TEST(EditFieldRules, MaskBackspaceAndCounting)
{
    // Five characters of one to four bytes: five asterisks.
    const std::string mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
    // The string is 1 + 2 + 3 + 4 + 1 = 11 bytes long, so a count of bytes would fail here.
    EXPECT_EQ(engine2d::ui::countCharacters(mixed), 5u);
    EXPECT_EQ(engine2d::ui::displayedFieldText(mixed, 0), "*****");
    // Flag 4 turns typed text into capitals in the test above, but it does not alter what is
    // displayed: the lower-case a and z stay.
    EXPECT_EQ(engine2d::ui::displayedFieldText(mixed, 4), mixed);

    struct Case {
        const char* field;
        const char* want;
        bool changed;
    };
    // Backspace removes a lead byte together with its continuation bytes: two bytes for \xc3\xa9,
    // four for the \xf0 sequence. In "a\x80\x80" the trailing bytes belong to no character, so one
    // byte goes and the a in front of them survives. An empty field reports no change.
    const Case kCases[] = {
        {"ab", "a", true},
        {"a\xc3\xa9", "a", true},
        {"\xf0\x9f\x98\x80", "", true},
        {"a\x80\x80", "a\x80", true},  // stray continuation bytes go one at a time
        {"", "", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.field);
        std::string field = c.field;
        EXPECT_EQ(engine2d::ui::deleteLastCharacter(field), c.changed);
        EXPECT_EQ(field, c.want);
    }

    EXPECT_STREQ(engine2d::ui::returnKeyTitle(0), "OK");
    EXPECT_STREQ(engine2d::ui::returnKeyTitle(1), "DONE");
    EXPECT_STREQ(engine2d::ui::returnKeyTitle(4), "GO");
    // 9 gets the same title as 0.
    EXPECT_STREQ(engine2d::ui::returnKeyTitle(9), "OK");
}

// A text-input holder that will not let go: the dialog cannot take input.
class StubbornDelegate : public engine2d::IMEDelegate {
public:
    // Willing to take input, so a failed requestTextInput() is down to whoever holds it at that
    // moment. Once this delegate is the holder, the refusal below keeps others out.
    bool canTakeTextInput() override { return true; }
    bool canReleaseTextInput() override { return false; }
};

// Holds one dialog above a scene that listens for touches and keys. The scene listeners and the
// dialog's callbacks all write to `log`, so a test can check what happened, in which order, and
// that nothing else did.
class InWindowEditDialogTest : public ::testing::Test {
public:
    void SetUp() override
    {
        scenetest::recordingDevice();
        // Made before the shared director gets this test's view and size, and dropped in TearDown
        // once the dialog is gone.
        guard = std::make_unique<scenetest::DirectorStateGuard>();
        dispatcher = scenetest::director()->getEventDispatcher();
        dispatcher->setEnabled(true);
        // The reference that comes with new belongs to the fixture; TearDown gives it up with
        // release().
        view = new scenetest::TestView();
        view->setFrameSize(480, 320, false);
        // Design and frame sizes are equal, so view points and scene points differ only in the
        // direction of y, which is all that tap() converts.
        view->setDesignResolutionSize(480, 320, engine2d::ResolutionPolicy::STRETCH);
        scenetest::director()->setGLView(view);
        scenetest::director()->setWinSize(engine2d::Size(480, 320));
        scene = engine2d::EventListenerTouchOneByOne::create();
        // Returning true claims the touch. An open dialog has to take touches before this listener
        // sees them, or "scene touch" turns up in the log.
        scene->onTouchBegan = [this](engine2d::Touch*, engine2d::Event*) {
            log.push_back("scene touch");
            return true;
        };
        ASSERT_TRUE(dispatcher->addListenerWithPriority(scene, 1));
        keys = engine2d::EventListenerKeyboard::create();
        keys->onKeyPressed = [this](EventKeyboard::KeyCode, engine2d::Event*) { log.push_back("scene key"); };
        ASSERT_TRUE(dispatcher->addListenerWithPriority(keys, 1));
    }
    void TearDown() override
    {
        // Comes first, while the dispatcher's listeners, the view and the director's state that
        // the dialog was opened with are still in place.
        dialog.abandon();
        dispatcher->removeAllListeners();
        engine2d::GLView::releaseAllTouches();
        view->release();
        guard.reset();
        scenetest::clearPool();
    }

    // Opens the dialog with callbacks that log "changed <text>" and "closed <result>", and passes
    // on its answer, so refused opens can be checked with the same helper.
    bool open(const EditDialogRequest& request = EditDialogRequest())
    {
        return dialog.open(
            request, [this](const std::string& text) { log.push_back("changed " + text); },
            [this](int result) { log.push_back("closed " + std::to_string(result)); });
    }
    // Touches down and up at one point, given in scene coordinates with y upwards. For example (1,
    // 1) near the bottom left reaches the view as (1, 319).
    void tap(const engine2d::Vec2& at)
    {
        intptr_t id = 1;
        // The view's points have their origin top left.
        float x = at.x, y = 320 - at.y;
        view->handleTouchesBegin(1, &id, &x, &y);
        view->handleTouchesEnd(1, &id, &x, &y);
    }
    // Sends the key going down and no release, so the keys that close the dialog must act on the
    // press itself.
    void press(EventKeyboard::KeyCode code)
    {
        EventKeyboard down(code, true);
        dispatcher->dispatchEvent(&down);
    }

    std::unique_ptr<scenetest::DirectorStateGuard> guard;
    EventDispatcher* dispatcher = nullptr;
    scenetest::TestView* view = nullptr;
    engine2d::EventListenerTouchOneByOne* scene = nullptr;
    engine2d::EventListenerKeyboard* keys = nullptr;
    InWindowEditDialog dialog;
    std::vector<std::string> log;
    scenetest::Log draws;  // outlives the nodes that the pool frees in TearDown
};

TEST_F(InWindowEditDialogTest, TypingReachesTheFieldAndEveryChangeIsReported)
{
    EditDialogRequest request;
    // The initial text is not reported as a change: the log checked below begins with the first
    // typed character.
    request.text = "A";
    ASSERT_TRUE(open(request));
    EXPECT_TRUE(IMEDispatcher::sharedDispatcher()->isAnyDelegateAttachedWithIME());
    IMEDispatcher::sharedDispatcher()->sendText("b", 1);
    IMEDispatcher::sharedDispatcher()->sendText("c", 1);
    IMEDispatcher::sharedDispatcher()->sendDeleteBackward();
    // The default request turns typed letters into capitals: "b" and "c" arrive as "B" and "C",
    // and the backspace then removes the "C".
    EXPECT_EQ(dialog.text(), "AB");
    ASSERT_NE(dialog.fieldLabel(), nullptr);
    EXPECT_EQ(dialog.fieldLabel()->getString(), "AB");
    // Each report carries the whole field, not the piece that was typed or deleted.
    EXPECT_EQ(log, (std::vector<std::string>{"changed AB", "changed ABC", "changed AB"}));
}

TEST_F(InWindowEditDialogTest, PasswordFieldShowsOneAsteriskPerCharacter)
{
    EditDialogRequest request;
    request.inputFlag = 0;
    // Three characters in five bytes: the label shows three asterisks, while text() still returns
    // the real content.
    request.text = "\xc3\xa9t\xc3\xa9";
    ASSERT_TRUE(open(request));
    EXPECT_EQ(dialog.fieldLabel()->getString(), "***");
    EXPECT_EQ(dialog.text(), request.text);
}

TEST_F(InWindowEditDialogTest, EachWayOfClosingReportsItsResultAndLetsGoOfInput)
{
    // The actions are run after open(), so okRect() and cancelRect() are read from the dialog
    // while it is shown. Adding (2, 2) to a rectangle's origin puts the tap just inside its lower
    // left corner. Confirming reports 1 and cancelling 2; close() reports the number it is given.
    struct Case {
        const char* name;
        std::function<void(InWindowEditDialogTest&)> action;
        const char* want;
    };
    const Case kCases[] = {
        {"Enter", [](InWindowEditDialogTest& t) { t.press(EventKeyboard::KeyCode::KEY_ENTER); }, "closed 1"},
        {"keypad Enter", [](InWindowEditDialogTest& t) { t.press(EventKeyboard::KeyCode::KEY_KP_ENTER); },
         "closed 1"},
        {"Escape", [](InWindowEditDialogTest&) { EXPECT_TRUE(EscapeInterceptor::offer()); }, "closed 2"},
        {"OK tapped", [](InWindowEditDialogTest& t) { t.tap(t.dialog.okRect().origin + engine2d::Vec2(2, 2)); },
         "closed 1"},
        {"CANCEL tapped",
         [](InWindowEditDialogTest& t) { t.tap(t.dialog.cancelRect().origin + engine2d::Vec2(2, 2)); },
         "closed 2"},
        {"closed by the program", [](InWindowEditDialogTest& t) { t.dialog.close(2); }, "closed 2"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The same dialog object is opened again in each round, so a close that left something
        // behind would also show up here.
        ASSERT_TRUE(open());
        c.action(*this);
        // Comparing the whole log proves that closing is reported exactly once and that no text
        // change is reported with it.
        EXPECT_EQ(log, std::vector<std::string>{c.want});
        EXPECT_FALSE(dialog.isOpen());
        EXPECT_EQ(dialog.root(), nullptr);
        EXPECT_FALSE(IMEDispatcher::sharedDispatcher()->isAnyDelegateAttachedWithIME());
        // Closed, it takes nothing: Escape goes on to the back action, keys and touches reach the scene.
        EXPECT_FALSE(EscapeInterceptor::offer());
        // Removes the closing entry, so that the next comparison sees only what the scene
        // receives.
        log.clear();
        press(EventKeyboard::KeyCode::KEY_A);
        tap(engine2d::Vec2(240, 160));
        EXPECT_EQ(log, (std::vector<std::string>{"scene key", "scene touch"}));
    }
}

TEST_F(InWindowEditDialogTest, OpenDialogIsModal)
{
    ASSERT_TRUE(open());
    // A second open is refused and changes nothing.
    EXPECT_FALSE(open());
    EXPECT_TRUE(dialog.isOpen());
    // Touches anywhere, keys other than Enter, and text from a second delegate stay out of the scene.
    tap(engine2d::Vec2(1, 1));
    // Just outside OK's lower left corner, so neither the button nor the scene may react.
    tap(dialog.okRect().origin - engine2d::Vec2(5, 5));
    press(EventKeyboard::KeyCode::KEY_A);
    StubbornDelegate other;
    // The dialog holds the text input and does not give it up, so even a delegate that is willing
    // to take it is turned away.
    EXPECT_FALSE(other.requestTextInput());
    // This also covers the second open(): its callbacks write to the same log and were not called.
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(dialog.isOpen());
    // A touch that begins on OK and ends off it confirms nothing.
    intptr_t id = 3;
    float x = dialog.okRect().origin.x + dialog.okRect().size.width / 2, y = 320 - dialog.okRect().origin.y + dialog.okRect().size.height / 2;
    view->handleTouchesBegin(1, &id, &x, &y);
    x = 2, y = 2;
    view->handleTouchesEnd(1, &id, &x, &y);
    EXPECT_TRUE(dialog.isOpen());
    EXPECT_TRUE(log.empty());
}

TEST_F(InWindowEditDialogTest, RefusedOpenLeavesNothingBehind)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    // Shared, so that the undo step can destroy it. It refuses to release text input when asked,
    // and the open at the end of the round shows that its destruction frees the input.
    auto stubborn = std::make_shared<StubbornDelegate>();
    const Case kCases[] = {
        {"another delegate holds text input", [&] { ASSERT_TRUE(stubborn->requestTextInput()); },
         [&] { stubborn.reset(); }},
        {"no window size", [] { scenetest::director()->setWinSize(engine2d::Size(0, 0)); },
         [] { scenetest::director()->setWinSize(engine2d::Size(480, 320)); }},
    };
    // Counted before any open, so that a listener registered by a refused open and left in place
    // shows up as a difference.
    const size_t touchListeners = dispatcher->getListenerCount(engine2d::EventListener::LISTENER_ID_TOUCH_ONE_BY_ONE);
    const size_t drawListeners = dispatcher->getListenerCount(engine2d::Director::EVENT_AFTER_VISIT);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_FALSE(open());
        EXPECT_FALSE(dialog.isOpen());
        EXPECT_EQ(dialog.root(), nullptr);
        EXPECT_FALSE(EscapeInterceptor::offer());
        EXPECT_EQ(dispatcher->getListenerCount(engine2d::EventListener::LISTENER_ID_TOUCH_ONE_BY_ONE), touchListeners);
        EXPECT_EQ(dispatcher->getListenerCount(engine2d::Director::EVENT_AFTER_VISIT), drawListeners);
        tap(engine2d::Vec2(240, 160));
        // The tap gets through to the scene, and the single entry shows that a refused open calls
        // neither callback.
        EXPECT_EQ(log, std::vector<std::string>{"scene touch"});
        log.clear();
        c.undo();
        // And the next open works.
        EXPECT_TRUE(open());
        // Closed before the next round, because an open dialog refuses a second open whatever the
        // case arranges. The "closed 2" entry this writes is then cleared.
        dialog.close(2);
        log.clear();
    }
}

TEST_F(InWindowEditDialogTest, ProgramWritesAreReportedOnceAndNotEchoedFromAReport)
{
    // Counts reports separately from the log, since the nested setText("Y") must add to neither.
    int reports = 0;
    ASSERT_TRUE(dialog.open(
        EditDialogRequest(),
        [&](const std::string& text) {
            ++reports;
            log.push_back("changed " + text);
            // A listener that rewrites the field while hearing a change is not told again.
            if (text == "X")
                dialog.setText("Y");
        },
        nullptr));
    dialog.setText("Q");
    IMEDispatcher::sharedDispatcher()->sendText("x", 1);
    EXPECT_EQ(log, (std::vector<std::string>{"changed Q", "changed QX"}));
    // Empties the field so that the next typed x makes it exactly "X", the text the listener
    // reacts to. This write is itself the third report.
    dialog.setText("");
    IMEDispatcher::sharedDispatcher()->sendText("x", 1);
    EXPECT_EQ(dialog.text(), "Y");
    // The four reports are "Q", "QX", the empty text and "X". The "Y" written from inside the last
    // one is kept in the field but not reported.
    EXPECT_EQ(reports, 4);
}

TEST_F(InWindowEditDialogTest, ClosedCallbackMayOpenTheDialogAgain)
{
    int opened = 0;
    // The lambda passes itself on, so it needs a named std::function captured by reference; an
    // auto variable could not be used in its own initializer. The counter stops it after one
    // reopening.
    std::function<void(int)> reopen = [&](int) {
        if (++opened < 2) {
            EXPECT_TRUE(dialog.open(EditDialogRequest(), nullptr, reopen));
        }
    };
    ASSERT_TRUE(dialog.open(EditDialogRequest(), nullptr, reopen));
    // The callback runs while this key press is still being handled. The dialog must already count
    // as closed by then, or the open() inside the callback would be refused as a second one.
    press(EventKeyboard::KeyCode::KEY_ENTER);
    EXPECT_TRUE(dialog.isOpen());
    EXPECT_TRUE(IMEDispatcher::sharedDispatcher()->isAnyDelegateAttachedWithIME());
    // Escape closes the reopened dialog. The callback runs again, counts 2 and leaves it closed.
    EXPECT_TRUE(EscapeInterceptor::offer());
    EXPECT_EQ(opened, 2);
    EXPECT_FALSE(dialog.isOpen());
}

TEST_F(InWindowEditDialogTest, DrawnAfterTheScene)
{
    engine2d::Scene* running = engine2d::Scene::create();
    auto* sceneNode = scenetest::RecordingNode::make("scene", &draws);
    sceneNode->logDraws = true;
    running->addChild(sceneNode);
    // make() returns a reference that the test owns, and addChild() takes another. The test's own
    // is handed to the pool here; the dialog node below gives it up at once with release().
    sceneNode->autorelease();
    scenetest::director()->runWithScene(running);
    scenetest::setDrawn(true);
    ASSERT_TRUE(open());
    auto* dialogNode = scenetest::RecordingNode::make("dialog", &draws);
    dialogNode->logDraws = true;
    // root() is null unless the dialog is open, so the node can be added only after open().
    dialog.root()->addChild(dialogNode);
    dialogNode->release();
    draws.clear();
    scenetest::director()->drawScene();
    // An assertion that ends the test, since the next lines index the first two entries.
    ASSERT_GE(draws.size(), 2u);
    // Only the start of each entry is compared; the lengths 10 and 11 are those of "scene.draw"
    // and "dialog.draw".
    EXPECT_EQ(draws[0].substr(0, 10), "scene.draw");
    EXPECT_EQ(draws[1].substr(0, 11), "dialog.draw");
    dialog.close(2);
    draws.clear();
    scenetest::director()->drawScene();
    // One entry is left, the scene's: closing takes the dialog's node out of the picture.
    EXPECT_EQ(draws.size(), 1u);
    // The running scene stays with the shared Director: it keeps nothing of this test's.
    sceneNode->removeFromParent();
    scenetest::setDrawn(false);
}

}  // namespace
