#pragma once
// The edit box's part on this platform: a text label and a placeholder label
// on the box, and text entered in the modal edit dialog (EditDialog::shared()).
//
// Editing: a touch that ends on the box opens the dialog (nothing when one
// is already open anywhere). The delegate hears editingBegan, textChanged
// for every change of the field, then, when the dialog closes, textChanged
// with the final text, editingEnded and returnPressed: OK keeps the field's
// text, cancel puts back the text from before. The box is held for the whole
// of each notification, so a delegate may remove it. Main thread only.
#include <string>

#include "engine/ui/EditBoxImpl.h"

namespace engine2d {
class Label;
}

namespace engine2d::ui {

class EditBox;
class EditDialog;

class EditBoxImplLinux final : public EditBoxImpl {
public:
    static constexpr const char* kDefaultPrompt = "Enter value";
    static constexpr const char* kCaption = "Input";

    explicit EditBoxImplLinux(EditBox* owner);
    // Abandons a dialog it still has open: its callbacks point here.
    ~EditBoxImplLinux() override;

    bool initWithSize(const Size& size) override;
    void setFont(const char* name, int size) override;
    void setFontColor(const Color4B& color) override;
    void setPlaceholderFont(const char* name, int size) override;
    void setPlaceholderFontColor(const Color4B& color) override;
    void setInputMode(int mode) override { m_inputMode = mode; }
    void setInputFlag(int flag) override;
    void setMaxLength(int length) override { m_maxLength = length; }
    int getMaxLength() override { return m_maxLength; }
    void setTextAlignment(int alignment) override { m_textAlignment = alignment; }
    void setReturnKeyKind(int kind) override { m_returnKeyKind = kind; }
    bool isEditing() override { return m_editing; }
    void setText(const char* text) override;
    const std::string& getText() const override { return m_text; }
    void setPlaceholder(const char* text) override;
    const std::string& getPlaceholder() const override { return m_placeholder; }
    const std::string& getFontName() const override { return m_fontName; }
    int getFontSize() const override { return m_fontSize; }
    const Color4B& getFontColor() const override { return m_fontColor; }
    const std::string& getPlaceholderFontName() const override { return m_placeholderFontName; }
    int getPlaceholderFontSize() const override { return m_placeholderFontSize; }
    const Color4B& getPlaceholderFontColor() const override { return m_placeholderFontColor; }
    int getInputMode() const override { return m_inputMode; }
    int getInputFlag() const override { return m_inputFlag; }
    int getReturnKeyKind() const override { return m_returnKeyKind; }
    int getTextAlignment() const override { return m_textAlignment; }
    void onKeyboardMove(float, float) override {}
    void openKeyboard() override;
    void closeKeyboard() override;
    void setPosition(const Vec2&) override {}
    void setVisible(bool) override {}
    void setContentSize(const Size&) override {}
    void setAnchorPoint(const Vec2&) override {}
    void draw(Renderer*, const Mat4&, uint32_t) override {}
    void onEnter() override {}
    void setDelegate(EditBoxDelegate* delegate) override { m_delegate = delegate; }

    Label* textLabel() const { return m_textLabel; }
    Label* placeholderLabel() const { return m_placeholderLabel; }
    // The dialog this box has open, or null.
    EditDialog* openDialog() const { return m_dialog; }

private:
    void showText();
    void onDialogChanged(const std::string& text);
    void onDialogClosed(int result);

    EditBoxDelegate* m_delegate = nullptr;
    EditBox* m_owner;
    Label* m_textLabel = nullptr;         // children of the box, retained here too
    Label* m_placeholderLabel = nullptr;
    int m_inputMode = 6;
    int m_inputFlag = 4;
    int m_returnKeyKind = 0;
    int m_textAlignment = 0;
    std::string m_text;
    std::string m_placeholder;
    std::string m_fontName;
    std::string m_placeholderFontName;
    int m_fontSize = -1;
    int m_placeholderFontSize = -1;
    Color4B m_fontColor{255, 255, 255, 255};
    Color4B m_placeholderFontColor{166, 166, 166, 255};
    int m_maxLength = -1;
    Size m_contentSize;
    std::string m_editedText;
    std::string m_originalText;
    bool m_editing = false;
    EditDialog* m_dialog = nullptr;  // the shared dialog while this box has it open
};

}  // namespace engine2d::ui
