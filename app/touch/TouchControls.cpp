/*
 * Runs the touch buttons, on-screen keyboard and virtual sticks of a game view. Build makes the
 * buttons, Update drives the keyboard and sticks, TakePointer shares pointers out among the three,
 * and ClearGameView undoes it all. The typing mode lives in the scene's m_typingMode:
 * EnableTypingMode sets it, and HideVirtualKeyboard starts a slide-out whose end callback runs
 * EndTypingMode and clears it. The session, m_nativeAC, may be null and is read under
 * m_nativeLock, which TakePointer expects its caller to hold. The free functions at the end bring
 * button events and front-end commands into the same calls.
 */
#include "app/touch/TouchControls.h"

#include <array>
#include <map>

#include "app/CommandDispatcher.h"
#include "app/NativeUI.h"
#include "app/QuorvellaScene.h"
#include "app/SceneInput.h"
#include "app/SceneOverlays.h"
#include "core/log/CGLog.h"
#include "core/text/PageValue.h"
#include "core/text/StringUtils.h"
#include "core/os/osa_time.h"
#include "engine/2d/Sprite.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "input/CACInputTarget.h"

namespace {

// The reference height of the native UI: the menu buttons' unit and the sticks' size hint.
constexpr int kUnit = 120;
// The stick display's root joins the same scene with 3, so the keyboard's order is far higher.
constexpr int kKeyboardZOrder = 201;
// Goes with the merged left stick to AnalogueToDirectionBits, which lets the stick move the
// highlight as the d-pad does.
constexpr int kDeadZone = 12000;
// The pad bits the keyboard reads.
constexpr uint32_t kUp = 0x1, kDown = 0x2, kLeft = 0x4, kRight = 0x8, kBack = 0x20, kA = 0x1000, kB = 0x2000,
                   kX = 0x4000;

}  // namespace

// Falls back to true without a scene or session. It takes the lock itself, so code that already
// holds m_nativeLock asks the session directly instead of calling this.
bool TouchControls::ShiftToggles(QuorvellaScene* scene)
{
    if (!scene)
        return true;
    CReadLock lock(scene->m_nativeLock);
    return scene->m_nativeAC ? scene->m_nativeAC->IsShiftToggleEnabled() : true;
}

// Kept as a member because the keyboard is made later, in SceneMade or Build, and again after
// SceneGone has dropped it.
TouchControls::TouchControls(std::function<uint32_t()> clock) : m_clock(std::move(clock)) {}

TouchControls::~TouchControls() = default;

// The installed overlays are either these controls themselves or a SceneOverlays that holds them
// as its touch group. Casting pointers turns any other kind into null, so callers must test the
// result.
TouchControls* TouchControls::Active()
{
    GameViewOverlays& overlays = GetGameViewOverlays();
    if (auto* controls = dynamic_cast<TouchControls*>(&overlays))
        return controls;
    if (auto* client = dynamic_cast<SceneOverlays*>(&overlays))
        return dynamic_cast<TouchControls*>(&client->Touch());
    return nullptr;
}

void TouchControls::Build(const BuildContext& context)
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    // Made with the scene; here only when these controls were installed after it.
    if (!m_osk)
        m_osk = std::make_unique<NativeOSK>(m_clock);
    // Destroys the old manager before the new one is created. Assigning alone would run Create
    // first, with both sets of buttons alive for a moment.
    m_manager.reset();
    m_manager = TouchButtonManager::Create(context.gameProfile, context.root, &OnFireTouchButton,
                                           context.challengeStyle);
    const InterfaceOptions options = scene ? scene->Config().Interface() : InterfaceOptions();
    m_manager->SetOpacity(options.hudOpacity);
    int topOffset = 0;
    bool hudOnTop = false;
    if (context.challengeStyle == 0) {
        // The lambda outlives this call, so it captures its own copy of the callback and not a
        // reference into context.
        std::function<void(int)> start = context.startButton;
        m_manager->AddStartButton(
            [start](BUTTON_EVENT event) {
                // Calling an empty std::function throws, and a context need not supply a start
                // action.
                if (start)
                    start(static_cast<int>(event));
            },
            kUnit);
    } else if ((context.challengeStyle == 1 && context.role == 2) || context.challengeStyle == 2) {
        // The back and keyboard buttons share this offset: a uiScale of 1.5 gives 180, and the
        // cases that skip this branch keep 0.
        topOffset = static_cast<int>(120.0f * context.uiScale);
        hudOnTop = true;
    }
    if (context.gameUsesKeyboard)
        m_manager->AddKeyboardButton(&OnKeyboardTouchButton, topOffset, kUnit);
    m_manager->SetHudOnTop(hudOnTop ? 1.0f : 0.0f);
    m_manager->AddBackButton(&OnBackTouchButton, topOffset, kUnit);
    // The listeners and the stick display (the display joins at the scene's touch set-up).
    if (scene)
        scene->ConfigureTouch();
}

void TouchControls::EnsureJoystickDisplay(QuorvellaScene& scene)
{
    if (m_joystick)
        return;
    m_joystick = std::make_unique<VirtualJoystickDisplay>(&scene);
    // Applied at once, so a touch that comes before the next Update already meets the configured
    // layout.
    ApplyJoystickSettings(scene);
}

// Update repeats this every frame, so changed options and a resized window take effect without any
// notification. The display's setters do nothing while the session has no stick tracker, and the
// repetition also brings a tracker that appears later up to date.
void TouchControls::ApplyJoystickSettings(QuorvellaScene& scene)
{
    if (!m_joystick)
        return;
    const InterfaceOptions options = scene.Config().Interface();
    m_joystick->SetOpacity(options.hudOpacity);
    m_joystick->SetFixed(options.dpadFixed);
    engine2d::Director* director = engine2d::Director::getInstance();
    engine2d::GLView* view = director ? director->getOpenGLView() : nullptr;
    m_joystick->SetLayout(view ? view->getFrameSize() : GetNativeUIParameters()->GetFrameSize(), kUnit);
    m_joystick->SetRadiusFactor(options.deadzone);
}

void TouchControls::Layout(const engine2d::Size& visible, float uiScale, CCGDataDisplay*)
{
    if (m_manager)
        m_manager->Relayout(visible, uiScale);
    // A hidden keyboard is skipped because EnableTypingMode lays it out afresh when it opens.
    if (m_osk && m_osk->GetState() != NativeOSK::kHidden)
        m_osk->Layout(visible);
}

void TouchControls::Update(CCGDataDisplay*, int)
{
    UpdateOnScreenKeyboard();
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (scene && m_joystick) {
        // Settings come before Draw, which uses the scale and opacity they store.
        ApplyJoystickSettings(*scene);
        m_joystick->Draw();
    }
    if (scene && m_manager) {
        m_manager->SetOpacity(scene->Config().Interface().hudOpacity);
        m_manager->ApplyOpacity();
    }
}

void TouchControls::Teardown() { ClearGameView(QuorvellaScene::GetInstance()); }

void TouchControls::SceneMade(QuorvellaScene&)
{
    if (!m_osk)
        m_osk = std::make_unique<NativeOSK>(m_clock);
}

void TouchControls::SceneGone(QuorvellaScene& scene)
{
    // Has to run while m_osk still exists, since it takes the keyboard's root node out of the
    // scene's layer.
    ClearGameView(&scene);
    m_osk.reset();
}

void TouchControls::ClearGameView(QuorvellaScene* scene)
{
    // Whatever the typing mode was left at, the next game view starts with
    // the keyboard closed and able to open.
    if (m_osk) {
        m_osk->ResetToHidden(ShiftToggles(scene));
        m_osk->ClearKeyCallback();
        // m_rootInLayer records that EnableTypingMode added the root, so a keyboard that was never
        // opened is not removed.
        if (m_rootInLayer && scene)
            scene->RemoveChildLayer(m_osk->GetRootNode(), true);
    }
    m_rootInLayer = false;
    if (scene)
        scene->m_typingMode = 0;
    m_oskControllerButtons = 0;
    m_manager.reset();
    // The display's destructor removes its root through the scene pointer it was given, so it must
    // go while the scene is alive.
    m_joystick.reset();
}

void TouchControls::ResetTouchButtons()
{
    if (m_manager)
        m_manager->ResetAll();
}

int TouchControls::KeyboardState() { return m_osk ? m_osk->GetState() : 0; }

// Opens the keyboard in steps that can still be refused up to the input mapper switch. Each
// refusal returns before the mapper mode, the buttons and m_typingMode have changed, so there is
// nothing to roll back.
void TouchControls::EnableTypingMode(int mode)
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (!scene || !m_osk)
        return;
    // The mode stays set until a slide-out has finished, so a request made during the slide is
    // refused too.
    if (scene->m_typingMode != 0 || m_osk->GetState() == NativeOSK::kShown)
        return;
    // The front end's enableTypingMode command passes 3, so it ends here with a log line.
    if (mode == 3) {
        CGLog(CGLOG_IMPORTANT, "%s called, but the OSK is disabled for the UI", "QuorvellaScene::EnableTypingMode");
        return;
    }
    {
        CReadLock lock(scene->m_nativeLock);
        if (!scene->m_nativeAC) {
            CGLog(CGLOG_WARNING, "QuorvellaScene::EnableTypingMode: no game session, so no keyboard");
            return;
        }
        // Set again on every opening, because the keyboard outlives the game view and the next
        // game may read other keys.
        for (int i = 0; i < m_osk->GetKeyCount(); ++i) {
            if (scene->m_nativeAC->IsKeyUsedByGame(m_osk->GetKeyCode(i)))
                m_osk->EnableKey(i);
            else
                m_osk->DisableKey(i);
        }
        // A keyboard of black keys only would take the pad and type nothing.
        if (!m_osk->HasEnabledKey()) {
            CGLog(CGLOG_WARNING, "QuorvellaScene::EnableTypingMode: the game reads no key of the keyboard; not shown");
            return;
        }
        // Mode 1 lasts as long as the typing does; HideVirtualKeyboard and EndTypingMode both put
        // 0 back.
        scene->m_nativeAC->SetInputMapperMode(1);
    }
    if (m_manager) {
        m_manager->SetKeyboardActive(true);
        m_manager->Hide(1);
    }
    m_osk->SetKeyCallback([](unsigned code, unsigned location, bool pressed, wchar_t character) {
        OSKKeyToSession(static_cast<int>(code), static_cast<int>(location), pressed, static_cast<char32_t>(character));
    });
    scene->m_typingMode = mode;
    m_osk->Show([] {});
    // The flag keeps the root from being added twice; EndTypingMode and ClearGameView reset it
    // when they take the root out.
    if (!m_rootInLayer && m_osk->GetRootNode()) {
        scene->AddChildLayer(m_osk->GetRootNode(), kKeyboardZOrder, "KeyboardBackground");
        m_rootInLayer = true;
    }
    // Layout passes over a hidden keyboard, so a change of window size since the last opening is
    // caught up here.
    m_osk->Layout(GetNativeUIVisibleSize());
    // The loop above may have disabled the key highlighted last time, and the pad moves and
    // presses from the highlight.
    m_osk->EnsureValidHighlightedKey();
}

// Starts the closing and returns before it is complete. The web view is told and the input mapper
// reset immediately, while m_typingMode stays set until the slide-out ends, unless the keyboard is
// already hidden.
void TouchControls::HideVirtualKeyboard()
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (!scene || scene->m_typingMode == 0) {
        CGLog(CGLOG_WARNING, "Virtual Keyboard: Request to hide while it's already hidden");
        return;
    }
    if (m_manager)
        m_manager->SetKeyboardActive(false);
    CGLog(CGLOG_IMPORTANT, "Virtual Keyboard: Request to hide");
    if (m_osk)
        m_osk->ClearKeyCallback();
    scene->SendMessageToWebView(u"{\"type\":\"virtualKeyboardHidden\"}");
    {
        CReadLock lock(scene->m_nativeLock);
        if (scene->m_nativeAC)
            scene->m_nativeAC->SetInputMapperMode(0);
    }
    // With no slide to wait for, no callback would come to clear the mode, so it is cleared here.
    if (!m_osk || m_osk->GetState() == NativeOSK::kHidden) {
        scene->m_typingMode = 0;
        return;
    }
    auto end = [this] {
        EndTypingMode();
        // EndTypingMode returns early when the session has gone and leaves the mode set, which
        // would block the next opening, so it is cleared once more.
        if (QuorvellaScene* s = QuorvellaScene::GetInstance())
            s->m_typingMode = 0;
    };
    // Already sliding out (a pause during the slide-in started it with a
    // callback that does nothing): this slide-out ends the typing mode.
    if (!m_osk->Hide(end) && m_osk->GetState() == NativeOSK::kSlidingOut)
        m_osk->ReplaceFinished(end);
}

// Reached from the slide-out's callback or directly through the overlays interface. A cleared
// m_typingMode makes a second call return at once, so both routes may run for the same closing.
void TouchControls::EndTypingMode()
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (!scene || scene->m_typingMode == 0)
        return;
    CReadLock lock(scene->m_nativeLock);
    if (!scene->m_nativeAC)
        return;
    scene->m_typingMode = 0;
    scene->m_nativeAC->SetInputMapperMode(0);
    if (m_manager)
        m_manager->SetKeyboardActive(false);
    if (m_osk) {
        const bool shiftToggles = scene->m_nativeAC->IsShiftToggleEnabled();
        m_osk->ReleaseKey(shiftToggles);
        // Ended before the slide-out (the session's end): back to hidden, so
        // the next game view can open it again.
        if (m_osk->GetState() != NativeOSK::kHidden)
            m_osk->ResetToHidden(shiftToggles);
        if (m_rootInLayer)
            scene->RemoveChildLayer(m_osk->GetRootNode(), true);
        m_rootInLayer = false;
    }
    // Placed last: the root has left the layer by now, so KeyboardTop answers -1 and no room is
    // kept for the keyboard.
    scene->PlaceGamePicture(GetNativeUIVisibleSize(), scene->m_frameInfo);
}

void TouchControls::ToggleTypingMode(int request)
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (scene && scene->m_typingMode != 0)
        HideVirtualKeyboard();
    else
        EnableTypingMode(request);
}

// Gives -1 while the root has no parent, that is, while the keyboard is not in the layer.
// Otherwise it measures from the top of the view down to the keyboard's upper edge, with y growing
// upwards and the position at the sprite's middle. In a view 720 high, a keyboard 300 high at
// scale 1 and y 150 leaves 720 - 150 - 150 = 420.
float TouchControls::KeyboardTop(const engine2d::Size& visible)
{
    engine2d::Sprite* root = m_osk ? m_osk->GetRootNode() : nullptr;
    if (!root || !root->getParent())
        return -1.0f;
    // The height left above the keyboard's top edge.
    return visible.height - root->getPositionY() - root->getContentSize().height * root->getScaleY() * 0.5f;
}

uint32_t TouchControls::LatestTouchTime() { return m_manager ? m_manager->LatestTouchTime() : 0; }

// The caller's kind is not used: the typing mode alone chooses between 2 and 0 for the buttons.
// The sticks follow show in both cases.
void TouchControls::ShowControls(bool show, int)
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    const int kind = scene && scene->m_typingMode != 0 ? 2 : 0;
    if (m_manager) {
        if (show)
            m_manager->Show(kind);
        else
            m_manager->Hide(kind);
    }
    if (m_joystick) {
        if (show)
            m_joystick->Show();
        else
            m_joystick->Hide();
    }
}

void TouchControls::HideButtonsForWebView()
{
    if (m_manager)
        m_manager->Hide(0);
}

void TouchControls::UpdateOnScreenKeyboard()
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (!scene || !m_osk)
        return;
    const engine2d::Size visible = GetNativeUIVisibleSize();
    // Comes before the mode test: if the slide ends in this call, its callback clears the typing
    // mode that the next line reads.
    m_osk->Update(visible);
    if (scene->m_typingMode == 0)
        return;
    // Copied out under the lock, which is given up before the key handling below, because
    // HideVirtualKeyboard takes it again.
    bool shiftToggles = true;
    {
        CReadLock lock(scene->m_nativeLock);
        if (scene->m_nativeAC) {
            shiftToggles = scene->m_nativeAC->IsShiftToggleEnabled();
            // Repeated each frame while typing, so the picture keeps up with the sliding keyboard.
            scene->PlaceGamePicture(visible, scene->m_frameInfo);
        }
    }
    if (scene->m_clientState == 7) {
        // Nothing is remembered from here on, so a button still held when this state ends counts
        // as newly pressed.
        m_oskControllerButtons = 0;
        return;
    }
    if (scene->m_gamepadOwner != 2)
        return;
    ControllerState merged;
    // Five readings become one state, so whichever controller is used can work the keyboard.
    for (int id = -1; id <= 3; ++id)
        merged.Merge(scene->m_platformController.GetControllerReading(GamepadIndex(id)).state);
    const uint32_t now = merged.buttons |
                         QuorvellaConnection::AnalogueToDirectionBits(merged.leftX, merged.leftY, kDeadZone, true);
    // Only changes are handled, so a held direction moves the highlight one step and does not
    // repeat.
    if (now == m_oskControllerButtons)
        return;
    // With 0x1001 (A and up) before and 0x1008 (A and right) now, pressed is 0x8 and released is
    // 0x1; A is in neither because it stayed down.
    const uint32_t pressed = now & ~m_oskControllerButtons;
    const uint32_t released = m_oskControllerButtons & ~now;
    m_oskControllerButtons = now;
    if (pressed & kUp)
        m_osk->MoveHighlight(0);
    if (pressed & kDown)
        m_osk->MoveHighlight(1);
    if (pressed & kLeft)
        m_osk->MoveHighlight(2);
    if (pressed & kRight)
        m_osk->MoveHighlight(3);
    if (pressed & kA)
        m_osk->PressKey(m_osk->GetHighlightedKey(), shiftToggles);
    if (released & kA)
        m_osk->ReleaseKey(shiftToggles);
    if (pressed & kX)
        m_osk->PressKeyWithCode(8, shiftToggles);
    if (released & kX)
        m_osk->ReleaseKey(shiftToggles);
    // Waiting for the release means the button is already up when the mapper mode goes back to 0.
    if (released & (kB | kBack))
        HideVirtualKeyboard();
}

int TouchControls::TakePointer(QuorvellaScene& scene, int id, const engine2d::Vec2& location, int phase)
{
    // Tests presses only, so a later move or release over a button carries on to the keyboard or
    // the sticks.
    if (phase == 1 && m_manager && m_manager->ContainsPoint(location))
        return 0;
    if (scene.m_typingMode != 0 && m_osk && scene.m_nativeAC) {
        const bool shiftToggles = scene.m_nativeAC->IsShiftToggleEnabled();
        if (phase == -1) {
            m_osk->ReleaseKey(shiftToggles);
        } else if (phase == 1) {
            // A press between keys gives -1 and types nothing. Moves do nothing to the keyboard,
            // so sliding onto another key does not press it.
            const int key = m_osk->GetKeyAtPoint(location);
            if (key != -1)
                m_osk->PressKey(key, shiftToggles);
        }
    }
    // The sticks get pointers only outside the typing mode, and only if the session has at least
    // one stick.
    if (scene.m_typingMode == 0 && scene.m_nativeAC && scene.m_nativeAC->GetVirtualJoystickCount() > 0 &&
        m_joystick) {
        m_joystick->HandleTouch(id, location, phase);
        return 1;
    }
    return -1;
}

// ---- Callbacks of the touch buttons ----

void OnFireTouchButton(FireButtonIndex index, BUTTON_EVENT event)
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (!scene)
        return;
    CReadLock lock(scene->m_nativeLock);
    // Every event other than BUTTON_PRESSED is sent on as a release.
    if (scene->m_nativeAC)
        scene->m_nativeAC->SendTouchButton(static_cast<int>(index.value), event == BUTTON_PRESSED);
}

void OnBackTouchButton(BUTTON_EVENT event)
{
    if (event == BUTTON_PRESSED)
        SceneBackAction();
}

void OnKeyboardTouchButton(BUTTON_EVENT event)
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (!scene || event != BUTTON_PRESSED)
        return;
    CGLog(CGLOG_IMPORTANT, "Keyboard touch button pressed (only responds to press)");
    TouchControls* controls = TouchControls::Active();
    if (!controls)
        return;
    if (scene->m_typingMode != 0)
        controls->HideVirtualKeyboard();
    else
        controls->EnableTypingMode(2);
}

// ---- The injected test controller ----

void InjectControl(const std::u16string& command)
{
    // The direction values equal kUp to kRight at the top, so an injected press has the same bits
    // as one from a pad.
    static const std::map<std::string, uint32_t> kNames = {
        {"j1.up", 1}, {"j1.down", 2}, {"j1.left", 4}, {"j1.right", 8}, {"start", 16},
    };
    const PageValue page = PageValue::Parameter(command, u"autorelease");
    auto it = kNames.find(page.Use());
    if (it == kNames.end()) {
        // The name comes from the page: the log line keeps a short piece.
        CGLog(CGLOG_ERROR, "InjectControl : Unrecognised keypress: %s", page.ForLog(64).c_str());
        return;
    }
    // Logs the table's spelling, which needs no shortening because it is one of the five names
    // above.
    CGLog(CGLOG_IMPORTANT, "InjectControl : Fake keypress: %s", it->first.c_str());
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (!scene)
        return;
    // Both changes are under their own locks, which the controllers' poll
    // takes too (the source set under "ScanControllers", the pending state
    // under the injector's), so an input-thread poll never sees half of one.
    scene->m_platformController.AddSource(&scene->m_injectedController);
    ControllerState press;
    press.buttons = it->second;
    scene->m_injectedController.Inject(press);
}

// The typing handlers look the controls up when a command arrives and hold no pointer, so overlays
// may be replaced after this has run.
void InstallTouchCommands()
{
    SetCommandHandler("injectControl", [](const std::u16string& command) { InjectControl(command); });
    SetCommandHandler("enableTypingMode", [](const std::u16string&) {
        if (TouchControls* controls = TouchControls::Active())
            controls->EnableTypingMode(3);
    });
    SetCommandHandler("hideVirtualKeyboard", [](const std::u16string&) {
        if (TouchControls* controls = TouchControls::Active())
            controls->HideVirtualKeyboard();
    });
}
