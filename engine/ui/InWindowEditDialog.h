#pragma once
// The edit dialog drawn by the engine inside its own window, above the scene:
// a panel with the caption, the prompt, the field, OK and CANCEL. While it is
// open it is modal: it holds text input (typed text and backspace from the
// text-input dispatcher), a listener ahead of every other one swallows
// touches, mouse and keys meant for the scene, Enter confirms and Escape
// (offered by the window before its back action) cancels. No toolkit loop of
// its own: it runs wherever the Director runs, headless included.
// Main thread only.
#include <string>

#include "engine/base/Rect.h"
#include "engine/scene/EscapeInterceptor.h"
#include "engine/scene/IMEDispatcher.h"
#include "engine/ui/EditDialog.h"
#include "engine/ui/ModalPanelInput.h"

namespace engine2d {
class Label;
class Node;
}  // namespace engine2d

namespace engine2d::ui {

class InWindowEditDialog final : public EditDialog, public IMEDelegate, public EscapeInterceptor {
public:
    // Ahead of every scene listener and of any fixed priority the program uses.
    static constexpr int kListenerPriority = -(1 << 30);

    InWindowEditDialog() = default;
    ~InWindowEditDialog() override;

    bool open(const EditDialogRequest& request, ChangedCallback changed, ClosedCallback closed) override;
    bool isOpen() const override { return m_open; }
    const std::string& text() const override { return m_text; }
    void setText(const std::string& text) override;
    void close(int result) override;
    void abandon() override;

    // IMEDelegate: holds input only while open, and lets go only on closing.
    bool canTakeTextInput() override { return m_open; }
    bool canReleaseTextInput() override { return m_releasing; }
    void insertText(const char* text, size_t length) override;
    void deleteBackward() override;

    bool interceptEscape() override;

    // What is drawn, for tests: null while closed.
    Node* root() const { return m_root; }
    Label* fieldLabel() const { return m_fieldLabel; }
    const Rect& okRect() const { return m_okRect; }
    const Rect& cancelRect() const { return m_cancelRect; }

private:
    bool build();
    bool addListeners();
    void teardown();
    void showField();
    void reportChange();
    Label* makeLabel(const std::string& text, float size);

    bool m_open = false;
    bool m_releasing = false;
    int m_busy = 0;  // inside a change report: the program's writes are not echoed
    EditDialogRequest m_request;
    std::string m_text;
    ChangedCallback m_changed;
    ClosedCallback m_closed;

    ModalPanelInput m_input;  // while open

    Node* m_root = nullptr;  // retained while open
    Label* m_fieldLabel = nullptr;
    Rect m_fieldRect;
    Rect m_okRect;
    Rect m_cancelRect;
};

}  // namespace engine2d::ui
