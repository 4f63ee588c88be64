/*
 * Shows five controller diagrams whose sprites light up and move with the controllers' state.
 * Create makes all sprites, lays them out and records where the sticks rest; one Update gathers
 * the readings and the other applies them to the sprites; Destroy takes the sprites off the root
 * and drops the references. m_created is set once every sprite exists, which lets Update and
 * Destroy use the pointers without null tests. Button, trigger and stick sprites are children of
 * the root, not of their backing, so they are positioned and removed one by one.
 */
#include "app/debug/ControllerDebugPanel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/NativeUI.h"
#include "app/NativeUIRoot.h"
#include "core/log/CGLog.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "input/PlatformController.h"

namespace {

// The order of kLayout is fixed by the code below: entries 0 to 13 are buttons with a bit, 14 and
// 15 the triggers, 16 and 17 the sticks. The sticks rest on the same spots as buttons 8 and 9.
struct Element {
    float x, y;
    uint32_t bit;  // 0 for the triggers and sticks
};

// Positions in a 300 x 200 diagram from its top-left corner.
constexpr Element kLayout[ControllerDebugPanel::kElements] = {
    {110, 94, 0x1},     {110, 127, 0x2},   {94, 110, 0x4},   {127, 110, 0x8},  {235, 83, 0x1000},
    {257, 60, 0x2000},  {213, 60, 0x4000}, {235, 38, 0x8000}, {67, 64, 0x40},  {191, 112, 0x80},
    {68, 6, 0x100},     {231, 6, 0x200},   {181, 61, 0x10},  {120, 61, 0x20},  {28, 11, 0},
    {276, 11, 0},       {67, 64, 0},       {191, 112, 0},
};

const char* const kTitles[ControllerDebugPanel::kPanels] = {"REMOTE", "GAMEPAD 1", "GAMEPAD 2", "GAMEPAD 3",
                                                            "GAMEPAD 4"};

void ShowStick(engine2d::Sprite* sprite, const engine2d::Vec2& base, int16_t x, int16_t y)
{
    // Dividing by 32768 keeps the whole int16 range within -1 to just under 1. For x = 16384 and y
    // = 0, lx is 0.5, so the opacity is 127 and the sprite sits 7.5 units right of its base; a
    // centred stick has opacity 0 and cannot be seen.
    const float lx = x / 32768.0f, ly = y / 32768.0f;
    const float reach = std::min(1.0f, std::max(std::fabs(lx), std::fabs(ly)));
    sprite->setOpacity(static_cast<uint8_t>(reach * 255.0f));
    sprite->setPosition(base.x + lx * 15.0f, base.y + ly * 15.0f);
}

}  // namespace

ControllerDebugPanel::~ControllerDebugPanel() { ReleaseAll(); }

// Drops the panel's references without detaching anything from the scene, which is Destroy's part.
// Pointers are nulled as they go, so the destructor can run this again after Destroy or a failed
// Create.
void ControllerDebugPanel::ReleaseAll()
{
    for (auto& backing : m_backing) {
        if (backing)
            backing->release();
        backing = nullptr;
    }
    for (auto& panel : m_elements)
        for (auto& element : panel) {
            if (element)
                element->release();
            element = nullptr;
        }
}

bool ControllerDebugPanel::Create(NativeUIRoot& root)
{
    if (m_created)
        return true;
    // Everything is made and retained first, so a failure leaves nothing in the scene.
    for (int p = 0; p < kPanels; ++p) {
        m_backing[p] = CreateNativeSprite("debugControllerBacking.png");
        if (m_backing[p])
            m_backing[p]->retain();
        for (int e = 0; e < kElements; ++e) {
            m_elements[p][e] = CreateNativeSprite("debugController.png");
            if (m_elements[p][e])
                m_elements[p][e]->retain();
        }
    }
    bool complete = true;
    for (int p = 0; p < kPanels; ++p) {
        complete = complete && m_backing[p];
        for (auto* element : m_elements[p])
            complete = complete && element;
    }
    if (!complete) {
        CGLog(3, "Controller debug panel not built: a sprite could not be made");
        ReleaseAll();
        return false;
    }
    for (int p = 0; p < kPanels; ++p) {
        // Panels fill a grid of 300 by 200 cells, two to a row: panel 3 is in column 1, row 1, and
        // is centred at (450, 500).
        const float cx = static_cast<float>((p % 2) * 300 + 150), cy = static_cast<float>((p / 2) * 200 + 300);
        engine2d::Sprite* backing = m_backing[p];
        backing->setPosition(cx, cy);
        // Lets the title, a child of the backing, dim together with it when Update lowers the
        // opacity for an absent controller.
        backing->setCascadeOpacityEnabled(true);
        root.AddChildLayer(backing, 10, "");
        // A title that cannot be made is simply left out; unlike a missing sprite, it does not
        // stop the panel.
        if (engine2d::Label* title = CreateNativeLabel(kTitles[p], 0, 48, "", engine2d::Size(),
                                                       engine2d::TextHAlignment::CENTER,
                                                       engine2d::TextVAlignment::CENTER)) {
            backing->addChild(title, 10);
            title->setPosition(backing->getContentSize().width * 0.5f, title->getContentSize().height);
        }
        for (int e = 0; e < kElements; ++e) {
            engine2d::Sprite* element = m_elements[p][e];
            // The layout measures y downwards from the diagram's top, the scene upwards, hence the
            // subtraction. In panel 0, centred at (150, 300), the entry (110, 94) lands at (110,
            // 306).
            element->setPosition(cx + kLayout[e].x - 150.0f, cy + 100.0f - kLayout[e].y);
            root.AddChildLayer(element, 100, "");
        }
        // Kept because ShowStick offsets from a fixed base; starting from the sprite's current
        // position would make the offsets add up from one update to the next.
        m_stickBase[p][0] = m_elements[p][16]->getPosition();
        m_stickBase[p][1] = m_elements[p][17]->getPosition();
    }
    m_created = true;
    return true;
}

void ControllerDebugPanel::Update(PlatformController& controllers)
{
    if (!m_created)
        return;
    std::array<Input, kPanels> inputs;
    for (int p = 0; p < kPanels; ++p) {
        // Panel 0, the remote, maps to index -1, and panels 1 to 4 to gamepad indices 0 to 3.
        const GamepadIndex id = static_cast<GamepadIndex>(p - 1);
        inputs[p].connected = controllers.GetControllerInputForms(id) != 0;
        inputs[p].state = controllers.GetControllerReading(id).state;
    }
    Update(inputs);
}

void ControllerDebugPanel::Update(const std::array<Input, kPanels>& inputs)
{
    if (!m_created)
        return;
    for (int p = 0; p < kPanels; ++p) {
        const Input& input = inputs[p];
        const uint32_t buttons = input.connected ? input.state.buttons : 0;
        m_backing[p]->setOpacity(input.connected ? 255 : 64);
        for (int e = 0; e < 14; ++e)
            m_elements[p][e]->setVisible((buttons & kLayout[e].bit) != 0);
        // A trigger at 30 or below is hidden; above that its value is also the opacity, so 31 is
        // barely visible and 255 is solid.
        m_elements[p][14]->setVisible(input.state.leftTrigger > 30);
        m_elements[p][14]->setOpacity(input.state.leftTrigger);
        m_elements[p][15]->setVisible(input.state.rightTrigger > 30);
        m_elements[p][15]->setOpacity(input.state.rightTrigger);
        ShowStick(m_elements[p][16], m_stickBase[p][0], input.state.leftX, input.state.leftY);
        ShowStick(m_elements[p][17], m_stickBase[p][1], input.state.rightX, input.state.rightY);
    }
}

void ControllerDebugPanel::Destroy(NativeUIRoot& root)
{
    if (!m_created)
        return;
    m_created = false;
    for (int p = 0; p < kPanels; ++p) {
        // A sprite that has already left its parent is skipped, so Destroy also works after the
        // sprites were detached elsewhere.
        if (m_backing[p]->getParent())
            root.RemoveChildLayer(m_backing[p], true);
        for (auto* element : m_elements[p])
            if (element->getParent())
                root.RemoveChildLayer(element, true);
    }
    // Comes last because the panel's references keep the sprites alive through the parent tests
    // and removals above.
    ReleaseAll();
}
