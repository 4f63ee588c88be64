#pragma once
// What the engine's message box needs of the desktop: a modal box with only an
// OK button and no owner window, returning when the user closes it. The real
// backend is SDL's simple message box, which needs no window of ours; tests
// install a fake. Any thread.
#include <string>

class MessageBoxApi {
public:
    virtual ~MessageBoxApi() = default;
    // UTF-8 texts.
    virtual void Show(const std::string& message, const std::string& title) = 0;
};

// The process's message box: the installed one, else the real backend.
MessageBoxApi& GetMessageBoxApi();
// Installs a replacement (it must outlive its use); null restores the real one.
void SetMessageBoxApi(MessageBoxApi* api);
