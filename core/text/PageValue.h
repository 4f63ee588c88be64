#pragma once
// A value the page handed the client: a command's parameter, or a part of
// one (a dictionary's entry, a JSON field). The page may send back what the
// client handed it (a start-up secret, a hand-over's code), so a log line
// shows such a value only as ForLog shows it: every value the client masked
// in what it handed out masked, cut to a line's worth, withheld when those
// values no longer fit their registry. The type has no conversion to text:
// a line that passes one to a format does not compile, and a handler that
// logs the raw text must say Use() where a reader sees it. Any thread.
#include <cstddef>
#include <string>
#include <string_view>

// What one quoted value shows at most: a line quotes a name, a mode, a
// title, not a page's flood of text.
constexpr size_t kMaxPageValueLogBytes = 300;

class PageValue {
public:
    PageValue() = default;
    explicit PageValue(std::string text) : m_text(std::move(text)) {}
    explicit PageValue(std::u16string_view text);
    // The command's parameter `key` as GetURLParameter reads it (UTF-8).
    static PageValue Parameter(std::u16string_view command, std::u16string_view key);

    // This value's own parameter `key`, read as a command's (a session's
    // address hands its parts on as page values too).
    PageValue Part(std::u16string_view key) const;

    // The value itself, for what the handler does with it; never for a line.
    const std::string& Use() const { return m_text; }
    // The same as UTF-16, for what takes the page's text so (a store, a
    // request to the server, a drawn label); never for a line.
    std::u16string UseWide() const;
    bool Empty() const { return m_text.empty(); }
    size_t Size() const { return m_text.size(); }

    // The value as a log line may quote it (see above).
    std::string ForLog(size_t maxBytes = kMaxPageValueLogBytes) const;
    // A part of an address (a server, a port) as LoggableFieldValue shows
    // one: a part that holds a query's marks carries a query of its own,
    // perhaps a token, and shows as ***; cut to maxBytes.
    std::string FieldForLog(size_t maxBytes) const;
    // An address the page gave, as URLForLog shows every address, masked as
    // ForLog masks.
    std::string AddressForLog() const;
    // A line the page wrote for the log, as MaskPageTextForLog shows one
    // (its addresses as addresses; `wholeBytes` the size it was cut from).
    std::string PageLineForLog(size_t maxBytes, size_t wholeBytes) const;

private:
    std::string m_text;
};
