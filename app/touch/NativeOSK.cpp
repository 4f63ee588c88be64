/*
 * Builds five stacked sprites for each key of the layout table, tracks the highlighted and the
 * held key, and reports presses and releases through one callback. Show and Hide only start a
 * slide; Update must be called repeatedly to finish it, and PressKey and MoveHighlight do nothing
 * until the state is kShown. PressKey, ReleaseKey and RefreshKeyImages share the caps lock flag,
 * the shift latch and the held code. Whether a key is enabled is kept in its sprites' colour and
 * nowhere else.
 */
#include "app/touch/NativeOSK.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/NativeUI.h"
#include "core/log/CGLog.h"
#include "core/os/osa_time.h"
#include "engine/2d/Sprite.h"
#include "engine/image/Texture2D.h"
#include "engine/scene/NodeBounds.h"

namespace {

// Anything outside 1 to 5 gives black. EnableKey tints with this result and IsKeyEnabled takes
// black for disabled, so a key with such an index can't be enabled.
engine2d::Color3B ColourOf(int index)
{
    switch (index) {
    case 1: return engine2d::Color3B(255, 255, 255);
    case 2: return engine2d::Color3B(0, 0, 255);
    case 3: return engine2d::Color3B(255, 0, 0);
    case 4: return engine2d::Color3B(0, 255, 0);
    case 5: return engine2d::Color3B(255, 255, 0);
    default: return engine2d::Color3B(0, 0, 0);
    }
}

// The character a key types, by code and shift.
wchar_t CharacterFor(int code, bool shifted)
{
    if (code == 32 || code == 44 || code == 46 || code == 96)
        return static_cast<wchar_t>(code);
    // Letter codes are the capitals: 65 types A when shifted, and 65 + 32 = 97, a, when not.
    if (code >= 65 && code <= 90)
        return static_cast<wchar_t>(shifted ? code : code + 32);
    struct Pair {
        int code;
        wchar_t plain, shifted;
    };
    static const Pair kPairs[] = {
        {39, L'\'', L'@'}, {45, L'-', L'_'}, {47, L'/', L'?'}, {48, L'0', L')'}, {49, L'1', L'!'},
        {50, L'2', L'"'},  {51, L'3', L'\u00A3'}, {52, L'4', L'$'}, {53, L'5', L'%'}, {54, L'6', L'^'},
        {55, L'7', L'&'},  {56, L'8', L'*'}, {57, L'9', L'('}, {59, L';', L':'}, {61, L'=', L'+'},
        {91, L'[', L'{'},  {92, L'\\', L'|'}, {93, L']', L'}'},
    };
    for (const Pair& p : kPairs)
        if (p.code == code)
            return shifted ? p.shifted : p.plain;
    // 0 means no character: Enter, Tab, the arrows and the function keys are reported by code
    // alone.
    return 0;
}

constexpr int kCellCount = OSKLayout::kRows * OSKLayout::kColumns;

}  // namespace

NativeOSK::NativeOSK(std::function<uint32_t()> clock) : m_layout(GetOSKLayout()), m_clock(std::move(clock))
{
    m_cellMap.assign(kCellCount, -1);
    for (int row = 0; row < OSKLayout::kRows; ++row) {
        for (int column = 0; column < OSKLayout::kColumns; ++column) {
            const int code = m_layout.keys[static_cast<size_t>(m_layout.grid[row][column])].code;
            // The first key with the cell's code wins. Two keys share code 0, but the grid holds
            // neither, so the match is unambiguous.
            for (size_t k = 0; k < m_layout.keys.size(); ++k) {
                if (m_layout.keys[k].code == code) {
                    m_cellMap[static_cast<size_t>(row * OSKLayout::kColumns + column)] = static_cast<int>(k);
                    break;
                }
            }
        }
    }
    m_root = CreateNativeSprite(m_layout.baseImage);
    float height = 0;
    if (m_root) {
        m_root->setAnchorPoint(engine2d::Vec2(0.5f, 0.5f));
        m_root->setColor(engine2d::Color3B(255, 255, 255));
        m_root->retain();
        if (m_root->getTexture())
            height = static_cast<float>(m_root->getTexture()->getPixelsHigh());
    }
    for (const OSKKey& key : m_layout.keys) {
        const std::string* files[5] = {&key.normalIdle, &key.normalPressed, &key.shiftedIdle, &key.shiftedPressed,
                                       &key.highlight};
        for (int image = 0; image < 5; ++image) {
            engine2d::Sprite* sprite = CreateNativeSprite(*files[image]);
            if (sprite) {
                sprite->setAnchorPoint(engine2d::Vec2(0.5f, 0.5f));
                // Layout y runs down from the top and the engine's y runs up, so the texture
                // height flips it: in a base image 571 pixels high, ESC at y 50 lands at 521.
                sprite->setPosition(key.x, height - key.y);
                sprite->setOpacity(255);
                sprite->setVisible(image == kNormalIdle);
                sprite->retain();
                if (m_root)
                    m_root->addChild(sprite, 10, "key_" + key.name + "_button");
            }
            // A sprite that couldn't be created is stored as null, to keep each list in step with
            // m_layout.keys; users of the lists must test for it.
            m_sprites[image].push_back(sprite);
        }
    }
}

NativeOSK::~NativeOSK()
{
    for (auto& list : m_sprites) {
        for (engine2d::Sprite* sprite : list) {
            if (!sprite)
                continue;
            if (m_root)
                m_root->removeChild(sprite, true);
            sprite->release();
        }
        list.clear();
    }
    if (m_root)
        m_root->release();
}

// Cut to 32 bits. The slides subtract two such values unsigned, so a wrap is harmless: start
// 4294967290 and now 10 still give 16 ms.
uint32_t NativeOSK::Now() const { return m_clock ? m_clock() : static_cast<uint32_t>(osa_get_time_ms()); }

int NativeOSK::GetKeyCount() const { return static_cast<int>(m_layout.keys.size()); }

int NativeOSK::GetKeyCode(int index) const
{
    if (index < 0 || index >= GetKeyCount())
        return 0;
    return m_layout.keys[static_cast<size_t>(index)].code;
}

// Gives null for a bad index as well as for a missing sprite, so callers can pass the -1 of
// CellKey or GetHighlightedKey unchecked.
engine2d::Sprite* NativeOSK::KeySprite(int image, int index) const
{
    if (image < 0 || image > 4 || index < 0 || index >= GetKeyCount())
        return nullptr;
    return m_sprites[image][static_cast<size_t>(index)];
}

void NativeOSK::EnableKey(int index)
{
    if (index < 0 || index >= GetKeyCount())
        return;
    const engine2d::Color3B colour = ColourOf(m_layout.keys[static_cast<size_t>(index)].colourIndex);
    for (auto& list : m_sprites)
        if (list[static_cast<size_t>(index)])
            list[static_cast<size_t>(index)]->setColor(colour);
}

void NativeOSK::DisableKey(int index)
{
    if (index < 0 || index >= GetKeyCount())
        return;
    for (auto& list : m_sprites)
        if (list[static_cast<size_t>(index)])
            list[static_cast<size_t>(index)]->setColor(engine2d::Color3B(0, 0, 0));
}

// Reads the colour of the plain idle sprite, which stands for all five faces. A bad index or a
// missing sprite counts as disabled.
bool NativeOSK::IsKeyEnabled(int index) const
{
    engine2d::Sprite* sprite = KeySprite(kNormalIdle, index);
    if (!sprite)
        return false;
    const engine2d::Color3B c = sprite->getColor();
    return c.r != 0 || c.g != 0 || c.b != 0;
}

bool NativeOSK::HasEnabledKey() const
{
    for (int row = 0; row < OSKLayout::kRows; ++row)
        for (int column = 0; column < OSKLayout::kColumns; ++column)
            if (CellEnabled(column, row))
                return true;
    return false;
}

int NativeOSK::CellKey(int column, int row) const
{
    if (column < 0 || column >= OSKLayout::kColumns || row < 0 || row >= OSKLayout::kRows)
        return -1;
    return m_cellMap[static_cast<size_t>(row * OSKLayout::kColumns + column)];
}

bool NativeOSK::CellEnabled(int column, int row) const { return IsKeyEnabled(CellKey(column, row)); }

// Acts on the current cell, so the old outline must be hidden before m_column and m_row change and
// the new one shown after.
void NativeOSK::ShowHighlight(bool visible)
{
    if (engine2d::Sprite* sprite = KeySprite(kHighlight, GetHighlightedKey()))
        sprite->setVisible(visible);
}

void NativeOSK::SetHighlightedCell(int column, int row)
{
    if (CellKey(column, row) < 0)
        return;
    ShowHighlight(false);
    m_column = column;
    m_row = row;
    ShowHighlight(true);
}

// Takes the first enabled cell, row by row from the top left, whatever was highlighted before.
// With none enabled the highlight stays where it is.
void NativeOSK::EnsureValidHighlightedKey()
{
    for (int row = 0; row < OSKLayout::kRows; ++row) {
        for (int column = 0; column < OSKLayout::kColumns; ++column) {
            if (CellEnabled(column, row)) {
                ShowHighlight(false);
                m_column = column;
                m_row = row;
                ShowHighlight(true);
                return;
            }
        }
    }
    CGLog(CGLOG_ERROR, "EnsureValidHighlightedKey: Went through all keys, and none were valid. Don't put the "
                         "keyboard in if there are no keys!");
}

int NativeOSK::GetHighlightedKey() const { return CellKey(m_column, m_row); }

// The lowest index wins where boxes overlap. Disabled keys are returned too; PressKey is what
// turns them down.
int NativeOSK::GetKeyAtPoint(const engine2d::Vec2& point) const
{
    for (int i = 0; i < GetKeyCount(); ++i) {
        engine2d::Sprite* sprite = KeySprite(kNormalIdle, i);
        if (sprite && engine2d::EngineUtils::boundingBoxWithChildren(sprite).containsPoint(point))
            return i;
    }
    return -1;
}

void NativeOSK::MoveHighlight(int direction)
{
    if (m_state != kShown)
        return;
    const int key = GetHighlightedKey();
    const int code = GetKeyCode(key);
    // The left and right arrows (148, 149) fill rows 5 and 6, with up between them in row 5 and
    // down in row 6. Starting from row 6 makes a move towards the middle meet down first,
    // whichever row the highlight was in.
    if (code == 148 || code == 149)
        m_row = 6;
    int dRow = 0, dColumn = 0, mainLimit = 0, sideLimit = 0;
    switch (direction) {
    case 0: dRow = -1; mainLimit = OSKLayout::kRows; sideLimit = OSKLayout::kColumns; break;
    case 1: dRow = 1; mainLimit = OSKLayout::kRows; sideLimit = OSKLayout::kColumns; break;
    case 2: dColumn = -1; mainLimit = OSKLayout::kColumns; sideLimit = OSKLayout::kRows; break;
    case 3: dColumn = 1; mainLimit = OSKLayout::kColumns; sideLimit = OSKLayout::kRows; break;
    default: return;
    }
    int n = 1;
    // Wide keys repeat in neighbouring cells, so n counts the steps to the first different key:
    // from space at column 2, a move right stops at n = 6, column 8.
    for (;; ++n) {
        const int k = CellKey(m_column + dColumn * n, m_row + dRow * n);
        if (k < 0)
            return;   // off the grid: no wrap-around
        if (GetKeyCode(k) != code)
            break;
    }
    if (n >= mainLimit)
        return;
    // The side that is tried first for each direction: up right, down left,
    // left down, right up.
    const int firstSide = (direction == 0 || direction == 2) ? 1 : -1;
    // The search widens with distance: i cells further on, it may step up to i cells aside. Going
    // up from D with E disabled, it tries 3 next, then 4, then 2. If no enabled key turns up, the
    // highlight stays.
    for (int i = 0; n + i < mainLimit; ++i) {
        const int m = n + i;
        for (int j = 0; j <= std::min(i, sideLimit); ++j) {
            for (int side = 0; side < (j == 0 ? 1 : 2); ++side) {
                const int offset = j * (side == 0 ? firstSide : -firstSide);
                int column = m_column + dColumn * m + (dRow != 0 ? offset : 0);
                int row = m_row + dRow * m + (dColumn != 0 ? offset : 0);
                // Positions past an edge fold back on to it, so near a border the search goes on
                // sideways along the last row or column.
                column = std::clamp(column, 0, OSKLayout::kColumns - 1);
                row = std::clamp(row, 0, OSKLayout::kRows - 1);
                const int candidate = CellKey(column, row);
                if (GetKeyCode(candidate) != code && IsKeyEnabled(candidate)) {
                    if (engine2d::Sprite* s = KeySprite(kHighlight, key))
                        s->setVisible(false);
                    m_column = column;
                    m_row = row;
                    if (engine2d::Sprite* s = KeySprite(kHighlight, candidate))
                        s->setVisible(true);
                    return;
                }
            }
        }
    }
}

// Without a callback the event is dropped, but PressKey and ReleaseKey still update their state as
// if it had been sent.
void NativeOSK::Emit(unsigned code, bool pressed, wchar_t character)
{
    if (!m_keyCallback) {
        CGLog(CGLOG_WARNING, "Native OSK generated a key event, but no callback was set");
        return;
    }
    // A copy: the callback may replace itself.
    OSKKeyCallback callback = m_keyCallback;
    callback(code, 0, pressed, character);
}

// Caps lock flips its flag, and a shift key flips the latch when shiftToggles is set; neither
// sends an event or changes m_pressedCode. Other keys send a press and become the held key.
void NativeOSK::PressKey(int index, bool shiftToggles)
{
    if (m_state != kShown || !IsKeyEnabled(index))
        return;
    const OSKKey& key = m_layout.keys[static_cast<size_t>(index)];
    const int code = key.code;
    // A second finger (or A then X) while a key is held: the held key goes
    // up first, or its release would never reach the game.
    if (m_pressedCode != -1 && code != 141 && !((code == 142 || code == 143) && shiftToggles))
        ReleaseKey(shiftToggles);
    // Read after the release above, which can clear the latch: with shift latched and A held,
    // pressing B with shiftToggles set lets A go, ends the latch and types a plain b.
    const bool caps = m_capsLock;
    const bool latch = m_shiftLatch;
    if (code == 141) {
        m_capsLock = !caps;
        // Caps lock and the latch are never on together: the latch is cleared here, and shift is
        // ignored below while caps lock is on.
        if (latch)
            m_shiftLatch = false;
        RefreshKeyImages();
        return;
    }
    if ((code == 142 || code == 143) && shiftToggles) {
        if (caps)
            return;
        m_shiftLatch = !latch;
        RefreshKeyImages();
        return;
    }
    // With caps lock on, the A key types A and - types _, but 1 stays 1 because digits are exempt.
    // The latch has no exemptions.
    const bool shifted = latch || (caps && !key.capsExempt);
    // Shift has to go down before the key it modifies. With the latch on, A sends 142 down and 65
    // down; ReleaseKey(true) then sends 65 up and 142 up.
    if (shifted)
        Emit(142, true, 0);
    Emit(static_cast<unsigned>(code), true, CharacterFor(code, shifted));
    m_pressedCode = code;
    m_pressedIndex = index;
    if (engine2d::Sprite* s = KeySprite(kNormalIdle, index))
        s->setVisible(false);
    if (engine2d::Sprite* s = KeySprite(shifted ? kShiftedPressed : kNormalPressed, index))
        s->setVisible(true);
}

// The first match is pressed, and an unknown code does nothing.
void NativeOSK::PressKeyWithCode(int code, bool shiftToggles)
{
    for (int i = 0; i < GetKeyCount(); ++i) {
        if (GetKeyCode(i) == code) {
            PressKey(i, shiftToggles);
            return;
        }
    }
}

void NativeOSK::ReleaseKey(bool shiftToggles)
{
    const bool caps = m_capsLock;
    const bool latch = m_shiftLatch;
    const int pressed = m_pressedCode;
    if (pressed == -1 || pressed == 141)
        return;
    if (shiftToggles && (pressed == 142 || pressed == 143) && latch)
        return;
    // Cleared before Emit, so a callback that calls ReleaseKey again finds nothing held and sends
    // no second release. RefreshKeyImages also needs it cleared to draw the key idle.
    m_pressedCode = -1;
    Emit(static_cast<unsigned>(pressed), false, 0);
    if (m_pressedIndex != -1) {
        if (engine2d::Sprite* s = KeySprite(kNormalIdle, m_pressedIndex))
            s->setVisible(true);
        if (engine2d::Sprite* s = KeySprite(kNormalPressed, m_pressedIndex))
            s->setVisible(false);
        if (engine2d::Sprite* s = KeySprite(kShiftedPressed, m_pressedIndex))
            s->setVisible(false);
        m_pressedIndex = -1;
    }
    // A latch lasts for one key and ends here, while caps lock stays on.
    if ((shiftToggles && latch) || caps) {
        m_shiftLatch = false;
        Emit(142, false, 0);
        RefreshKeyImages();
    }
}

void NativeOSK::RefreshKeyImages()
{
    for (int i = 0; i < GetKeyCount(); ++i) {
        if (!IsKeyEnabled(i))
            continue;
        const OSKKey& key = m_layout.keys[static_cast<size_t>(i)];
        auto set = [&](int image, bool visible) {
            if (engine2d::Sprite* s = KeySprite(image, i))
                s->setVisible(visible);
        };
        if (key.code == 141 || key.code == 142 || key.code == 143) {
            // The pressed face shows that the mode is on. There is one latch for both shift keys,
            // so they light up together.
            const bool on = key.code == 141 ? m_capsLock : m_shiftLatch;
            set(kNormalPressed, on);
            set(kNormalIdle, !on);
            continue;
        }
        const bool isPressed = key.code == m_pressedCode;
        // Gives the same answer as shifted in PressKey, so the face shown matches the character
        // typed.
        const bool shiftedView = (m_capsLock || m_shiftLatch) && !(m_capsLock && key.capsExempt);
        if (shiftedView) {
            set(kNormalIdle, false);
            set(kNormalPressed, false);
            set(kShiftedIdle, !isPressed);
            set(kShiftedPressed, isPressed);
        } else {
            set(kNormalIdle, !isPressed);
            set(kNormalPressed, isPressed);
            set(kShiftedIdle, false);
            set(kShiftedPressed, false);
        }
    }
}

// Returns false, without keeping finished, when the keyboard is shown or already on its way in.
// Called during a slide out, it replaces the pending callback, which then doesn't run.
bool NativeOSK::Show(std::function<void()> finished)
{
    if (m_state == kSlidingIn || m_state == kShown)
        return false;
    m_finished = std::move(finished);
    m_state = kSlidingIn;
    m_slideStart = Now();
    return true;
}

bool NativeOSK::Hide(std::function<void()> finished)
{
    if (m_state == kHidden || m_state == kSlidingOut)
        return false;
    ShowHighlight(false);
    m_finished = std::move(finished);
    m_state = kSlidingOut;
    m_slideStart = Now();
    return true;
}

// The release goes out through the key callback, so that must still be set when this is called.
void NativeOSK::ResetToHidden(bool shiftToggles)
{
    ReleaseKey(shiftToggles);
    ShowHighlight(false);
    m_finished = nullptr;
    m_state = kHidden;
    m_progress = 0.0f;
}

float NativeOSK::Update(const engine2d::Size& visible)
{
    if (m_state == kSlidingIn) {
        float t = static_cast<float>(Now() - m_slideStart) / static_cast<float>(kSlideMs);
        if (t >= 1.0f) {
            m_progress = 1.0f;
            m_state = kShown;
            t = 1.0f;
            // The state is settled and the callback moved out before it runs, so it can call Hide
            // with a new callback that isn't overwritten. It must not destroy the keyboard, whose
            // members are used after it returns.
            std::function<void()> finished = std::move(m_finished);
            m_finished = nullptr;
            if (finished)
                finished();
        }
        const float rest = 1.0f - t;
        // Fast at first, then easing to a stop: after 250 of the 500 ms, t is 0.5 and the progress
        // is 1 - 0.0625 = 0.9375.
        m_progress = 1.0f - rest * rest * rest * rest;
        Layout(visible);
    } else if (m_state == kSlidingOut) {
        float c = 1.0f - static_cast<float>(Now() - m_slideStart) / static_cast<float>(kSlideMs);
        if (c <= 0.0f) {
            m_progress = 0.0f;
            m_state = kHidden;
            c = 0.0f;
            std::function<void()> finished = std::move(m_finished);
            m_finished = nullptr;
            if (finished)
                finished();
        }
        m_progress = c * c * c * c;
        Layout(visible);
    }
    return m_progress;
}

void NativeOSK::Layout(const engine2d::Size& visible)
{
    if (!m_root)
        return;
    const float w = visible.width, h = visible.height;
    // The base image is stretched to 85% of the view's width and half its height, without keeping
    // its proportions.
    m_root->setScaleX(w / m_layout.baseWidth * 0.85f);
    m_root->setScaleY(h / (m_layout.baseHeight * 2.0f));
    // The centre moves from -h/4 to h/4. At a height of 1080 the keyboard is 540 high and goes
    // from -270, just below the view, to 270, resting on the bottom edge.
    m_root->setPosition(w * 0.5f, m_progress * h * 0.5f - h * 0.25f);
}
