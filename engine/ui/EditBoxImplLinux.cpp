#include "engine/ui/EditBoxImplLinux.h"

#include "engine/2d/Label.h"
#include "engine/base/EngineLog.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/EditBoxDelegate.h"
#include "engine/ui/EditDialog.h"

namespace engine2d::ui {

namespace {

// Holds the box (and so this implementation, which it owns) while its
// delegate runs: a delegate may remove the box from the scene.
class HoldBox {
public:
    explicit HoldBox(EditBox* box) : m_box(box)
    {
        if (m_box)
            m_box->retain();
    }
    ~HoldBox()
    {
        if (m_box)
            m_box->release();
    }
    HoldBox(const HoldBox&) = delete;
    HoldBox& operator=(const HoldBox&) = delete;

private:
    EditBox* m_box;
};

Label* makeBoxLabel(const char* name, const Size& size)
{
    Label* label = Label::create();
    if (!label)
        return nullptr;
    label->setSystemFontSize(size.height - 12);
    label->setName(name);
    label->setAnchorPoint(Vec2(0, 0.5f));
    label->setPosition(Vec2(5, size.height * 0.5f));
    return label;
}

void applyFont(Label* label, const std::string& name, int size)
{
    if (!label)
        return;
    if (!name.empty())
        label->setSystemFontName(name);
    if (size > 0)
        label->setSystemFontSize(static_cast<float>(size));
}

}  // namespace

EditBoxImplLinux::EditBoxImplLinux(EditBox* owner) : m_owner(owner) {}

EditBoxImplLinux::~EditBoxImplLinux()
{
    if (m_dialog && m_dialog->isOpen())
        m_dialog->abandon();
    m_dialog = nullptr;
    if (m_textLabel)
        m_textLabel->release();
    if (m_placeholderLabel)
        m_placeholderLabel->release();
}

bool EditBoxImplLinux::initWithSize(const Size& size)
{
    m_textLabel = makeBoxLabel("EditBoxLabel", size);
    m_placeholderLabel = makeBoxLabel("EditBoxLabelPlaceholder", size);
    if (!m_textLabel || !m_placeholderLabel) {
        m_textLabel = m_placeholderLabel = nullptr;
        return false;
    }
    m_textLabel->retain();
    m_placeholderLabel->retain();
    m_textLabel->setTextColor(m_fontColor);
    m_placeholderLabel->setVisible(false);
    m_placeholderLabel->setTextColor(m_placeholderFontColor);
    if (m_owner) {
        m_owner->addChild(m_textLabel);
        m_owner->addChild(m_placeholderLabel);
    }
    m_contentSize = size;
    return true;
}

void EditBoxImplLinux::setFont(const char* name, int size)
{
    m_fontName = name ? name : "";
    m_fontSize = size;
    applyFont(m_textLabel, m_fontName, size);
    applyFont(m_placeholderLabel, m_fontName, size);
}

void EditBoxImplLinux::setPlaceholderFont(const char* name, int size)
{
    m_placeholderFontName = name ? name : "";
    m_placeholderFontSize = size;
    applyFont(m_placeholderLabel, m_placeholderFontName, size);
}

void EditBoxImplLinux::setFontColor(const Color4B& color)
{
    m_fontColor = color;
    if (m_textLabel)
        m_textLabel->setTextColor(color);
}

void EditBoxImplLinux::setPlaceholderFontColor(const Color4B& color)
{
    m_placeholderFontColor = color;
    if (m_placeholderLabel)
        m_placeholderLabel->setTextColor(color);
}

void EditBoxImplLinux::setInputFlag(int flag) { m_inputFlag = flag; }

void EditBoxImplLinux::setPlaceholder(const char* text)
{
    if (!text)
        return;
    m_placeholder = text;
    if (!m_placeholderLabel)
        return;
    if (!m_placeholder.empty() && m_text.empty())
        m_placeholderLabel->setVisible(true);
    m_placeholderLabel->setString(m_placeholder);
}

void EditBoxImplLinux::setText(const char* text)
{
    if (!text || m_text == text)
        return;
    m_text = text;
    // The field follows a text set by the program; its change report comes
    // back through onDialogChanged and finds the text already stored.
    if (m_editing && m_dialog && m_dialog->isOpen()) {
        // OK keeps what the field shows, also when this write comes from a
        // delegate hearing a change (the field does not report it again).
        m_editedText = m_text;
        m_dialog->setText(m_text);
    }
    showText();
}

void EditBoxImplLinux::showText()
{
    if (!m_textLabel || !m_placeholderLabel)
        return;
    if (m_text.empty()) {
        m_placeholderLabel->setVisible(true);
        m_textLabel->setString("");
        return;
    }
    m_placeholderLabel->setVisible(false);
    m_textLabel->setString(displayedFieldText(m_text, m_inputFlag));
    const float room = m_contentSize.width - 10;
    if (m_textLabel->getContentSize().width > room)
        m_textLabel->setDimensions(room, m_textLabel->getDimensions().height);
}

void EditBoxImplLinux::openKeyboard()
{
    EditDialog* dialog = EditDialog::shared();
    if (!dialog || dialog->isOpen())
        return;
    HoldBox hold(m_owner);
    m_editing = true;
    if (m_delegate)
        m_delegate->editingBegan(m_owner);
    // The delegate closed editing again (or another box opened the dialog).
    if (!m_editing || dialog->isOpen())
        return;

    EditDialogRequest request;
    request.caption = kCaption;
    const std::string& placeholder = m_placeholderLabel ? m_placeholderLabel->getString() : m_placeholder;
    request.prompt = placeholder.empty() ? std::string(kDefaultPrompt) : placeholder;
    m_editedText = getText();
    m_originalText = m_editedText;
    request.text = m_editedText;
    request.maxLength = m_maxLength;
    request.returnKeyKind = m_returnKeyKind;
    request.inputMode = m_inputMode;
    request.inputFlag = m_inputFlag;
    request.fontName = m_fontName;
    request.fontSize = m_fontSize;
    m_dialog = dialog;
    const bool opened = dialog->open(
        request, [this](const std::string& text) { onDialogChanged(text); },
        [this](int result) { onDialogClosed(result); });
    if (opened)
        return;
    // Nothing was shown: back to idle, and the delegate hears the end of the
    // editing it was told had begun.
    log("EditBox: the input dialog could not be opened");
    m_dialog = nullptr;
    m_editing = false;
    if (m_delegate)
        m_delegate->editingEnded(m_owner);
}

void EditBoxImplLinux::onDialogChanged(const std::string& text)
{
    HoldBox hold(m_owner);
    m_editedText = text;
    // Not editing while storing: the text must not be written back into the field.
    m_editing = false;
    setText(text.c_str());
    m_editing = true;
    if (m_delegate)
        m_delegate->textChanged(m_owner, m_text);
}

void EditBoxImplLinux::onDialogClosed(int result)
{
    HoldBox hold(m_owner);
    m_dialog = nullptr;
    m_editing = false;
    const std::string text = result == EditDialog::kResultOk ? m_editedText : m_originalText;
    setText(text.c_str());
    // Each step reads the delegate again: an earlier one may have changed it.
    if (m_delegate)
        m_delegate->textChanged(m_owner, m_text);
    if (m_delegate)
        m_delegate->editingEnded(m_owner);
    if (m_delegate)
        m_delegate->returnPressed(m_owner);
}

void EditBoxImplLinux::closeKeyboard()
{
    // Only the dialog this box opened: another box's stays open.
    if (m_dialog && m_dialog->isOpen())
        m_dialog->close(EditDialog::kResultCancel);
    m_dialog = nullptr;
    m_editing = false;
}

}  // namespace engine2d::ui
