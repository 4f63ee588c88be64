// The edit box with a scripted dialog: the delegate's order, cancel, masks,
// one dialog at a time, failed opens and a delegate that removes the box;
// then the box over the real in-window dialog, typed through the text-input
// dispatcher.
#include "engine/ui/EditBox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/2d/Label.h"
#include "engine/2d/Scale9Sprite.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/image/Texture2D.h"
#include "engine/scene/EscapeInterceptor.h"
#include "engine/scene/Event.h"
#include "engine/scene/IMEDispatcher.h"
#include "engine/scene/KeyCodes.h"
#include "engine/ui/EditBoxImplLinux.h"
#include "tests/engine/ui/UiTestSupport.h"
#include "tests/support/ScriptedEditDialog.h"

using engine2d::IMEDispatcher;
using engine2d::Size;
using engine2d::Vec2;
using engine2d::ui::EditBox;
using engine2d::ui::EditBoxImplLinux;
using engine2d::ui::EditDialog;
using Log = std::vector<std::string>;

namespace {

// Logs each notification; `act` runs after the entry is logged.
class RecordingDelegate : public engine2d::ui::EditBoxDelegate {
public:
    void editingBegan(EditBox* box) override { note("began", box); }
    void editingEnded(EditBox* box) override { note("ended", box); }
    // The new text becomes part of the entry, so a comparison of logs checks the order of the
    // calls and the texts together.
    void textChanged(EditBox* box, const std::string& text) override { note("changed " + text, box); }
    void returnPressed(EditBox* box) override { note("return", box); }

    Log log;
    // Receives the entry exactly as logged, so a test can pick one moment, such as "changed a",
    // and act on the box from inside that notification.
    std::function<void(const std::string& entry, EditBox* box)> act;

private:
    void note(const std::string& entry, EditBox* box)
    {
        // Logged before acting, because `act` may cause further notifications; their entries then
        // follow the one that led to them.
        log.push_back(entry);
        // Calling an empty std::function throws, and most tests leave `act` unset.
        if (act)
            act(entry, box);
    }
};

// Tests tap boxes in the scene while the scripted dialog plays the user: it records the requests
// to open it and types, confirms or cancels on command. All boxes report to the one delegate, so
// its log mixes their notifications in the order they came.
class EditBoxTest : public uitest::WidgetSceneTest {
protected:
    // A 200 x 50 box centred on (240, 160), in the scene.
    EditBox* addBox(const char* text = "start")
    {
        EditBox* box = EditBox::create(Size(200, 50), "no-such-background.png");
        // Not an ASSERT: that macro returns without a value, which does not compile in a function
        // that returns a pointer.
        EXPECT_NE(box, nullptr);
        box->setPosition(Vec2(240, 160));
        box->setDelegate(&delegate);
        // The delegate is already set, but an idle box notifies nobody about its text, so the log
        // is still empty afterwards.
        box->setText(text);
        scene->addChild(box);
        return box;
    }
    // The defaults hit the middle of the box from addBox, which covers x 140 to 340 and y 135 to
    // 185.
    void tap(float x = 240, float y = 160)
    {
        down(x, y);
        up(x, y);
    }
    // The cast is not checked at run time; it holds as long as the boxes are made with the Linux
    // implementation.
    static EditBoxImplLinux* implOf(EditBox* box) { return static_cast<EditBoxImplLinux*>(box->getImpl()); }

    // Members of the fixture outlive TearDown, so boxes that leave the scene there can still reach
    // the dialog and the delegate.
    uitest::ScriptedEditDialog dialog;
    RecordingDelegate delegate;
};

TEST_F(EditBoxTest, TapOpensTheDialogWithTheBoxSettings)
{
    EditBox* box = addBox();
    box->setFontName("fonts/SourceSansPro-Regular.ttf");
    box->setFontSize(24);
    tap();
    ASSERT_EQ(dialog.requests.size(), 1u);
    // Refers into the list of requests, so it must not be used after the later tap, which adds an
    // entry and may move the others.
    const auto& r = dialog.requests[0];
    EXPECT_EQ(r.caption, "Input");
    EXPECT_EQ(r.prompt, "Enter value");
    EXPECT_EQ(r.text, "start");
    EXPECT_EQ(r.inputMode, 0);
    EXPECT_EQ(r.inputFlag, 4);
    // -1 stands for no limit on the length.
    EXPECT_EQ(r.maxLength, -1);
    EXPECT_EQ(r.returnKeyKind, 0);
    EXPECT_EQ(r.fontName, "fonts/SourceSansPro-Regular.ttf");
    EXPECT_EQ(r.fontSize, 24);
    EXPECT_TRUE(box->getImpl()->isEditing());
    // The dialog has to be closed here, as a box does not open a second one while the first is up.
    dialog.cancel();

    // A touch lifted outside the box opens nothing; a placeholder becomes the prompt.
    box->setPlaceholder("Control string");
    // The touch begins on the box and ends at (10, 10), left of its edge at x 140, so the lift
    // must not count as a tap.
    down(240, 160);
    move(10, 10);
    up(10, 10);
    EXPECT_EQ(dialog.requests.size(), 1u);
    tap();
    ASSERT_EQ(dialog.requests.size(), 2u);
    EXPECT_EQ(dialog.requests[1].prompt, "Control string");
}

TEST_F(EditBoxTest, DelegateHearsEachStepInOrderAndCancelRestoresTheText)
{
    struct Case {
        const char* name;
        bool confirm;
        const char* wantText;
        Log wantLog;
    };
    // Closing sends the final text once more before "ended". That is why "changed ab" stands twice
    // for OK, while cancel sends "changed start" as it puts the old text back. "return" comes last
    // in both cases.
    const Case kCases[] = {
        {"OK", true, "ab", {"began", "changed a", "changed ab", "changed ab", "ended", "return"}},
        {"cancel", false, "start", {"began", "changed a", "changed ab", "changed start", "ended", "return"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        delegate.log.clear();
        EditBox* box = addBox();
        tap();
        dialog.type("a");
        // type() takes the field's whole content, not the added letter: after "a" and then "ab"
        // the text is "ab".
        dialog.type("ab");
        EXPECT_EQ(box->getText(), "ab") << "the box follows every keystroke";
        if (c.confirm)
            dialog.confirm();
        else
            dialog.cancel();
        EXPECT_EQ(box->getText(), c.wantText);
        EXPECT_EQ(delegate.log, c.wantLog);
        EXPECT_FALSE(box->getImpl()->isEditing());
        // The next row's box goes on the same spot and should be the one that gets the tap.
        box->removeFromParent();
    }
}

TEST_F(EditBoxTest, LabelsShowTheTextItsMaskOrThePlaceholder)
{
    struct Case {
        const char* name;
        int inputFlag;
        const char* text;
        const char* wantLabel;
        bool wantPlaceholder;
    };
    // The password text is five characters in 2 + 1 + 2 + 3 + 1 = 9 bytes, so a mask made per byte
    // would show nine stars instead of five.
    const Case kCases[] = {
        {"plain", 4, "abc", "abc", false},
        {"password, one star per character", 0, "\xc3\xa9t\xc3\xa9\xe2\x82\xac!", "*****", false},
        {"empty shows the placeholder", 4, "", "", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EditBox* box = addBox("x");
        box->setPlaceholder("hint");
        box->getImpl()->setInputFlag(c.inputFlag);
        box->setText(c.text);
        EXPECT_EQ(implOf(box)->textLabel()->getString(), c.wantLabel);
        EXPECT_EQ(implOf(box)->placeholderLabel()->isVisible(), c.wantPlaceholder);
        EXPECT_EQ(implOf(box)->placeholderLabel()->getString(), "hint");
        // The mask is for the label alone; the box still returns the real text.
        EXPECT_EQ(box->getText(), c.text);
        box->removeFromParent();
    }
    EXPECT_TRUE(delegate.log.empty()) << "setting text while idle notifies nobody";
}

TEST_F(EditBoxTest, ProgramTextWhileOpenMovesTheFieldOnce)
{
    EditBox* box = addBox();
    tap();
    // Drops the "began" of the opening, so the log starts with what setText causes.
    delegate.log.clear();
    box->setText("new");
    // The dialog's field is written once, and the delegate hears of the change once although
    // program code made it.
    EXPECT_EQ(dialog.writes, Log{"new"});
    EXPECT_EQ(dialog.text(), "new");
    EXPECT_EQ(delegate.log, Log{"changed new"});
    // The same text again changes nothing and notifies nobody; a null text is ignored.
    box->setText("new");
    // A null text must leave both the field and the box as they are, not empty them.
    box->setText(nullptr);
    EXPECT_EQ(dialog.writes, Log{"new"});
    EXPECT_EQ(delegate.log, Log{"changed new"});
    // A delegate that rewrites the text while hearing a keystroke is not echoed.
    delegate.act = [](const std::string& entry, EditBox* b) {
        if (entry == "changed typed")
            b->setText("rewritten");
    };
    dialog.type("typed");
    EXPECT_EQ(dialog.text(), "rewritten");
    EXPECT_EQ(box->getText(), "rewritten");
    // The outer parentheses stop the macro from splitting the list at its comma.
    EXPECT_EQ(delegate.log, (Log{"changed new", "changed typed"}));
    delegate.act = nullptr;
    dialog.confirm();
    EXPECT_EQ(box->getText(), "rewritten") << "OK keeps what the field shows";
}

TEST_F(EditBoxTest, SecondOpenIsIgnoredUntilTheFirstCloses)
{
    EditBox* first = addBox("one");
    EditBox* second = addBox("two");
    // Moved down to cover y 15 to 65, clear of the first box at y 135 to 185, so each tap hits one
    // box.
    second->setPosition(Vec2(240, 40));
    tap(240, 160);
    tap(240, 40);
    // Asking the implementation directly skips the touch, so the refusal has to lie in the opening
    // itself.
    second->getImpl()->openKeyboard();
    EXPECT_EQ(dialog.requests.size(), 1u);
    EXPECT_TRUE(first->getImpl()->isEditing());
    EXPECT_FALSE(second->getImpl()->isEditing());
    // Both boxes share the delegate, so a single "began" also shows that the refused box announced
    // nothing.
    EXPECT_EQ(delegate.log, Log{"began"});
    // The second box leaving the scene does not close the first one's dialog.
    second->removeFromParent();
    EXPECT_TRUE(dialog.isOpen());
    dialog.confirm();
    addBox("three")->setPosition(Vec2(240, 40));
    tap(240, 40);
    ASSERT_EQ(dialog.requests.size(), 2u);
    // The text tells which box made the request; its opening shows that confirming the first
    // dialog freed the way.
    EXPECT_EQ(dialog.requests[1].text, "three");
}

TEST_F(EditBoxTest, FailedOpenLeavesTheBoxIdle)
{
    EditBox* box = addBox();
    // Makes the dialog turn down the request, as when it cannot be shown.
    dialog.refuseOpen = true;
    tap();
    EXPECT_EQ(dialog.refusedOpens, 1);
    EXPECT_FALSE(box->getImpl()->isEditing());
    EXPECT_EQ(implOf(box)->openDialog(), nullptr);
    // "began" goes out before the opening is known to have failed, so "ended" has to balance it.
    // No text changed, so neither "changed" nor "return" is sent.
    EXPECT_EQ(delegate.log, (Log{"began", "ended"})) << "the delegate hears editing end again";
    // The failure must leave no state behind that blocks the next attempt.
    dialog.refuseOpen = false;
    tap();
    EXPECT_TRUE(dialog.isOpen());
    EXPECT_TRUE(box->getImpl()->isEditing());
}

TEST_F(EditBoxTest, LeavingTheSceneCancelsAndDestroyingAbandons)
{
    EditBox* box = addBox();
    tap();
    dialog.type("x");
    delegate.log.clear();
    box->removeFromParent();
    EXPECT_FALSE(dialog.isOpen());
    // Leaving the scene counts as a cancel: the typed "x" is replaced by the text from before, and
    // the delegate gets the full closing sequence.
    EXPECT_EQ(delegate.log, (Log{"changed start", "ended", "return"}));

    // A box never in the scene, destroyed with its dialog open: the dialog
    // goes without calling into the freed box.
    EditBox* loose = EditBox::create(Size(100, 40), "no-such-background.png");
    ASSERT_NE(loose, nullptr);
    loose->retain();
    loose->setDelegate(&delegate);
    // Opened directly, since a box outside the scene gets no touches.
    loose->getImpl()->openKeyboard();
    ASSERT_TRUE(dialog.isOpen());
    delegate.log.clear();
    loose->release();
    // The pool still holds the reference from create(), so the box is destroyed here and not by
    // the release above.
    scenetest::clearPool();
    EXPECT_FALSE(dialog.isOpen());
    EXPECT_EQ(dialog.abandoned, 1);
    // Input after the box is gone must reach neither it nor the delegate.
    dialog.type("late");
    dialog.confirm();
    EXPECT_TRUE(delegate.log.empty());
}

TEST_F(EditBoxTest, AKeyboardCoveringTheBoxSetsTheDistanceToMoveIt)
{
    // The box spans y 135 to 185 in the world, taken 4 lower: 131 to 185.
    struct Case {
        engine2d::Rect keyboard;
        float adjust;
        const char* what;
    };
    // The distance is the keyboard's top minus the lowered bottom of the box: 150 - 131 = 19. A
    // top of 100 lies below 131, so nothing moves. Sideways the box covers x 140 to 340: a
    // keyboard starting at 300 overlaps it, one ending at 100 does not.
    const Case kCases[] = {
        {engine2d::Rect(0, 0, 480, 150), 19, "covers the lower part"},
        {engine2d::Rect(0, 0, 480, 100), 0, "stays below: nothing moves"},
        {engine2d::Rect(300, 0, 480, 150), 19, "overlapping at one side is enough"},
        {engine2d::Rect(0, 0, 100, 300), 0, "beside the box"},
    };
    for (const Case& c : kCases) {
        EditBox* box = addBox();
        engine2d::IMEKeyboardNotificationInfo info;
        info.end = c.keyboard;
        info.duration = 0.25f;
        box->keyboardWillShow(info);
        EXPECT_FLOAT_EQ(box->getAdjustHeight(), c.adjust) << c.what;
        box->keyboardWillHide(info);
        EXPECT_FLOAT_EQ(box->getAdjustHeight(), c.adjust) << "hiding moves back by the same distance: " << c.what;
        box->removeFromParent();
    }
}

TEST_F(EditBoxTest, BackgroundIsCentredAndFollowsTheContentSize)
{
    // 8 x 8 pixels of 4 bytes each, the layout RGBA8888 calls for.
    std::vector<uint8_t> pixels(8 * 8 * 4, 0xFF);
    auto* texture = new engine2d::Texture2D();
    ASSERT_TRUE(texture->initWithData(pixels.data(), static_cast<ssize_t>(pixels.size()),
                                      engine2d::Texture2D::PixelFormat::RGBA8888, 8, 8, Size(8, 8)));
    texture->autorelease();
    // The loader captures a bare pointer and holds no reference to the texture, so it is taken
    // away again as soon as the box has been made.
    engine2d::SpriteTextures::setLoader([texture](const std::string& name) {
        return name == "orb.png" ? texture : nullptr;
    });
    EditBox* box = EditBox::create(Size(1000, 100), "orb.png");
    engine2d::SpriteTextures::setLoader(nullptr);
    ASSERT_NE(box, nullptr);
    engine2d::ui::Scale9Sprite* background = box->getBackground();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->getParent(), box);
    EXPECT_TRUE(background->getContentSize().equals(Size(1000, 100)));
    // The middle of the box, 1000 / 2 and 100 / 2; the 8 x 8 image itself is stretched to the
    // box's size.
    EXPECT_TRUE(background->getPosition().equals(Vec2(500, 50)));
    EXPECT_EQ(box->getDescription(), "EditBox");

    // A new content size reaches the background before the next visit.
    box->setContentSize(Size(300, 60));
    // The background is fitted during the visit, so the test makes one itself instead of drawing
    // the whole scene.
    box->visit(scenetest::director()->getRenderer(), engine2d::Mat4::IDENTITY, 0);
    EXPECT_TRUE(background->getContentSize().equals(Size(300, 60)));
    EXPECT_TRUE(background->getPosition().equals(Vec2(150, 30)));

    // A background that cannot be made leaves a box without one.
    EditBox* bare = EditBox::create(Size(100, 40), "missing.png");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->getBackground(), nullptr);
}

// Without the box held through its notifications, these free it while it
// is still in use (ASan reports the use after free).
TEST_F(EditBoxTest, DelegateMayRemoveTheBoxAtAnyStep)
{
    struct Case {
        const char* removeOn;
        bool confirm;
    };
    // A box that leaves the scene mid-edit cancels its dialog, so the confirm or cancel later in a
    // row may find it already closed. "changed start" is sent on a cancel, so that row has to end
    // with one.
    const Case kCases[] = {
        {"began", true},   {"changed a", true}, {"changed start", false},
        {"ended", true},   {"return", true},    {"return", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.removeOn) + (c.confirm ? " (OK)" : " (cancel)"));
        delegate.log.clear();
        std::string afterRemoval;
        bool removed = false;
        delegate.act = [&](const std::string& entry, EditBox* box) {
            if (removed || entry != c.removeOn)
                return;
            // Set before the removal, because removing the box closes the dialog, which sends more
            // notifications through this same function.
            removed = true;
            box->removeFromParent();
            // The box is still whole for the rest of this notification.
            afterRemoval = box->getText() + "|" + box->getDescription();
        };
        const size_t children = scene->getChildrenCount();
        addBox();
        // Without this the pool would keep the box alive, and removing it from the scene would not
        // put its lifetime to the test.
        scenetest::clearPool();  // the scene holds the only reference
        tap();
        dialog.type("a");
        if (c.confirm)
            dialog.confirm();
        else
            dialog.cancel();
        EXPECT_TRUE(removed);
        EXPECT_NE(afterRemoval.find("|EditBox"), std::string::npos);
        EXPECT_FALSE(dialog.isOpen());
        // The count was taken before the box was added, so equal numbers mean that the box is
        // gone.
        EXPECT_EQ(scene->getChildrenCount(), children);
        // The function refers to locals of this row, so it must not stay set once they go out of
        // scope.
        delegate.act = nullptr;
    }
}

// The box over the real in-window dialog: keystrokes through the text-input
// dispatcher, Enter, Escape.
class EditBoxInWindowTest : public uitest::WidgetSceneTest {
protected:
    void SetUp() override
    {
        uitest::WidgetSceneTest::SetUp();
        // Key presses in these tests travel through the event dispatcher, which passes nothing on
        // while it is disabled.
        scenetest::director()->getEventDispatcher()->setEnabled(true);
        box = EditBox::create(Size(200, 50), "no-such-background.png");
        ASSERT_NE(box, nullptr);
        box->setPosition(Vec2(240, 60));
        box->setDelegate(&delegate);
        scene->addChild(box);
    }
    void TearDown() override
    {
        // The dialog is shared by the whole process. It is dropped first, so that a test which
        // stopped with it open leaves nothing tied to a box that is about to go.
        EditDialog::shared()->abandon();
        uitest::WidgetSceneTest::TearDown();
    }
    // Stands for one keystroke. The length is in bytes, so an accented letter arrives as two.
    void type(const char* text) { IMEDispatcher::sharedDispatcher()->sendText(text, strlen(text)); }
    void press(engine2d::EventKeyboard::KeyCode code)
    {
        engine2d::EventKeyboard event(code, true);
        scenetest::director()->getEventDispatcher()->dispatchEvent(&event);
    }
    EditBox* box = nullptr;
    RecordingDelegate delegate;
};

TEST_F(EditBoxInWindowTest, TypedTextFollowsTheRulesAndEnterOrEscapeCloses)
{
    struct Case {
        const char* name;
        int inputMode;
        int maxLength;
        bool enter;
        const char* wantText;
    };
    const Case kCases[] = {
        {"capitals, Enter keeps them", 0, -1, true, "\xc3\x89" "A12"},
        {"digits only", 2, -1, true, "1"},
        {"limit in characters, not bytes", 0, 3, true, "\xc3\x89" "A"},
        {"Escape puts the old text back", 0, -1, false, "old"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // One box serves all rows, so mode, limit and text are set anew each time before the
        // dialog opens.
        box->setInputMode(c.inputMode);
        box->getImpl()->setMaxLength(c.maxLength);
        box->setText(c.enter ? "" : "old");
        down(240, 60);
        up(240, 60);
        ASSERT_TRUE(EditDialog::shared()->isOpen());
        delegate.log.clear();
        for (const char* key : {"\xc3\xa9", "a", "1", "2", "z"})
            type(key);
        // Removes the last whole character, not its last byte.
        IMEDispatcher::sharedDispatcher()->sendDeleteBackward();
        if (c.enter) {
            press(engine2d::EventKeyboard::KeyCode::KEY_ENTER);
        } else {
            EXPECT_EQ(box->getText(), "old\xc3\x89" "A12");
            // True means that something took the Escape; here the open dialog does and closes.
            EXPECT_TRUE(engine2d::EscapeInterceptor::offer());
        }
        EXPECT_FALSE(EditDialog::shared()->isOpen());
        EXPECT_FALSE(IMEDispatcher::sharedDispatcher()->isAnyDelegateAttachedWithIME());
        ASSERT_GE(delegate.log.size(), 3u);
        // The log ends with the final text, "ended" and "return", so the text is the third entry
        // from the end. The keystrokes before it are not compared.
        EXPECT_EQ(delegate.log[delegate.log.size() - 3], std::string("changed ") + c.wantText);
        EXPECT_EQ(delegate.log.back(), "return");
        EXPECT_FALSE(engine2d::EscapeInterceptor::offer()) << "closed, Escape goes on to the back action";
    }
}

}  // namespace
