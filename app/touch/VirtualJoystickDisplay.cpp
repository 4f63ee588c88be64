/*
 * Draws up to two virtual sticks, each a nub and a ring, from the session's tracker, and feeds
 * pointers into it. HandleTouch writes positions to the tracker and Draw reads them back as a
 * snapshot, so the sprites hold no touch state of their own. SetLayout supplies the frame size
 * that HandleTouch clamps to and the scale that Draw uses, so it has to run before either is
 * useful. The tracker belongs to the session and is reached under the scene's m_nativeLock.
 */
#include "app/touch/VirtualJoystickDisplay.h"

#include <algorithm>
#include <cmath>

#include "app/NativeUI.h"
#include "app/QuorvellaScene.h"
#include "core/log/CGLog.h"
#include "engine/2d/Sprite.h"
#include "engine/scene/ActionInterval.h"
#include "engine/scene/Director.h"
#include "input/VirtualJoystickTracker.h"

using QuorvellaConnection::VirtualJoystickTracker;

namespace {

// A pointer coordinate into 0..limit: a drag off the window gives negative
// or oversized values (and NaN from a broken event).
int ClampInto(float value, int limit)
{
    // std::clamp would let NaN through, and converting NaN to an int is undefined.
    if (std::isnan(value))
        return 0;
    // std::clamp needs its upper bound at or above the lower, hence the max for a negative limit.
    // With a limit of 1280, -35 becomes 0 and 1300.5 becomes 1280.
    const float clamped = std::clamp(value, 0.0f, static_cast<float>(std::max(limit, 0)));
    return static_cast<int>(clamped);
}

}  // namespace

// Takes no lock: the caller must hold m_nativeLock for as long as it uses the pointer.
VirtualJoystickTracker* VirtualJoystickDisplay::TrackerOf(QuorvellaScene* scene)
{
    return scene && scene->m_nativeAC ? scene->m_nativeAC->GetVirtualJoystickTracker() : nullptr;
}

VirtualJoystickDisplay::VirtualJoystickDisplay(QuorvellaScene* scene) : m_scene(scene)
{
    m_root = engine2d::Node::createWithName("VirtualJoystickRoot");
    if (m_root) {
        m_root->retain();
        // Lets a fade of the root reach the nubs and rings under it.
        m_root->setCascadeOpacityEnabled(true);
        if (m_scene)
            m_scene->AddChildLayer(m_root, 3, "");
    }
    for (int i = 0; i < 2; ++i) {
        m_nubs[i] = CreateNativeSprite("onscreen_touch_buttons/joystick-inner-nub.png");
        m_rings[i] = CreateNativeSprite("onscreen_touch_buttons/joystick-outer-ring.png");
        for (engine2d::Sprite* sprite : {m_nubs[i], m_rings[i]}) {
            if (!sprite)
                continue;
            if (m_root)
                m_root->addChild(sprite, 3);
            // Stays invisible until Draw finds a record for its stick.
            sprite->setVisible(false);
            sprite->retain();
        }
    }
}

// Gives back the references retained in the constructor. These keep the sprites alive while the
// root is removed and released, so the pointers below are still valid.
VirtualJoystickDisplay::~VirtualJoystickDisplay()
{
    if (m_root) {
        if (m_scene)
            m_scene->RemoveChildLayer(m_root, true);
        m_root->release();
    }
    for (int i = 0; i < 2; ++i) {
        if (m_nubs[i])
            m_nubs[i]->release();
        if (m_rings[i])
            m_rings[i]->release();
    }
}

void VirtualJoystickDisplay::Draw()
{
    if (!m_root || !m_scene)
        return;
    CReadLock lock(m_scene->m_nativeLock);
    VirtualJoystickTracker* tracker = TrackerOf(m_scene);
    if (!tracker)
        return;
    // Floating sticks start each frame hidden and are shown again only for a record, so a stick
    // disappears once its pointer is deleted. Fixed sticks skip this and stay where they were last
    // drawn.
    if (!tracker->IsFixedPositions()) {
        m_root->setVisible(false);
        for (int i = 0; i < 2; ++i) {
            if (m_nubs[i])
                m_nubs[i]->setVisible(false);
            if (m_rings[i])
                m_rings[i]->setVisible(false);
        }
    }
    engine2d::Director* director = engine2d::Director::getInstance();
    const engine2d::Size visible = director ? director->getVisibleSize() : engine2d::Size();
    // One pass over the records: the count and the records belong together.
    for (const auto& record : tracker->Snapshot()) {
        const int stick = record.reportedStick;
        if (stick != 0 && stick != 1) {
            CGLog(CGLOG_ERROR, "Draw Stick: Joystick index out of range!");
            continue;
        }
        engine2d::Sprite* nub = m_nubs[stick];
        engine2d::Sprite* ring = m_rings[stick];
        if (!nub || !ring) {
            CGLog(CGLOG_ERROR, "Draw Stick: Virtual Joystick sprite/s missing!");
            continue;
        }
        // The tracker counts y from the top and the engine from the bottom: in a view 720 high, a
        // record at 100 is drawn at 620.
        nub->setPosition(static_cast<float>(record.position[0]), visible.height - static_cast<float>(record.position[1]));
        ring->setPosition(static_cast<float>(record.origin[0]), visible.height - static_cast<float>(record.origin[1]));
        nub->setVisible(true);
        ring->setVisible(true);
        nub->setScale(m_scale);
        ring->setScale(m_scale);
        // While hidden, the root's visibility and opacity are left alone, so the fade-out started
        // by Hide is not overwritten.
        if (!m_hidden) {
            m_root->setVisible(true);
            m_root->setOpacity(m_opacity);
        }
    }
}

void VirtualJoystickDisplay::HandleTouch(int id, const engine2d::Vec2& p, int phase)
{
    if (!m_scene)
        return;
    CReadLock lock(m_scene->m_nativeLock);
    VirtualJoystickTracker* tracker = TrackerOf(m_scene);
    if (!tracker)
        return;
    const int x = ClampInto(p.x, m_frameWidth);
    // Flips y to the tracker's direction before clamping. With a frame 720 high, a pointer at 700
    // gives 20, and one at -15 gives 735, which is cut to 720.
    const int y = ClampInto(static_cast<float>(m_frameHeight) - p.y, m_frameHeight);
    switch (phase) {
    case 1: tracker->addVJPosition(id, x, y); break;
    case 0: tracker->updateVJPosition(id, x, y); break;
    case -1: tracker->deleteVJPosition(id); break;
    default: CGLog(CGLOG_CRITICAL, "Unknown touch type."); break;
    }
}

// The lock is held only for this question, so Hide and Show touch the nodes after it has been
// released.
bool VirtualJoystickDisplay::IsFixed()
{
    if (!m_scene)
        return false;
    CReadLock lock(m_scene->m_nativeLock);
    VirtualJoystickTracker* tracker = TrackerOf(m_scene);
    return tracker && tracker->IsFixedPositions();
}

// Fixed sticks fade over two seconds and floating ones vanish at once. m_hidden is set straight
// away in both cases, so Draw stops showing the root from the next frame and a repeated call does
// not restart the fade.
void VirtualJoystickDisplay::Hide()
{
    if (m_hidden || !m_root)
        return;
    if (IsFixed()) {
        m_root->stopAllActions();
        m_root->runAction(engine2d::FadeOut::create(2.0f));
    } else {
        m_root->setVisible(false);
    }
    m_hidden = true;
}

void VirtualJoystickDisplay::Show()
{
    if (!m_hidden || !m_root)
        return;
    if (IsFixed()) {
        // Stops a fade-out that is still running, which would otherwise work on the same opacity
        // as the fade-in.
        m_root->stopAllActions();
        m_root->runAction(engine2d::FadeIn::create(0.5f));
    } else {
        m_root->setVisible(true);
    }
    m_hidden = false;
}

// The setting is stored in the tracker alone; Draw and IsFixed read it back from there.
void VirtualJoystickDisplay::SetFixed(bool fixed)
{
    if (!m_scene)
        return;
    CReadLock lock(m_scene->m_nativeLock);
    if (VirtualJoystickTracker* tracker = TrackerOf(m_scene))
        tracker->SetFixedPositions(fixed);
}

void VirtualJoystickDisplay::SetLayout(const engine2d::Size& frame, int sizeHint)
{
    if (!m_scene)
        return;
    CReadLock lock(m_scene->m_nativeLock);
    VirtualJoystickTracker* tracker = TrackerOf(m_scene);
    // Returns before storing anything, so the size and scale kept here match what a tracker has
    // been given.
    if (!tracker)
        return;
    m_frameWidth = static_cast<int>(frame.width);
    m_frameHeight = static_cast<int>(frame.height);
    // The division is on whole numbers: a hint of 120 gives 30. The same scale goes to the sprites
    // and the tracker, so the drawn sticks and the touch area change size together.
    m_scale = ComputeNativeUIScale(GetNativeUIVisibleSize(), 150.0f, static_cast<float>(sizeHint / 4), 11.0f);
    tracker->SetScreenLayout(m_frameWidth, m_frameHeight, m_scale);
}

void VirtualJoystickDisplay::SetRadiusFactor(float factor)
{
    if (!m_scene)
        return;
    CReadLock lock(m_scene->m_nativeLock);
    if (VirtualJoystickTracker* tracker = TrackerOf(m_scene))
        tracker->SetRadiusFactor(factor);
}
