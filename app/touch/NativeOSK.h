#pragma once
// The client's own on-screen keyboard: a UK layout of 79 keys that slides up
// over the game view, is driven by a highlight (pad) or by touch, and turns
// each key into keyboard events for the streamed game. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/touch/OSKLayout.h"
#include "engine/base/Geometry.h"
#include "engine/base/Size.h"

namespace engine2d {
class Sprite;
}

// (key code, location, pressed, character).
using OSKKeyCallback = std::function<void(unsigned, unsigned, bool, wchar_t)>;

class NativeOSK {
public:
    enum State { kHidden = 0, kSlidingIn = 1, kShown = 2, kSlidingOut = 3 };
    static constexpr uint32_t kSlideMs = 500;

    // The clock gives milliseconds (the system clock when empty).
    explicit NativeOSK(std::function<uint32_t()> clock = {});
    ~NativeOSK();
    NativeOSK(const NativeOSK&) = delete;
    NativeOSK& operator=(const NativeOSK&) = delete;

    int GetKeyCount() const;
    int GetKeyCode(int index) const;
    engine2d::Sprite* GetRootNode() const { return m_root; }
    int GetState() const { return m_state; }
    float GetProgress() const { return m_progress; }

    void EnableKey(int index);
    void DisableKey(int index);
    bool IsKeyEnabled(int index) const;
    bool HasEnabledKey() const;
    void EnsureValidHighlightedKey();
    int GetHighlightedKey() const;
    int GetKeyAtPoint(const engine2d::Vec2& point) const;
    // 0 up, 1 down, 2 left, 3 right.
    void MoveHighlight(int direction);
    void PressKey(int index, bool shiftToggles);
    void PressKeyWithCode(int code, bool shiftToggles);
    void ReleaseKey(bool shiftToggles);
    void SetKeyCallback(OSKKeyCallback callback) { m_keyCallback = std::move(callback); }
    void ClearKeyCallback() { m_keyCallback = nullptr; }

    bool Show(std::function<void()> finished);
    bool Hide(std::function<void()> finished);
    // While sliding out, the callback that runs when the slide ends.
    void ReplaceFinished(std::function<void()> finished) { m_finished = std::move(finished); }
    // Straight back to hidden (the session's end): a held key is released,
    // the slide and its callback dropped, so the keyboard can open again.
    void ResetToHidden(bool shiftToggles);
    float Update(const engine2d::Size& visible);
    void Layout(const engine2d::Size& visible);
    void RefreshKeyImages();

    // What tests and the benches read.
    bool CapsLock() const { return m_capsLock; }
    bool ShiftLatch() const { return m_shiftLatch; }
    int PressedCode() const { return m_pressedCode; }
    int HighlightedColumn() const { return m_column; }
    int HighlightedRow() const { return m_row; }
    void SetHighlightedCell(int column, int row);
    engine2d::Sprite* KeySprite(int image, int index) const;

private:
    enum Image { kNormalIdle = 0, kNormalPressed = 1, kShiftedIdle = 2, kShiftedPressed = 3, kHighlight = 4 };
    uint32_t Now() const;
    void Emit(unsigned code, bool pressed, wchar_t character);
    int CellKey(int column, int row) const;
    bool CellEnabled(int column, int row) const;
    void ShowHighlight(bool visible);

    const OSKLayout& m_layout;
    std::function<uint32_t()> m_clock;
    std::vector<int> m_cellMap;
    engine2d::Sprite* m_root = nullptr;
    std::vector<engine2d::Sprite*> m_sprites[5];
    bool m_capsLock = false;
    bool m_shiftLatch = false;
    int m_pressedCode = -1;
    int m_pressedIndex = -1;
    int m_column = 0, m_row = 0;
    int m_state = kHidden;
    uint32_t m_slideStart = 0;
    float m_progress = 0.0f;
    OSKKeyCallback m_keyCallback;
    std::function<void()> m_finished;
};
