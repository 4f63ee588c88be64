#pragma once
// The client's own words when its browser cannot show any page, not even the
// offline page (a browser that cannot start, or one that does not load even
// the client's own page): drawn by the engine above the scene, it says what
// happened and offers Try again (the
// Return key or its button), which starts the browser anew, and Quit (the
// Escape key or its button). While shown it takes every key, click and touch:
// the scene under it has nothing to offer. It follows the window's size.
// Main thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/Rect.h"
#include "engine/scene/EscapeInterceptor.h"
#include "engine/ui/ModalPanelInput.h"

namespace engine2d {
class Node;
}  // namespace engine2d

// The address the offline page names on screen. A local page is a file in
// the client's folder, named by its path decoded ("my front end", not
// "my%20front%20end") as far as the path holds no parameter marks (";", "=",
// "&": a token rides in a path that way) and reads as text; a query, and
// what follows such a mark, is "?...". Any other address as URLForLog shows
// it: a query's values are never shown.
std::string OfflinePageAddress(std::string_view url);

class BrowserFailureMessage final : public engine2d::EscapeInterceptor {
public:
    // The codes the event hub and the support team see: the browser ended
    // again and again before any page (or could not be started at all), it
    // did not show the offline page, it stopped answering while it loaded a
    // page, or its start did not finish within its bound.
    static constexpr const char* kCannotStartCode = "BR1";
    static constexpr const char* kNoPageCode = "BR2";
    static constexpr const char* kNotAnsweringCode = "BR3";
    static constexpr const char* kNotStartedInTimeCode = "BR4";
    // Ahead of every scene listener.
    static constexpr int kListenerPriority = -(1 << 29);

    struct Actions {
        std::function<void()> tryAgain;
        std::function<void()> quit;
    };
    explicit BrowserFailureMessage(Actions actions) : m_actions(std::move(actions)) {}
    ~BrowserFailureMessage() override { Hide(); }
    BrowserFailureMessage(const BrowserFailureMessage&) = delete;
    BrowserFailureMessage& operator=(const BrowserFailureMessage&) = delete;

    struct Words {
        std::string title;
        std::string whatHappened;   // the first paragraph
        std::string code;           // the one for the support team
    };
    // Shows the message (again: its words are replaced). False, with a line,
    // when the engine has no window or dispatcher to draw it with.
    bool Show(Words words);
    void Hide();
    bool Shown() const { return m_shown; }

    // What is drawn, for tests: the texts in order (title, body, buttons),
    // the buttons' rectangles in window coordinates, the drawing's root.
    std::vector<std::string> Texts() const;
    const engine2d::Rect& TryAgainRect() const { return m_tryAgainRect; }
    const engine2d::Rect& QuitRect() const { return m_quitRect; }
    engine2d::Node* Root() const { return m_root; }

    // Escape is Quit.
    bool interceptEscape() override;

private:
    bool Build();
    void ReleaseDrawing();
    bool AddListeners();
    // Each runs its action after hiding, so the action may show it again.
    void TryAgain();
    void Quit();

    Actions m_actions;
    bool m_shown = false;
    Words m_words;
    engine2d::Size m_builtFor;   // the window size the drawing was laid out for
    engine2d::Node* m_root = nullptr;  // retained while shown
    std::vector<std::string> m_texts;
    engine2d::Rect m_tryAgainRect, m_quitRect;
    engine2d::ui::ModalPanelInput m_input;  // while shown
};
