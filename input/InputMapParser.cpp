/*
 * Compiles input map text into a PlayerInputMap by recursive descent, straight from the
 * characters. ParseInputMap resets the maps and calls ParseInputBlock until it returns false; that
 * tries each block kind through ScanSettings, which collects settings in a scratch table and hands
 * other directives to functions that write directly into the map. The readers share one
 * InputParseState with the cursor, the flags and the last error. A reader's false only ends its
 * own construct: whether parsing goes on depends on the flags set by ReportParseError, which in
 * recovery mode moves the cursor to the next ; or } instead.
 */
#include "input/InputMapParser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "input/DefaultMappings.h"
#include "input/KeyNameTable.h"
#include "input/SignalCode.h"

namespace {

// ---------------------------------------------------------------------------
// Settings tables. Never written: each block works on a fresh copy.

using V = InputSettingValue;
constexpr InputSettingType INT = InputSettingType::Integer;
constexpr InputSettingType BOOL = InputSettingType::Boolean;
constexpr InputSettingType FLOAT = InputSettingType::Float;

// ScanSettings takes the first row whose name the text begins with. Within each of these tables no
// name is the beginning of another; a new row must keep that or stand before the shorter name.
const InputSetting kVjSettings[] = {
    {u"count", INT, V::Int(1), V::Int(1)},
    {u"havetapzone", BOOL, V::Bool(true), V::Bool(true)},  // accepted, not stored
    {u"autocenter0", BOOL, V::Bool(true), V::Bool(true)},
    {u"autocenter1", BOOL, V::Bool(true), V::Bool(true)},
    {u"sendthumb0", BOOL, V::Bool(true), V::Bool(true)},
    {u"senddpad0", BOOL, V::Bool(true), V::Bool(true)},
};

const InputSetting kSwipeSettings[] = {
    {u"tapandhold", BOOL, V::Bool(false), V::Bool(false)},
    {u"tapandswipe", BOOL, V::Bool(false), V::Bool(false)},
    {u"mouseboost", FLOAT, V::Float(1.0f), V::Float(1.0f)},
    {u"onlyifpressed", BOOL, V::Bool(false), V::Bool(false)},
    {u"mousetrackingspeed", FLOAT, V::Float(50.0f), V::Float(50.0f)},
    {u"touchscaling", FLOAT, V::Float(1.0f), V::Float(1.0f)},
};

// Each map block starts again from these defaults, so a block that mentions neither still gets
// autocursorjoy on and automapfire 1, even if an earlier block had set them otherwise.
const InputSetting kMapSettings[] = {
    {u"diagonals", BOOL, V::Bool(true), V::Bool(true)},
    {u"stickykeys", BOOL, V::Bool(false), V::Bool(false)},
    {u"autowsadjoy", BOOL, V::Bool(false), V::Bool(false)},
    {u"autocursorjoy", BOOL, V::Bool(true), V::Bool(true)},
    {u"autowsadcursor", BOOL, V::Bool(false), V::Bool(false)},
    {u"automapfire", INT, V::Int(1), V::Int(1)},
    {u"autocoinstart", BOOL, V::Bool(false), V::Bool(false)},
    {u"autojoystick", BOOL, V::Bool(false), V::Bool(false)},
    {u"autoanalogue", BOOL, V::Bool(false), V::Bool(false)},
    {u"flipanaloguex", BOOL, V::Bool(false), V::Bool(false)},
    {u"flipanaloguey", BOOL, V::Bool(false), V::Bool(false)},
    {u"forceanalogue", BOOL, V::Bool(false), V::Bool(false)},
    {u"analoguexscale", FLOAT, V::Float(1.0f), V::Float(1.0f)},
    {u"analogueyscale", FLOAT, V::Float(1.0f), V::Float(1.0f)},
    {u"separatedpad", BOOL, V::Bool(false), V::Bool(false)},
    {u"separatetriggers", BOOL, V::Bool(false), V::Bool(false)},
    {u"initialstart", BOOL, V::Bool(true), V::Bool(true)},
    {u"analogueleftdeadzone", FLOAT, V::Float(1.0f), V::Float(1.0f)},
    {u"analoguerightdeadzone", FLOAT, V::Float(1.0f), V::Float(1.0f)},
};

const InputSetting kVkeymapSettings[] = {
    {u"shifttoggles", BOOL, V::Bool(true), V::Bool(true)},
};

// Sane ranges for values the text sets. The game's text is outside input, and
// these values later scale pixel and stick arithmetic that ends in integer
// conversions, so absurd or infinite values must not get that far.
constexpr int32_t kMaxVirtualJoysticks = 255;    // the raw set-up carries the count in a byte
constexpr int32_t kMaxFireButtons = 8;           // "automapfire" has eight fire keys
constexpr float kMaxScale = 64.0f;               // stick, mouse and touch multipliers
constexpr float kMaxTrackingSpeed = 10000.0f;    // pixels per second
constexpr float kMaxDeadZone = 32767.0f / 12000.0f;  // a dead zone of 1.0 is 12000 of 32767

// ---------------------------------------------------------------------------
// Text helpers.

char16_t Lower(char16_t c)
{
    // Folds ASCII letters only and does not depend on the locale; other characters must match
    // exactly.
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Widens char by char, which is right for ASCII such as the digits of std::to_string but not for
// multi-byte text.
std::u16string ToU16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// ---------------------------------------------------------------------------
// Parse state, reports and the literal readers.

struct InputParseState {
    std::u16string_view text;  // ends where the terminator was
    // Zero-based, while the positions shown in messages count from 1.
    size_t pos = 0;
    bool failed = false;  // an error after which parsing cannot resume
    // Once set, MatchToken and LookupKeyName match nothing and the number readers report an
    // unexpected end.
    bool atEnd = false;   // the end of the text has been seen
    std::u16string errorText;
    bool recover = false;
    int player = 0;

    // ParseInputMap cuts the text at its first zero character, so a zero from here can only mean
    // the end, and callers may look ahead without a bounds check.
    char16_t Peek(size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : u'\0'; }
    // Clamped first so that adding 1 cannot overflow an int.
    int Position() const { return static_cast<int>(std::min<size_t>(pos, INT_MAX - 1)) + 1; }
};

enum ReportKind { RECOVERABLE, FATAL };

// Records the message and decides how parsing goes on. When it resumes, the cursor stands on the ;
// or } itself so that ScanSettings can still consume it: in "map{j9.up->coin;start->coin}" the bad
// joystick number costs the first directive only. Callers should return after a report, because
// the cursor may have moved past the rest of their construct.
void ReportParseError(InputParseState& state, const std::u16string& message, ReportKind kind)
{
    state.errorText = message + u" at position " + ToU16(std::to_string(state.Position()));
    if (CGLogIsLevelEnabled(CGLOG_ERROR))
        CGLog(CGLOG_ERROR, "Input parser error: %s", WideToUTF8(state.errorText).c_str());
    if (state.recover && kind == RECOVERABLE) {
        // The search includes the cursor's own character, so a second report for the same
        // directive finds the same stop and skips nothing more.
        const size_t resume = state.text.find_first_of(u";}", std::min(state.pos, state.text.size()));
        if (resume != std::u16string_view::npos) {
            CGLog(CGLOG_IMPORTANT, "Input parser: resuming from next '%c' (position %d)",
                  static_cast<char>(state.text[resume]), static_cast<int>(resume) + 1);
            state.pos = resume;
            return;
        }
        // With no stop character left there is nowhere to resume, so control falls through and the
        // parse fails in recovery mode as well.
        CGLog(CGLOG_IMPORTANT, "Input parser: hit end of string during recovery");
        state.pos = state.text.size();
        state.atEnd = true;
    }
    CGLog(CGLOG_IMPORTANT, "Input parser couldn't recover from this error.");
    state.failed = true;
}

// Details always follow the report of a number read that failed just before.
void ReportParseDetail(InputParseState& state, const std::u16string& message)
{
    state.errorText += u" (" + message + u")";
    if (CGLogIsLevelEnabled(CGLOG_ERROR))
        CGLog(CGLOG_ERROR, "Input parser error (additional): %s", WideToUTF8(message).c_str());
}

// Skips white space and comments; "/*" runs to the first "*/" (or the end), a
// lone "/" is skipped like a blank.
void SkipBlanks(InputParseState& state)
{
    if (state.failed || state.atEnd)
        return;
    for (;;) {
        const char16_t c = state.Peek();
        if (c == u'\0') {
            state.atEnd = true;
            return;
        }
        if (IsBlank(c)) {
            ++state.pos;
        } else if (c == u'/') {
            if (state.Peek(1) == u'*') {
                const size_t close = state.text.find(u"*/", state.pos + 2);
                state.pos = close == std::u16string_view::npos ? state.text.size() : close + 2;
            } else {
                ++state.pos;
            }
        } else {
            return;
        }
    }
}

// Case-insensitive prefix match of a lower-case literal; there is no word
// boundary, so the order in which callers try alternatives is part of the language.
bool MatchToken(InputParseState& state, std::u16string_view literal)
{
    // Blanks are consumed even when the literal then fails to match. That does not disturb the
    // next alternative, which would skip them too, but it may set atEnd.
    SkipBlanks(state);
    if (state.failed || state.atEnd)
        return false;
    // Past the end Peek gives zero, which equals no literal character, so a literal cut off by the
    // end fails without reading outside the text.
    for (size_t i = 0; i < literal.size(); ++i)
        if (Lower(state.Peek(i)) != literal[i])
            return false;
    // Matching the last character does not set atEnd; the next SkipBlanks does. ScanSettings can
    // therefore still see a closing } as a normal end of block.
    state.pos += literal.size();
    return true;
}

// The first row of the key table the text begins with: the longest matching name.
bool LookupKeyName(InputParseState& state, int& code)
{
    SkipBlanks(state);
    if (state.failed || state.atEnd)
        return false;
    // The result depends on row order: a longer name must stand before any name it begins with, or
    // the shorter one matches and leaves the rest in the text. A row with a null name ends the
    // table.
    for (const KeyNameEntry* row = KeyNameTable; row->name; ++row) {
        size_t i = 0;
        while (row->name[i] && Lower(state.Peek(i)) == Lower(row->name[i]))
            ++i;
        if (!row->name[i]) {
            state.pos += i;
            code = row->code;
            return true;
        }
    }
    return false;
}

// Unsigned decimal; saturates at INT32_MAX instead of overflowing.
bool ReadMapInteger(InputParseState& state, int32_t& value)
{
    value = 0;
    SkipBlanks(state);
    if (state.failed)
        return false;
    if (state.atEnd) {
        ReportParseError(state, u"Unexpected end-of-file at integer", FATAL);
        return false;
    }
    if (!IsDigit(state.Peek())) {
        ReportParseError(state, u"Couldn't read integer", RECOVERABLE);
        return false;
    }
    // Digits are consumed even after the value has saturated, so the cursor always ends up behind
    // the whole number.
    while (IsDigit(state.Peek())) {
        const int32_t digit = state.Peek() - u'0';
        // Tests before multiplying. From 214748364 the digit 7 still fits and gives 2147483647,
        // while the digit 8 saturates; once at the maximum the value stays there.
        value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
        ++state.pos;
    }
    if (state.Peek() == u'\0')
        state.atEnd = true;
    return true;
}

// Single precision, digit by digit: optional sign, digits, optional "." and
// digits. A lone sign or "." reads as 0. Long digit strings become infinite,
// never undefined; callers range-check what they convert.
bool ReadMapFloat(InputParseState& state, float& value)
{
    value = 0.0f;
    SkipBlanks(state);
    if (state.failed)
        return false;
    if (state.atEnd) {
        ReportParseError(state, u"Unexpected end-of-file at float", FATAL);
        return false;
    }
    bool readSomething = false;
    float sign = 1.0f;
    // For "-12.5" the sum goes 1, 12, 12.5 and the sign is applied at the end. No blanks are
    // skipped between the parts and there is no exponent: "1e3" reads as 1 with the cursor left on
    // the e.
    if (state.Peek() == u'-') {
        sign = -1.0f;
        ++state.pos;
        readSomething = true;
    } else if (state.Peek() == u'+') {
        ++state.pos;
        readSomething = true;
    }
    float sum = 0.0f;
    while (IsDigit(state.Peek())) {
        sum = sum * 10.0f + static_cast<float>(state.Peek() - u'0');
        ++state.pos;
        readSomething = true;
    }
    if (state.Peek() == u'.') {
        ++state.pos;
        readSomething = true;
        float fraction = 0.1f;
        while (IsDigit(state.Peek())) {
            sum += static_cast<float>(state.Peek() - u'0') * fraction;
            fraction /= 10.0f;
            ++state.pos;
        }
    }
    if (!readSomething) {
        ReportParseError(state, u"Couldn't read float", RECOVERABLE);
        return false;
    }
    if (state.Peek() == u'\0')
        state.atEnd = true;
    value = sign * sum;
    return true;
}

// Truncates toward zero, saturating outside the 32-bit range.
int32_t SaturatingTruncate(float value)
{
    if (std::isnan(value))
        return 0;
    // 2147483647 is not representable in single precision and the constant rounds to 2147483648,
    // so >= catches every float that is too large. The largest one below it, 2147483520, converts
    // normally.
    if (value >= 2147483647.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// True when the prefix is absent or its comparison holds for this language version.
bool CheckVersionPrefix(InputParseState& state)
{
    // Reads a prefix such as "version>=2?". False means either that the comparison does not hold
    // or that the prefix was malformed and has been reported; ScanSettings skips the block or
    // directive in both cases.
    if (!MatchToken(state, u"version"))
        return true;
    enum { EQ, NE, GE, GT, LE, LT } comparison;
    // Two-character operators come before the one-character operators they begin with. If "<" were
    // tried first, "<=2" would leave "=2" and the number could not be read.
    if (MatchToken(state, u"="))
        comparison = EQ;
    else if (MatchToken(state, u"<>"))
        comparison = NE;
    else if (MatchToken(state, u">="))
        comparison = GE;
    else if (MatchToken(state, u">"))
        comparison = GT;
    else if (MatchToken(state, u"<="))
        comparison = LE;
    else if (MatchToken(state, u"<"))
        comparison = LT;
    else {
        ReportParseError(state, u"Missing version comparison", RECOVERABLE);
        return false;
    }
    int32_t target;
    if (!ReadMapInteger(state, target)) {
        ReportParseDetail(state, u"Couldn't read target version");
        return false;
    }
    if (!MatchToken(state, u"?")) {
        ReportParseError(state, u"Missing ? after version check", RECOVERABLE);
        return false;
    }
    const int version = INPUT_MAP_LANGUAGE_VERSION;
    switch (comparison) {
    case EQ: return version == target;
    case NE: return version != target;
    case GE: return version >= target;
    case GT: return version > target;
    case LE: return version <= target;
    case LT: return version < target;
    }
    return false;
}

// True when the prefix is absent or names this parse's player (1-4).
bool CheckPlayerPrefix(InputParseState& state)
{
    // "player" must be tried first, since "p" would also match it and leave "layer" where the
    // number should be.
    if (!MatchToken(state, u"player") && !MatchToken(state, u"p"))
        return true;
    // A missing number is its own recoverable report, not a detail of the
    // integer read's; the end of the text stays the read's fatal report.
    SkipBlanks(state);
    if (!state.failed && !state.atEnd && !IsDigit(state.Peek())) {
        ReportParseError(state, u"Missing player number", RECOVERABLE);
        return false;
    }
    int32_t number;
    if (!ReadMapInteger(state, number))
        return false;
    if (number < 1 || number > 4) {
        ReportParseError(state, u"Player out of range", RECOVERABLE);
        return false;
    }
    if (!MatchToken(state, u":")) {
        ReportParseError(state, u"Missing : after player number", RECOVERABLE);
        return false;
    }
    // The text counts players from 1 and the state from 0, so "p2:" holds when the state's player
    // is 1.
    return number == state.player + 1;
}

// ---------------------------------------------------------------------------
// Items.

enum class ItemResult {
    NoItem,  // nothing item-like here (or a failure whose caller reports)
    Failed,  // read without success; any report has been made
    Ok,
};

// Sources may name anything; targets are performed and sent, so they must fit
// what the wire carries (see CanCarryJoystickTarget).
enum class ItemRole { Source, Target };

// Joystick targets set bits of a 16-bit word of stick 0 or 1: joystick 3 and
// buttons whose bit (0x10 << n) lies past the word cannot be carried.
bool CanCarryJoystickTarget(int32_t joystick, uint32_t value)
{
    if (joystick > 2)
        return false;
    if (value >= SignalCode::JOY_UP)
        return true;  // a direction
    // Values are button numbers less one: 11 (button 12) gives 0x8000 and fits, 12 gives 0x10000
    // and does not. Triggers and stick directions have values from 0x10 up, so they can be sources
    // but not targets; the stick presses, 6 and 7, can be both.
    return (0x10u << value) <= 0xFFFFu;
}

// Reads what follows the "a" and gives an axis from 0 to 5. The named and the numbered form meet
// here: ".right.y" and "4" both give 3. axis is left unset when this returns false.
bool ParseAnalogueAxis(InputParseState& state, int& axis)
{
    if (MatchToken(state, u".")) {
        if (MatchToken(state, u"left")) {
            if (!MatchToken(state, u".")) {
                ReportParseError(state, u"Missing .", RECOVERABLE);
                return false;
            }
            if (MatchToken(state, u"x"))
                axis = 0;
            else if (MatchToken(state, u"y"))
                axis = 1;
            else {
                ReportParseError(state, u"Unknown left axis", RECOVERABLE);
                return false;
            }
        } else if (MatchToken(state, u"right")) {
            if (!MatchToken(state, u".")) {
                ReportParseError(state, u"Missing .", RECOVERABLE);
                return false;
            }
            if (MatchToken(state, u"x"))
                axis = 2;
            else if (MatchToken(state, u"y"))
                axis = 3;
            else {
                ReportParseError(state, u"Unknown right axis", RECOVERABLE);
                return false;
            }
        } else if (MatchToken(state, u"trig")) {
            if (!MatchToken(state, u".")) {
                ReportParseError(state, u"Missing .", RECOVERABLE);
                return false;
            }
            if (MatchToken(state, u"l"))
                axis = 4;
            else if (MatchToken(state, u"r"))
                axis = 5;
            else {
                ReportParseError(state, u"Unknown trigger", RECOVERABLE);
                return false;
            }
        } else {
            ReportParseError(state, u"Unknown analogue axis type", RECOVERABLE);
            return false;
        }
        return true;
    }
    int32_t number;
    if (!ReadMapInteger(state, number)) {
        ReportParseDetail(state, u"Missing analogue axis");
        return false;
    }
    if (number < 1 || number > 6) {
        ReportParseError(state, u"Analogue axis out of range", RECOVERABLE);
        return false;
    }
    axis = number - 1;
    return true;
}

struct NamedValue {
    const char16_t* name;
    uint32_t value;
};

// Tries the names in order; the long word of each pair comes before its letter.
bool MatchOneOf(InputParseState& state, std::span<const NamedValue> names, uint32_t& value)
{
    // value is left alone when nothing matches, so a caller can set a default beforehand.
    for (const auto& entry : names)
        if (MatchToken(state, entry.name)) {
            value = entry.value;
            return true;
        }
    return false;
}

// The signal after "j" n ".": a direction, a named button or "b" with a letter or number.
bool ParseJoystickSignal(InputParseState& state, uint32_t& value)
{
    static const NamedValue kDirections[] = {
        {u"up", SignalCode::JOY_UP}, {u"down", SignalCode::JOY_DOWN},
        {u"left", SignalCode::JOY_LEFT}, {u"right", SignalCode::JOY_RIGHT}};
    // These share one numbering with the "b" form, which stores the number less one: "trig.l" and
    // "b17" both give 0x10, and "shoulder.l" and "b5" both give 4.
    static const NamedValue kTriggers[] = {{u"left", 0x10}, {u"l", 0x10}, {u"right", 0x11}, {u"r", 0x11}};
    static const NamedValue kShoulders[] = {{u"left", 4}, {u"l", 4}, {u"right", 5}, {u"r", 5}};
    static const NamedValue kLeftStick[] = {{u"left", 0x12}, {u"l", 0x12}, {u"right", 0x13}, {u"r", 0x13},
                                            {u"up", 0x14},   {u"u", 0x14}, {u"down", 0x15},  {u"d", 0x15},
                                            {u"press", 6}};
    static const NamedValue kRightStick[] = {{u"left", 0x16}, {u"l", 0x16}, {u"right", 0x17}, {u"r", 0x17},
                                             {u"up", 0x18},   {u"u", 0x18}, {u"down", 0x19},  {u"d", 0x19},
                                             {u"press", 7}};
    static const NamedValue kButtonLetters[] = {{u"a", 0}, {u"b", 1}, {u"x", 2}, {u"y", 3}};

    if (MatchOneOf(state, kDirections, value))
        return true;

    struct Group {
        const char16_t* word;
        std::span<const NamedValue> names;
        const char16_t* unknown;
    };
    // "trigger" stands before "trig"; the other way round, "trigger.l" would match "trig" and then
    // fail on the missing dot.
    const Group groups[] = {
        {u"trigger", kTriggers, u"Unknown trigger"},
        {u"trig", kTriggers, u"Unknown trigger"},
        {u"shoulder", kShoulders, u"Unknown shoulder"},
        {u"lstick", kLeftStick, u"Unknown left stick direction"},
        {u"rstick", kRightStick, u"Unknown right stick direction"},
    };
    // Once a group word has matched there is no way back: a missing dot or unknown name is
    // reported with that group's message instead of trying the other forms.
    for (const auto& group : groups) {
        if (!MatchToken(state, group.word))
            continue;
        if (!MatchToken(state, u".")) {
            ReportParseError(state, u"Missing .", RECOVERABLE);
            return false;
        }
        if (MatchOneOf(state, group.names, value))
            return true;
        ReportParseError(state, group.unknown, RECOVERABLE);
        return false;
    }

    if (MatchToken(state, u"b")) {
        // The dot separates the letters from the numbers: "b.a" and "b1" both give 0.
        if (MatchToken(state, u".")) {
            if (MatchOneOf(state, kButtonLetters, value))
                return true;
            ReportParseError(state, u"Unknown button", RECOVERABLE);
            return false;
        }
        int32_t number;
        if (!ReadMapInteger(state, number)) {
            ReportParseDetail(state, u"Missing button number");
            return false;
        }
        // 26 gives the value 0x19, the highest one the names above can produce.
        if (number < 1 || number > 26) {
            ReportParseError(state, u"Button number out of range", RECOVERABLE);
            return false;
        }
        value = static_cast<uint32_t>(number - 1);
        return true;
    }
    ReportParseError(state, u"Unknown joystick signal", RECOVERABLE);
    return false;
}

// What a failed "j", "delay" or out-of-range analogue item answers: it ends
// the caller's directive quietly, unless the parse has failed outright.
ItemResult FailedItem(const InputParseState& state)
{
    return state.failed ? ItemResult::NoItem : ItemResult::Failed;
}

ItemResult ParseSignalItem(InputParseState& state, uint32_t& code, std::vector<InputDelayEntry>* delays,
                           ItemRole role);

// One parser per item prefix, each called after its prefix matched.

// "delay(ms[+pulse], item)": appends its entry to delays.
ItemResult ParseDelayItem(InputParseState& state, uint32_t& code, std::vector<InputDelayEntry>& delays, ItemRole role)
{
    // "delay(500+100,coin)" appends an entry with delay 500, target coin and pulse 100, and
    // returns a code holding that entry's index. Without "+" the pulse stays 0.
    if (!MatchToken(state, u"(")) {
        ReportParseError(state, u"Missing (", RECOVERABLE);
        return FailedItem(state);
    }
    int32_t delayMs;
    if (!ReadMapInteger(state, delayMs))
        return FailedItem(state);
    int32_t pulseMs = 0;
    if (MatchToken(state, u"+") && !ReadMapInteger(state, pulseMs)) {
        ReportParseDetail(state, u"Missing pulse duration");
        return ItemResult::NoItem;
    }
    if (!MatchToken(state, u",")) {
        ReportParseError(state, u"Missing ,", RECOVERABLE);
        return FailedItem(state);
    }
    uint32_t inner;
    if (ParseSignalItem(state, inner, nullptr, role) != ItemResult::Ok)
        return FailedItem(state);  // delays do not nest; an inner non-item is not reported here
    // The entry is added only after the closing bracket has been seen, so a malformed delay leaves
    // the list as it was and the indices already handed out stay valid.
    if (!MatchToken(state, u")")) {
        ReportParseError(state, u"Missing )", RECOVERABLE);
        return FailedItem(state);
    }
    // The new entry's index equals the current size, so a size of exactly MAX_DELAY_INDEX can
    // still be referred to.
    if (delays.size() > SignalCode::MAX_DELAY_INDEX) {
        // The code carries 24 bits of index; a later entry could not be referred to.
        ReportParseError(state, u"Too many delays", RECOVERABLE);
        return FailedItem(state);
    }
    code = SignalCode::Delay(static_cast<uint32_t>(delays.size()));
    delays.push_back({delayMs, inner, pulseMs});
    return ItemResult::Ok;
}

// "k.<key name>"
ItemResult ParseKeyItem(InputParseState& state, uint32_t& code)
{
    if (!MatchToken(state, u".")) {
        ReportParseError(state, u"Missing .", RECOVERABLE);
        return ItemResult::NoItem;
    }
    int key;
    if (!LookupKeyName(state, key)) {
        ReportParseError(state, u"Unknown key", RECOVERABLE);
        return ItemResult::NoItem;
    }
    code = SignalCode::Key(static_cast<uint32_t>(key));
    return ItemResult::Ok;
}

// "a<axis>[*scale]"
ItemResult ParseAnalogueItem(InputParseState& state, uint32_t& code)
{
    int axis;
    if (!ParseAnalogueAxis(state, axis))
        return ItemResult::NoItem;
    float scale = 1.0f;
    // Without "*" the scale stays 1.0, which becomes 4096 in fixed point.
    if (MatchToken(state, u"*") && !ReadMapFloat(state, scale))
        return ItemResult::NoItem;
    // The scale is kept as 16-bit fixed point: it is in range when its fixed-point
    // value fits (-8.0 up to 32767/4096; 7.999756 still truncates to 0x7FFF).
    // Saturating first: a huge scale must not reach an undefined conversion.
    const int32_t fixed = SaturatingTruncate(scale * 4096.0f);
    const bool inRange = fixed >= INT16_MIN && fixed <= INT16_MAX;
    if (!inRange)
        ReportParseError(state, u"Analogue scaling out of range", RECOVERABLE);
    // Negative scales are kept as two's complement: -1.0 becomes -4096, or 0xF000, and reading the
    // 16 bits back as signed gives -1.0 again. 1.5 becomes 6144.
    const uint32_t bits = static_cast<uint32_t>(fixed) & 0xFFFF;
    const float recovered = static_cast<float>(static_cast<int16_t>(bits)) / 4096.0f;
    // Truncation loses less than 1/4096 for a scale in range, so this logs only for one outside
    // it. The comparison is negated so that a NaN difference would be logged too. It does not
    // refuse the item; the range check below does.
    if (!(std::fabs(recovered - scale) <= 0.01f))
        CGLog(CGLOG_ERROR, "Input map float value our of range: Original: %f : Recovered : %f",
              static_cast<double>(scale), static_cast<double>(recovered));
    // The 16 bits of an out-of-range scale wrap (8.0 would read back as -8.0),
    // so such an item is refused rather than compiled to the wrong signal.
    // The report is made: in recovery mode only this item fails (after "+"
    // too), as for any other out-of-range number.
    if (!inRange)
        return FailedItem(state);
    code = SignalCode::Analogue(static_cast<uint32_t>(axis), bits);
    return ItemResult::Ok;
}

// "j<1-3>.<signal>"
ItemResult ParseJoystickItem(InputParseState& state, uint32_t& code, ItemRole role)
{
    // "j2.b3" gives joystick 2 with value 2, as joysticks keep their number from 1 and buttons
    // count from 0.
    int32_t joystick;
    if (!ReadMapInteger(state, joystick)) {
        ReportParseDetail(state, u"Missing joystick number");
        return FailedItem(state);
    }
    if (joystick < 1 || joystick > 3) {
        ReportParseError(state, u"Joystick number out of range", RECOVERABLE);
        return FailedItem(state);
    }
    if (!MatchToken(state, u".")) {
        ReportParseError(state, u"Missing .", RECOVERABLE);
        return FailedItem(state);
    }
    uint32_t value;
    if (!ParseJoystickSignal(state, value))
        return FailedItem(state);
    // Checked here because the syntax is the same for both roles: "j3.up" and "j1.b13" are
    // accepted on the left of "->" and refused on the right.
    if (role == ItemRole::Target && !CanCarryJoystickTarget(joystick, value)) {
        ReportParseError(state, joystick > 2 ? u"Joystick number out of range" : u"Button number out of range",
                         RECOVERABLE);
        return FailedItem(state);
    }
    code = SignalCode::Joystick(static_cast<uint32_t>(joystick), value);
    return ItemResult::Ok;
}

// "v<bank>.<button>"
ItemResult ParseVisualItem(InputParseState& state, uint32_t& code)
{
    int32_t bank;
    if (!ReadMapInteger(state, bank)) {
        ReportParseDetail(state, u"Missing visual bank number");
        return ItemResult::NoItem;
    }
    // Bank and button are passed on counting from 1, unlike joystick buttons and analogue axes,
    // which are reduced by one.
    if (bank < 1 || bank > 256) {
        ReportParseError(state, u"Visual bank number out of range", RECOVERABLE);
        return ItemResult::NoItem;
    }
    if (!MatchToken(state, u".")) {
        ReportParseError(state, u"Missing .", RECOVERABLE);
        return ItemResult::NoItem;
    }
    int32_t button;
    if (!ReadMapInteger(state, button)) {
        ReportParseDetail(state, u"Missing visual button number");
        return ItemResult::NoItem;
    }
    if (button < 1 || button > 256) {
        ReportParseError(state, u"Visual button number out of range", RECOVERABLE);
        return ItemResult::NoItem;
    }
    code = SignalCode::Visual(static_cast<uint32_t>(bank), static_cast<uint32_t>(button));
    return ItemResult::Ok;
}

// One item. With a delay list, "delay(ms[+pulse], item)" is allowed and appends
// its entry there. code receives the signal code on Ok.
ItemResult ParseSignalItem(InputParseState& state, uint32_t& code, std::vector<InputDelayEntry>* delays,
                           ItemRole role)
{
    code = SignalCode::NONE;
    // Callers that pass no list, such as sources, cycle ends and the item inside a delay, get no
    // "delay" keyword at all; the word is then simply not an item.
    if (delays && MatchToken(state, u"delay"))
        return ParseDelayItem(state, code, *delays, role);
    static const NamedValue kSpecials[] = {{u"none", SignalCode::NONE},
                                           {u"start", SignalCode::START},
                                           {u"coin", SignalCode::COIN},
                                           {u"all", SignalCode::ALL_MARKER},
                                           {u"default", SignalCode::ALL_MARKER}};
    // The words must be tried before the single letters: "all" would otherwise match "a" and be
    // read as an analogue item without an axis.
    if (MatchOneOf(state, kSpecials, code))
        return ItemResult::Ok;

    if (MatchToken(state, u"k"))
        return ParseKeyItem(state, code);
    if (MatchToken(state, u"a"))
        return ParseAnalogueItem(state, code);
    if (MatchToken(state, u"j"))
        return ParseJoystickItem(state, code, role);
    if (MatchToken(state, u"v"))
        return ParseVisualItem(state, code);
    // Nothing is reported here, as only the caller knows whether an item was required and how to
    // word the message.
    return ItemResult::NoItem;
}

// ---------------------------------------------------------------------------
// Blocks and directives.

using SourceTest = bool (*)(uint32_t code);

bool AnySource(uint32_t)
{
    return true;
}

bool KeySourceOnly(uint32_t code)
{
    return SignalCode::KindOf(code) == SignalCode::KIND_KEY;
}

// What one block kind compiles into; absent parts are null.
struct BlockTargets {
    // Null marks a block that takes settings only; ScanSettings tests this before it calls a
    // directive. When it is set, cycles must be set too, because CycleDirective uses it without a
    // check.
    SignalMap* map;
    SourceTest sourceTest;
    const char16_t* sourceTestText;
    std::vector<InputDelayEntry>* delays;
    CycleList* cycles;
    // Null makes ScanSettings pass over the "damping" keyword, so the word ends up in
    // MappingDirective as an unknown source.
    std::map<int, float>* damping;
};

void ReadSettingValue(InputParseState& state, InputSetting& setting)
{
    switch (setting.type) {
    case InputSettingType::Integer: {
        int32_t value;
        ReadMapInteger(state, value);  // 0 after a failed read
        setting.value = V::Int(value);
        break;
    }
    case InputSettingType::Boolean:
        // These match as prefixes: "10" is read as true and leaves "0" in the text, which the
        // check at the end of the directive then reports.
        if (MatchToken(state, u"true") || MatchToken(state, u"on") || MatchToken(state, u"1")) {
            setting.value = V::Bool(true);
        } else if (MatchToken(state, u"false") || MatchToken(state, u"off") || MatchToken(state, u"0")) {
            setting.value = V::Bool(false);
        } else {
            ReportParseError(state, u"Couldn't read boolean", RECOVERABLE);
            setting.value = V::Bool(false);
        }
        break;
    case InputSettingType::Float: {
        float value;
        ReadMapFloat(state, value);  // 0 after a failed read
        setting.value = V::Float(value);
        break;
    }
    }
}

// source "->" target { "+" target }
void MappingDirective(InputParseState& state, const BlockTargets& block)
{
    // Replaces the source's whole list with the targets read; nothing is merged with the default.
    // "coin->start+all" leaves coin with start and coin, because "all" on the right stands for the
    // source itself.
    uint32_t source;
    const ItemResult sourceResult = ParseSignalItem(state, source, nullptr, ItemRole::Source);
    if (sourceResult == ItemResult::NoItem) {
        ReportParseError(state, u"Unknown setting name or mapping source", RECOVERABLE);
        return;
    }
    if (sourceResult == ItemResult::Failed)
        return;
    if (!block.sourceTest(source)) {
        ReportParseError(state, std::u16string(u"Source must be ") + block.sourceTestText, RECOVERABLE);
        return;
    }
    if (!MatchToken(state, u"->")) {
        ReportParseError(state, u"Missing ->", RECOVERABLE);
        return;
    }
    uint32_t target;
    const ItemResult firstResult = ParseSignalItem(state, target, block.delays, ItemRole::Target);
    // No target is allowed and means "send nothing": "coin->;" leaves coin with an empty list, and
    // "all->;" empties the whole map. The entry is kept rather than erased, so for a key
    // FillKeyboardMapGaps will not turn it into NONE.
    if (firstResult == ItemResult::NoItem) {
        if (!state.failed) {
            if (source == SignalCode::ALL_MARKER)
                MapAllSources(*block.map, {});
            else
                (*block.map)[source].clear();
        }
        return;
    }
    if (firstResult == ItemResult::Failed)
        return;
    // With "all" on both sides the target stays the marker, and MapAllSources then maps each
    // default source to itself.
    if (target == SignalCode::ALL_MARKER) {
        if (source == SignalCode::NONE)
            ReportParseError(state, u"Cannot use default/all in this context", RECOVERABLE);  // and go on
        else
            target = source;
    }
    SignalTargetList targets{target};
    while (!state.failed && !state.atEnd && MatchToken(state, u"+")) {
        uint32_t next;
        const ItemResult nextResult = ParseSignalItem(state, next, block.delays, ItemRole::Target);
        if (nextResult == ItemResult::NoItem) {
            ReportParseError(state, u"Missing mapping target after +", RECOVERABLE);
            state.failed = true;  // ends the parse even in recovery mode
            return;
        }
        if (nextResult == ItemResult::Failed)
            return;
        // For the source "all" this keeps the marker, to be resolved per source later:
        // "all->coin+all" gives each default source coin and its own code.
        targets.push_back(next == SignalCode::ALL_MARKER ? source : next);
    }
    if (state.failed)
        return;
    // The map is written only after the complete list has been read, so a directive that fails on
    // a later target leaves the source as it was. Delays already read for it stay in the delay
    // list.
    if (source == SignalCode::ALL_MARKER)
        MapAllSources(*block.map, targets);
    else
        (*block.map)[source] = std::move(targets);
}

// One end of a cycle: an item without delays that is neither "all" nor refused by the block.
bool ParseCycleKey(InputParseState& state, const BlockTargets& block, uint32_t& code, const char16_t* missing,
                   const char16_t* notAll, const char16_t* mustBe)
{
    // No delay list is passed, since an end of a cycle is a source. The three texts let increment
    // and decrement share this code with their own wording.
    const ItemResult result = ParseSignalItem(state, code, nullptr, ItemRole::Source);
    if (result == ItemResult::NoItem) {
        ReportParseError(state, missing, RECOVERABLE);
        return false;
    }
    if (result == ItemResult::Failed)
        return false;
    if (code == SignalCode::ALL_MARKER) {
        ReportParseError(state, notAll, RECOVERABLE);
        return false;
    }
    if (!block.sourceTest(code)) {
        ReportParseError(state, std::u16string(mustBe) + block.sourceTestText, RECOVERABLE);
        return false;
    }
    return true;
}

// "cycle" increment "," decrement "->" "[" item { "," item } "]"
void CycleDirective(InputParseState& state, const BlockTargets& block)
{
    // "cycle start,coin->[j1.b1,j1.b2]" stores the two buttons as one list; start then steps
    // forward through it and coin steps back. Nothing is stored until the list has been read.
    uint32_t increment;
    if (!ParseCycleKey(state, block, increment, u"Missing increment in cycle", u"Cycle increment cannot be default/all",
                       u"Cycle increment must be "))
        return;
    if (!MatchToken(state, u",")) {
        ReportParseError(state, u"Missing ,", RECOVERABLE);
        return;
    }
    uint32_t decrement;
    if (!ParseCycleKey(state, block, decrement, u"Missing decrement in cycle", u"Cycle decrement cannot be default/all",
                       u"Cycle decrement must be "))
        return;
    if (!MatchToken(state, u"->")) {
        ReportParseError(state, u"Missing ->", RECOVERABLE);
        return;
    }
    if (!MatchToken(state, u"[")) {
        ReportParseError(state, u"Missing [", RECOVERABLE);
        return;
    }
    SignalTargetList items;
    // Tells a list that ended after an item from one that broke off at a bad item. The latter is
    // dropped whole, while in recovery mode a list that lacks only its ] is still stored.
    bool lastItemRead = false;
    for (;;) {
        uint32_t item;
        const ItemResult result = ParseSignalItem(state, item, block.delays, ItemRole::Target);
        if (result == ItemResult::NoItem) {
            ReportParseError(state, u"Missing mapping item in cycle", RECOVERABLE);
            lastItemRead = false;
            break;
        }
        if (result == ItemResult::Failed) {
            lastItemRead = false;
            break;
        }
        items.push_back(item);  // stored as read: a 255 stays 255
        lastItemRead = true;
        if (MatchToken(state, u","))
            continue;
        if (!MatchToken(state, u"]"))
            ReportParseError(state, u"Missing , or ]", RECOVERABLE);
        break;
    }
    if (!lastItemRead || state.failed)
        return;
    // Taken before the push, so it is the index the new list will have and the one both codes
    // carry.
    const size_t index = block.cycles->size();
    if (index > SignalCode::MAX_CYCLE_INDEX) {
        // A cycle code carries 16 bits of index; a larger one would spill into the
        // direction bits and step another cycle. Lists persist across parses, so a
        // long session of large texts could get here.
        ReportParseError(state, u"Too many cycles", RECOVERABLE);
        return;
    }
    block.cycles->push_back(std::move(items));
    // "none" leaves that direction without a source. If both ends name the same source, the
    // decrement is written last and stays.
    if (increment != SignalCode::NONE)
        (*block.map)[increment] = {SignalCode::CycleForward(static_cast<uint32_t>(index))};
    if (decrement != SignalCode::NONE)
        (*block.map)[decrement] = {SignalCode::CycleBack(static_cast<uint32_t>(index))};
}

// "auto" "all", or "auto" ranges of key names, each key mapping to itself.
void AutoDirective(InputParseState& state, const BlockTargets& block)
{
    SignalMap& map = *block.map;
    if (MatchToken(state, u"all")) {
        // Clears everything in the map, not just its keys: in a map block the joystick, analogue,
        // start and coin entries go as well. Key 0 gets no entry.
        map.clear();
        for (uint32_t key = 1; key < 108; ++key)
            map[SignalCode::Key(key)] = {SignalCode::Key(key)};
        return;
    }
    // Entries outside the ranges are kept. Each range is written as soon as it is read, so an
    // unknown key after a comma does not undo the ranges before it.
    do {
        int first;
        if (!LookupKeyName(state, first)) {
            ReportParseError(state, u"Unknown key", RECOVERABLE);
            return;
        }
        int last = first;
        if (MatchToken(state, u"-") && !LookupKeyName(state, last)) {
            ReportParseError(state, u"Unknown key", RECOVERABLE);
            return;
        }
        // The ends may come in either order. A range runs over key codes, so which keys lie
        // between two names depends on the key table and not on the alphabet.
        for (int key = std::min(first, last); key <= std::max(first, last); ++key)
            map[SignalCode::Key(static_cast<uint32_t>(key))] = {SignalCode::Key(static_cast<uint32_t>(key))};
    } while (MatchToken(state, u","));
}

// "damping" "a" axis "=" value
void DampingDirective(InputParseState& state, const BlockTargets& block)
{
    int axis;
    // A bad axis has already been reported by ParseAnalogueAxis. In recovery mode this second
    // report stops at the same ; or }, and its message is the one kept.
    if (!MatchToken(state, u"a") || !ParseAnalogueAxis(state, axis)) {
        ReportParseError(state, u"Missing analogue axis", RECOVERABLE);
        return;
    }
    if (!MatchToken(state, u"=")) {
        ReportParseError(state, u"Missing =", RECOVERABLE);
        return;
    }
    float value;
    ReadMapFloat(state, value);  // 0 after a failed read
    // A factor outside 0-1 makes the damped stick level diverge.
    (*block.damping)[axis] = std::clamp(value, 0.0f, 1.0f);
}

enum class ScanResult {
    NotHere,  // the block is not at the cursor
    Skipped,  // a version or player check skipped it
    Failed,
    Read,
};

ScanResult ScanSettings(InputParseState& state, const char16_t* blockName, std::span<const InputSetting> table,
                        const BlockTargets& block, std::vector<InputSetting>& settings)
{
    if (state.failed)
        return ScanResult::Failed;
    // A kind that does not match must put the cursor back in front of the version and player
    // prefixes, so that the next kind reads and checks them again.
    const size_t remembered = state.pos;
    // Both checks always run, in this order, so that both prefixes are consumed:
    // "version>=2?p1:map{...}". An absent prefix counts as passed.
    const bool versionOk = CheckVersionPrefix(state);
    const bool playerOk = CheckPlayerPrefix(state);
    if (!versionOk || !playerOk) {
        // Blocks do not nest, so the first } ends the skipped one. The cursor goes past it, ready
        // for the next block.
        const size_t close = state.text.find(u'}', std::min(state.pos, state.text.size()));
        if (close == std::u16string_view::npos) {
            state.pos = state.text.size();
            state.atEnd = true;
            ReportParseError(state, u"Missing } in block following version/player prefix", FATAL);
        } else {
            state.pos = close + 1;
        }
        CGLog(CGLOG_IMPORTANT, "Input parser: Version/player check skipped block to %d", state.Position());
        return ScanResult::Skipped;
    }
    if (!MatchToken(state, blockName)) {
        state.pos = remembered;
        return ScanResult::NotHere;
    }
    if (!MatchToken(state, u"{")) {
        ReportParseError(state, u"Missing {", FATAL);
        return ScanResult::Failed;
    }
    // Refilled from the table only once the block is known to be here, so values from an earlier
    // block cannot leak into this one.
    settings.assign(table.begin(), table.end());
    for (auto& setting : settings)
        setting.value = setting.defaultValue;

    for (;;) {
        // One directive per turn, each with its own optional version and player prefixes.
        const bool directiveVersionOk = CheckVersionPrefix(state);
        const bool directivePlayerOk = CheckPlayerPrefix(state);
        if (!directiveVersionOk || !directivePlayerOk) {
            // Unlike a skipped block, a skipped directive leaves the cursor on the ; or }, because
            // the directive end below has to consume it.
            const size_t stop = state.text.find_first_of(u";}", std::min(state.pos, state.text.size()));
            if (stop == std::u16string_view::npos) {
                state.pos = state.text.size();
                state.atEnd = true;
                ReportParseError(state, u"Missing ; or } after directive following version/player prefix", FATAL);
            } else {
                state.pos = stop;
            }
            CGLog(CGLOG_IMPORTANT, "Input parser: Version/player check skipped directive to %d", state.Position());
        } else {
            bool valueRead = false;
            for (auto& setting : settings) {
                // Settings are tried before directives, and that order matters: "autojoystick"
                // also begins with "auto" and would otherwise be taken for an AutoDirective.
                if (!MatchToken(state, setting.name))
                    continue;
                if (!MatchToken(state, u"=")) {
                    ReportParseError(state, u"Missing =", RECOVERABLE);  // the other rows are still tried
                    continue;
                }
                ReadSettingValue(state, setting);
                valueRead = true;
                break;
            }
            if (!valueRead) {
                // The keywords must come before MappingDirective, which would read the "a" of
                // "auto" as the start of an analogue source.
                if (!block.map)
                    ReportParseError(state, u"Unknown setting name", RECOVERABLE);
                else if (MatchToken(state, u"cycle"))
                    CycleDirective(state, block);
                else if (MatchToken(state, u"auto"))
                    AutoDirective(state, block);
                else if (block.damping && MatchToken(state, u"damping"))
                    DampingDirective(state, block);
                else
                    MappingDirective(state, block);
            }
        }

        // Directive end.
        if (state.failed)
            return ScanResult::Failed;
        // Both are tried in turn, so the last directive may end with ";}" or just "}". A lone ;
        // goes round for the next directive.
        const bool semicolon = MatchToken(state, u";");
        const bool closed = MatchToken(state, u"}");
        if (!closed && !semicolon)
            ReportParseError(state, u"Missing ; or } after directive", RECOVERABLE);
        // Text that ends before the } is a fatal error in recovery mode too, so the settings
        // collected for this block are not stored.
        if (state.failed || state.atEnd) {
            if (!closed && !state.failed)
                ReportParseError(state, u"Block missing }", FATAL);
            return state.failed ? ScanResult::Failed : ScanResult::Read;
        }
        if (closed)
            return ScanResult::Read;
    }
}

const InputSetting& Fetch(const std::vector<InputSetting>& settings, const char16_t* name)
{
    // Every name asked for is in its table; the fallback only keeps a slip harmless.
    static const InputSetting kMissing{u"", InputSettingType::Integer, {}, {}};
    const InputSetting* row = GetSetting(settings, name);
    return row ? *row : kMissing;
}

bool FetchBool(const std::vector<InputSetting>& settings, const char16_t* name)
{
    // A boolean is read from the integer member, where anything but 0 is true.
    return Fetch(settings, name).value.integer != 0;
}

int32_t FetchInt(const std::vector<InputSetting>& settings, const char16_t* name, int32_t min, int32_t max)
{
    // Out-of-range values are pulled to the nearer limit without a report: a "count" of 1000
    // becomes 255 and an "automapfire" of 20 becomes 8.
    return std::clamp(Fetch(settings, name).value.integer, min, max);
}

float FetchFloat(const std::vector<InputSetting>& settings, const char16_t* name, float min, float max)
{
    // Infinities from very long digit strings end up at a limit here, so what is stored is finite.
    return std::clamp(Fetch(settings, name).value.real, min, max);
}

void StoreVjSettings(const std::vector<InputSetting>& s, PlayerInputMap& map)
{
    map.count = FetchInt(s, u"count", 0, kMaxVirtualJoysticks);
    map.autocenter0 = FetchBool(s, u"autocenter0");
    map.autocenter1 = FetchBool(s, u"autocenter1");
    map.sendthumb0 = FetchBool(s, u"sendthumb0");
    map.senddpad0 = FetchBool(s, u"senddpad0");
}

void StoreSwipeSettings(const std::vector<InputSetting>& s, PlayerInputMap& map)
{
    map.tapandhold = FetchBool(s, u"tapandhold");
    map.tapandswipe = FetchBool(s, u"tapandswipe");
    // Negative multipliers are kept, down to -64.
    map.mouseboost = FetchFloat(s, u"mouseboost", -kMaxScale, kMaxScale);
    map.onlyifpressed = FetchBool(s, u"onlyifpressed");
    map.mousetrackingspeed = FetchFloat(s, u"mousetrackingspeed", -kMaxTrackingSpeed, kMaxTrackingSpeed);
    map.touchscaling = FetchFloat(s, u"touchscaling", -kMaxScale, kMaxScale);
}

void StoreMapSettings(const std::vector<InputSetting>& s, PlayerInputMap& map)
{
    map.diagonals = FetchBool(s, u"diagonals");
    map.stickykeys = FetchBool(s, u"stickykeys");
    map.autowsadjoy = FetchBool(s, u"autowsadjoy");
    map.autocursorjoy = FetchBool(s, u"autocursorjoy");
    map.autowsadcursor = FetchBool(s, u"autowsadcursor");
    map.automapfire = FetchInt(s, u"automapfire", 0, kMaxFireButtons);
    map.autocoinstart = FetchBool(s, u"autocoinstart");
    map.autojoystick = FetchBool(s, u"autojoystick");
    map.autoanalogue = FetchBool(s, u"autoanalogue");
    map.flipanaloguex = FetchBool(s, u"flipanaloguex");
    map.flipanaloguey = FetchBool(s, u"flipanaloguey");
    map.forceanalogue = FetchBool(s, u"forceanalogue");
    map.analoguexscale = FetchFloat(s, u"analoguexscale", -kMaxScale, kMaxScale);
    map.analogueyscale = FetchFloat(s, u"analogueyscale", -kMaxScale, kMaxScale);
    map.separatedpad = FetchBool(s, u"separatedpad");
    map.separatetriggers = FetchBool(s, u"separatetriggers");
    map.initialstart = FetchBool(s, u"initialstart");
    // Dead zones have no negative range; a value below zero is stored as 0.
    map.analogueleftdeadzone = FetchFloat(s, u"analogueleftdeadzone", 0.0f, kMaxDeadZone);
    map.analoguerightdeadzone = FetchFloat(s, u"analoguerightdeadzone", 0.0f, kMaxDeadZone);
}

void StoreVkeymapSettings(const std::vector<InputSetting>& s, PlayerInputMap& map)
{
    map.shifttoggles = FetchBool(s, u"shifttoggles");
}

// Reads the block at the cursor. True when a block was read, or skipped by a
// version or player check (the next call tries every block kind again, so a
// skipped block of one kind does not hide a following block of another).
bool ParseInputBlock(InputParseState& state, PlayerInputMap& map)
{
    if (state.failed || state.atEnd)
        return false;
    struct BlockKind {
        const char16_t* name;
        std::span<const InputSetting> table;
        BlockTargets targets;
        void (*store)(const std::vector<InputSetting>&, PlayerInputMap&);
    };
    // Built anew on each call because the entries point into the map being filled. map and vkeymap
    // differ only in the lists they write, the test on sources and the lack of damping for keys.
    const BlockKind kinds[] = {
        {u"vj", kVjSettings, {nullptr, AnySource, u"", nullptr, nullptr, nullptr}, StoreVjSettings},
        {u"swipe", kSwipeSettings, {nullptr, AnySource, u"", nullptr, nullptr, nullptr}, StoreSwipeSettings},
        {u"map", kMapSettings,
         {&map.signalMap, AnySource, u"", &map.delays, &map.cycles, &map.damping}, StoreMapSettings},
        {u"vkeymap", kVkeymapSettings,
         {&map.keyboardMap, KeySourceOnly, u"keyboard only in this block", &map.keyboardDelays, &map.keyboardCycles,
          nullptr},
         StoreVkeymapSettings},
    };
    std::vector<InputSetting> settings;
    for (const auto& kind : kinds) {
        const ScanResult result = ScanSettings(state, kind.name, kind.table, kind.targets, settings);
        if (result == ScanResult::Skipped)
            return true;
        // NotHere moves on to the next kind. Failed does so too, but ScanSettings then returns
        // Failed at once for the remaining kinds.
        if (result != ScanResult::Read)
            continue;
        // Settings reach the map only when the whole block has been read, whereas its directives
        // have already written theirs. This must come before ApplyAutoSettings, which takes its
        // switches from the stored fields.
        kind.store(settings, map);
        // Runs after the block's own mappings and overwrites some of them: what a block maps to
        // the cursor keys survives only with autocursorjoy off. A keyboard map still without
        // entries is left empty instead of being filled with NONE.
        if (kind.targets.map == &map.signalMap)
            ApplyAutoSettings(map);
        else if (kind.targets.map == &map.keyboardMap && !map.keyboardMap.empty())
            FillKeyboardMapGaps(map.keyboardMap);
        return true;
    }
    // True at the end of the text costs just one more call, which returns false at once. Otherwise
    // no kind matched and the caller deals with the text left over.
    return state.atEnd;
}

}  // namespace

std::span<const InputSetting> GetVjSettingsTable()
{
    // The span refers to static constant data, so it stays valid for the life of the program; the
    // same holds for the next three.
    return kVjSettings;
}

std::span<const InputSetting> GetSwipeSettingsTable()
{
    return kSwipeSettings;
}

std::span<const InputSetting> GetMapSettingsTable()
{
    return kMapSettings;
}

std::span<const InputSetting> GetVkeymapSettingsTable()
{
    return kVkeymapSettings;
}

// Compares whole names, unlike MatchToken, ignoring ASCII case, and returns the first match or
// null. The pointer refers into the caller's own storage and is good only as long as that is.
const InputSetting* GetSetting(std::span<const InputSetting> settings, std::u16string_view name)
{
    for (const auto& row : settings) {
        const std::u16string_view rowName(row.name);
        // Also needed for the comparison below, which reads as many characters of name as rowName
        // has.
        if (rowName.size() != name.size())
            continue;
        if (!std::equal(rowName.begin(), rowName.end(), name.begin(),
                        [](char16_t a, char16_t b) { return Lower(a) == Lower(b); }))
            continue;
        if (CGLogIsLevelEnabled(CGLOG_INFO))
            CGLog(CGLOG_INFO, " GetSetting: Found token '%s' because '%s'", WideToUTF8(name).c_str(),
                  WideToUTF8(rowName).c_str());
        return &row;
    }
    return nullptr;
}

// player counts from 0. With recover set the result is always true and errorText is emptied, even
// after a fatal error; the map then holds what was read up to that point. Without it, false comes
// with the last error, and the map may be partly rewritten, since it is reset before the parse and
// directives write as they are read.
bool ParseInputMap(std::u16string_view text, PlayerInputMap& map, std::u16string& errorText, bool recover,
                   int player)
{
    // The text ends at its terminator, as it would in a C string.
    text = text.substr(0, text.find(u'\0'));
    if (CGLogIsLevelEnabled(CGLOG_IMPORTANT))
        CGLog(CGLOG_IMPORTANT, "Input parser: Version %d player %d parsing \"%s\"", INPUT_MAP_LANGUAGE_VERSION, player,
              WideToUTF8(text).c_str());

    InputParseState state;
    state.text = text;
    state.recover = recover;
    state.player = player;

    // Only the two signal maps are reset. The settings, delays, cycles and damping keep their
    // contents, and new delay and cycle indices continue from the sizes the lists already have.
    map.signalMap.clear();
    AddDefaultMappings(map.signalMap, SignalCode::ALL_MARKER);
    map.keyboardMap.clear();

    // Each true result means a block was consumed or the text has ended or failed, so the loop
    // always finishes. An empty text passes through with the default mappings and counts as a
    // success.
    while (ParseInputBlock(state, map)) {
    }
    // Moves over trailing blanks and comments and sets atEnd if nothing else follows, so that only
    // real leftover text is reported.
    SkipBlanks(state);
    if (!state.failed && !state.atEnd) {
        // In recovery mode leftover text is only logged. failed stays false, so the clean-up below
        // still runs on the blocks that were read.
        if (!recover)
            ReportParseError(state, u"Unrecognised text in input configuration string", FATAL);
        else
            CGLog(CGLOG_ERROR, "Input parser: Unrecognised text at position %d - parsing stopped early",
                  state.Position());
    }
    if (!state.failed) {
        if (CGLogIsLevelEnabled(CGLOG_INFO))
            CGLog(CGLOG_INFO, "Parsed input map '%s'", WideToUTF8(text).c_str());
        // Done once after the last block, because each map block's automatic settings may append
        // repeated codes or copy lists that contain them. A parse that failed is left as it
        // stands, also in recovery mode.
        NormaliseTargetLists(map.signalMap);
        NormaliseTargetLists(map.keyboardMap);
    }

    if (recover || !state.failed) {
        errorText.clear();
        return true;
    }
    errorText = state.errorText;
    return false;
}
