#pragma once
// The modal text-entry dialog an edit box opens: one field, a prompt, OK and
// CANCEL. At most one is open in the process (EditDialog::shared()); a second
// open is refused. Main thread only.
//
// While open, every change of the field is reported through the changed
// callback; closing reports 1 (OK) or 2 (cancel) through the closed callback,
// after the dialog has let go of input, so the callback may open it again.
#include <cstddef>
#include <functional>
#include <string>

namespace engine2d::ui {

struct EditDialogRequest {
    std::string caption;
    std::string prompt;
    std::string text;
    int maxLength = -1;      // characters the user may type; 0 or less: no limit
    int returnKeyKind = 0;   // picks the OK button's text
    int inputMode = 6;       // 2: digits only
    int inputFlag = 4;       // 0: shown as asterisks; 4: letters typed become capitals
    std::string fontName;    // the box's font: a font file is used when it loads
    int fontSize = -1;
};

class EditDialog {
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;

    using ChangedCallback = std::function<void(const std::string& text)>;
    using ClosedCallback = std::function<void(int result)>;

    virtual ~EditDialog() = default;

    // False when a dialog is already open or this one cannot be shown; a
    // refused open leaves nothing behind (no input held, nothing drawn).
    virtual bool open(const EditDialogRequest& request, ChangedCallback changed, ClosedCallback closed) = 0;
    virtual bool isOpen() const = 0;
    virtual const std::string& text() const = 0;
    // The program moves the field's text. Reported through the changed
    // callback, except while a change is being reported (no echo).
    virtual void setText(const std::string& text) = 0;
    // Closes with 1 or 2 and reports it; nothing when closed.
    virtual void close(int result) = 0;
    // Closes without reporting anything: its owner is going away.
    virtual void abandon() = 0;

    // The process's dialog: the in-window one unless a test installed another.
    static EditDialog* shared();
    // Null puts the in-window one back. The caller keeps ownership.
    static void setShared(EditDialog* dialog);
};

// The OK button's text for a return key kind ("OK", "DONE", "SEND",
// "SEARCH", "GO"; "OK" for any other).
const char* returnKeyTitle(int returnKeyKind);

// What the field shows: the text, or one '*' per character when inputFlag is 0.
std::string displayedFieldText(const std::string& text, int inputFlag);

// Applies typed text to a field under the request's rules: control
// characters and invalid UTF-8 are dropped, inputMode 2 keeps digits only,
// inputFlag 4 turns letters into capitals, and maxLength (above 0) caps the
// field's length in characters. Returns true when the field changed.
bool typeIntoField(std::string& field, const char* typed, size_t length, const EditDialogRequest& rules);

// Removes the field's last character; false when it was empty.
bool deleteLastCharacter(std::string& field);

// Characters (code points) of valid UTF-8 text; bytes of an invalid
// sequence count one each.
size_t countCharacters(const std::string& text);

}  // namespace engine2d::ui
