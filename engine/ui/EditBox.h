#pragma once
// The text-entry widget: a nine-slice background with a text label and a
// grey placeholder label. Text is not edited in the scene: a tap on the box
// opens the platform's edit dialog (EditBoxImplLinux), which keeps the box's
// text in step with every keystroke and tells the delegate. Main thread only.
#include <memory>
#include <string>

#include "engine/scene/IMEDispatcher.h"
#include "engine/ui/EditBoxDelegate.h"
#include "engine/ui/EditBoxImpl.h"
#include "engine/ui/Widget.h"

namespace engine2d::ui {

class Scale9Sprite;

class EditBox : public Widget, public IMEDelegate {
public:
    // Kind LOCAL reads the background from an image file, PLIST from a
    // sprite frame of that name. Autoreleased, or null when init fails.
    static EditBox* create(const Size& size, const std::string& background,
                           TextureResType kind = TextureResType::LOCAL);
    ~EditBox() override;

    bool initWithSizeAndBackground(const Size& size, const std::string& background, TextureResType kind);

    // A null text is ignored.
    void setText(const char* text);
    // Empty without an implementation.
    std::string getText() const;
    void setDelegate(EditBoxDelegate* delegate);
    EditBoxDelegate* getDelegate() const { return m_delegate; }
    void setFontName(const char* name);
    void setFontSize(int size);
    void setInputMode(int mode);
    void setPlaceholder(const char* text);

    EditBoxImpl* getImpl() const { return m_impl.get(); }
    Scale9Sprite* getBackground() const { return m_background; }
    float getAdjustHeight() const { return m_adjustHeight; }

    std::string getDescription() const override;
    using Widget::setPosition;
    void setPosition(float x, float y) override;
    void setAnchorPoint(const Vec2& anchor) override;
    void setContentSize(const Size& size) override;
    void setVisible(bool visible) override;
    void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
    void onEnter() override;
    void onExit() override;

    // Text input: takes and gives up input freely and has no text of its own.
    bool canTakeTextInput() override { return true; }
    bool canReleaseTextInput() override { return true; }
    // A keyboard that would cover the box asks the implementation to move it
    // up by the overlap, and back down by the same distance when it hides.
    void keyboardWillShow(IMEKeyboardNotificationInfo& info) override;
    void keyboardWillHide(IMEKeyboardNotificationInfo& info) override;

protected:
    EditBox() = default;
    void adaptRenderers() override;

private:
    void onTouch(TouchEventType type);

    std::unique_ptr<EditBoxImpl> m_impl;
    EditBoxDelegate* m_delegate = nullptr;
    Scale9Sprite* m_background = nullptr;  // protected child
    float m_adjustHeight = 0;
    Size m_backgroundSize;  // the content size the background was last fitted to
};

}  // namespace engine2d::ui
