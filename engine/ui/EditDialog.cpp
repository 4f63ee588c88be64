/*
 * Picks the dialog that edit boxes open and holds the text rules a field is edited under.
 * Counting, masking, typing and deleting step through bytes with one decoder, so they agree on
 * where a character starts and ends. Typed bytes are decoded, filtered, perhaps turned into
 * capitals and encoded again at the end of the field. Apart from the choice of dialog, nothing is
 * kept between calls.
 */
#include "engine/ui/EditDialog.h"

#include "engine/ui/InWindowEditDialog.h"

namespace engine2d::ui {

namespace {

// Not owned: whoever installs a dialog must put null back before destroying it.
EditDialog* g_installed = nullptr;

// Length of the valid UTF-8 sequence at text[i], or 0 when it is cut short,
// overlong, a surrogate or past U+10FFFF.
size_t sequenceAt(const unsigned char* text, size_t i, size_t end, char32_t& codePoint)
{
    const unsigned char lead = text[i];
    size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Callers pass i below end, so the subtraction cannot wrap, and the loop below never reads
    // past the end.
    if (end - i < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((text[i + k] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (text[i + k] & 0x3F);
    }
    // E2 82 AC gives 0x2, 0x82, then 0x20AC, which passes; C0 80 gives 0, below the two-byte
    // minimum 0x80, and is refused as overlong.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

// Expects a valid code point, as sequenceAt delivers, and does not check again. 0xE9 becomes C3
// A9.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Capitals for the scripts a player is likely to type (Latin, Greek, Cyrillic).
char32_t toCapital(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return c - 0x20;
    // 0xF7 is the division sign in the middle of the letters and has no capital.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 0x20;
    if (c == 0xFF)
        return 0x178;
    // Final sigma (0x3C2) is left out because 0x20 below it no letter is assigned; it shares the
    // capital of the ordinary sigma.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)
        return c - 0x20;
    if (c == 0x3C2)
        return 0x3A3;
    if (c >= 0x430 && c <= 0x44F)
        return c - 0x20;
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    return c;
}

// Line breaks and tabs count as control characters, so typing cannot add a second line.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

EditDialog* EditDialog::shared()
{
    if (g_installed)
        return g_installed;
    // Lives for the process: boxes may still ask for it while statics are
    // destroyed.
    static auto* inWindow = new InWindowEditDialog();
    return inWindow;
}

void EditDialog::setShared(EditDialog* dialog) { g_installed = dialog; }

const char* returnKeyTitle(int returnKeyKind)
{
    switch (returnKeyKind) {
    case 1: return "DONE";
    case 2: return "SEND";
    case 3: return "SEARCH";
    case 4: return "GO";
    default: return "OK";
    }
}

size_t countCharacters(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        char32_t c = 0;
        const size_t length = sequenceAt(bytes, i, text.size(), c);
        // An invalid byte still advances by one, so the loop ends on broken text.
        i += length ? length : 1;
    }
    return count;
}

std::string displayedFieldText(const std::string& text, int inputFlag)
{
    if (inputFlag != 0)
        return text;
    // Counts characters, not bytes: a two-byte letter shows one asterisk.
    return std::string(countCharacters(text), '*');
}

// Appends at the end only. With "ab" in the field, maxLength 3 and inputFlag 4, typing "cde"
// leaves "abC" and returns true.
bool typeIntoField(std::string& field, const char* typed, size_t length, const EditDialogRequest& rules)
{
    if (!typed)
        return false;
    size_t characters = countCharacters(field);
    const auto* bytes = reinterpret_cast<const unsigned char*>(typed);
    bool changed = false;
    for (size_t i = 0; i < length;) {
        // Only stops further typing: a field already longer than the limit is not cut.
        if (rules.maxLength > 0 && characters >= static_cast<size_t>(rules.maxLength))
            break;
        char32_t c = 0;
        const size_t sequence = sequenceAt(bytes, i, length, c);
        if (sequence == 0) {
            ++i;
            continue;
        }
        i += sequence;
        if (isControl(c))
            continue;
        if (rules.inputMode == 2 && (c < U'0' || c > U'9'))
            continue;
        if (rules.inputFlag == 4)
            c = toCapital(c);
        appendUtf8(field, c);
        ++characters;
        changed = true;
    }
    return changed;
}

bool deleteLastCharacter(std::string& field)
{
    if (field.empty())
        return false;
    size_t start = field.size() - 1;
    // Back over continuation bytes to the lead byte, at most three of them.
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(field[start]) & 0xC0) == 0x80; ++k)
        --start;
    const auto* bytes = reinterpret_cast<const unsigned char*>(field.data());
    char32_t c = 0;
    // For 61 C3 A9 start is 1 and the sequence fills the two remaining bytes, so both go. For 61
    // 80 start is 0, but the sequence there is one byte of two, so only the 80 goes.
    if (sequenceAt(bytes, start, field.size(), c) != field.size() - start)
        start = field.size() - 1;  // not one whole character: drop one byte
    field.erase(start);
    return true;
}

}  // namespace engine2d::ui
