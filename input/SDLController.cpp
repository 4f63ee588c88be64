/*
 * Turns SDL's event queue into one ControllerState per connected device, and gives each device
 * either one of four gamepad slots or a place among the TV remotes, which are read together as
 * one. Update drains SDL's queue into m_heldEvents, then applies those events in order until a
 * button would change twice, so that a quick tap is seen as two states over two calls. GetReading
 * then maps a slot to its SDL instance and that instance to its state. A device without a mapping
 * can be given a generated one, after which it is announced again and arrives as a controller.
 * Event handling and set-up run under SDLCallLock.
 */
#include "input/SDLController.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <SDL2/SDL.h>

#include "core/log/CGLog.h"
#include "core/text/InputForm.h"
#include "core/text/PageValue.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "input/RealSDLImpl.h"
#include "input/SDLMappings.h"

namespace {

constexpr int kGamepadSlots = 4;
// FindControllerId returns a slot from 0 to 3 or one of these two. GetReading and HasController
// also take -1 as the id that stands for all remotes together.
constexpr int kRemoteId = -1;
constexpr int kNoController = -2;

// Devices that report as game controllers but are TV remotes or keyboards.
const char* const kRemoteNames[] = {
    "testremote", "amazon fire tv remote", "shield remote", "shield-ask-remote", "virtual-search",
    "ipcontrol_upnp_remoteservice", "hi keyboard", "virtual-remote", "MStar Smart TV IR Receiver",
    "MStar Smart TV Keypad", "MemsArt MA144 RF Controller", "Razer Razer DeathAdder Chroma", "aml_keypad",
    "uinput-fpc", "amazon-cec", "SG.Ltd SG Control Mic", "Logitech Dell WK636",
    "flirc.tv flirc",  // the Flirc infrared receiver names itself by its maker's domain
};

// Fragments of a device name that make it a remote.
const char* const kRemoteNameFragments[] = {"remote", "keyboard", "keypad", "mouse", "keychron"};

// GetNotifiableControllers looks for name inside DescribeController's text and reports kind, so
// rows that share a kind are reported once.
struct NotifiableController {
    const char* name;
    int kind;
};
// Controllers the front end wants to hear about when one is plugged in.
const NotifiableController kNotifiableControllerTable[] = {
    {"Brook ZERO-Pi Fighting Board", 0},
};

constexpr uint16_t kGeneratedMappingVendor = 0x3250;
constexpr uint16_t kGeneratedMappingShortProduct = 0x1001;
constexpr size_t kMaxMappingLine = 512;  // 511 characters and the terminator

// The three %s are GUID, name and platform. In SDL's mapping syntax bN is a button, aN an axis and
// hN.M a direction of hat N, where M is 1 up, 2 right, 4 down and 8 left.
constexpr char kShortMappingFormat[] =
    "%s,%s,platform:%s,a:b0,b:b1,back:b2,guide:b4,start:b3,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2";
// The triggers are bound to axes 2 and 5, which is why the right stick uses 3 and 4.
constexpr char kFullMappingFormat[] =
    "%s,%s,platform:%s,a:b0,b:b1,x:b3,y:b2,back:b6,guide:b8,start:b7,leftstick:b9,rightstick:b10,"
    "leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,"
    "rightx:a3,righty:a4,lefttrigger:a2,righttrigger:a5";

}  // namespace

// Starts SDL in stages: joysticks, mappings, then game controllers. An early return leaves
// m_initialised false, so Update and HasPendingInput do nothing, while m_joystickUp and
// m_controllerUp record which stages ReleaseAll has to undo.
SDLController::SDLController(SDLImpl* sdl, FocusQuery isAppFocused)
    : m_sdl(sdl != nullptr ? sdl : &RealSDLImpl::Instance()), m_isAppFocused(std::move(isAppFocused))
{
    if (!m_isAppFocused)
        m_isAppFocused = [] { return PlatformCache::GetInstance().IsAppFocused(); };
    for (const char* name : kRemoteNames)
        m_remoteNames.insert(ToLower(name));
    // Room for every held event up front: Update runs on the controller pump.
    m_heldEvents.reserve(kMaxHeldEvents);
    m_changedButtons.reserve(8);

    CCritSectLock lock(SDLCallLock());
    // Tells SDL that the program does not start through SDL_main. This and the hints come before
    // the first SDL_InitSubSystem, because start-up is when SDL acts on them.
    SDL_SetMainReady();
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    // SDL would take SIGINT and SIGTERM as an SDL_QUIT event nobody reads,
    // swallowing a quit that arrives before the program's own handler is set.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        CGLog(CGLOG_ERROR, "SDL: Could not initialise joysticks");
        return;
    }
    // Set before the next early return, so that joysticks are still shut down when no mappings
    // load.
    m_joystickUp = true;

    const char* const* mappings = GetBuiltInMappings();
    if (mappings == nullptr || mappings[0] == nullptr) {
        CGLog(CGLOG_ERROR, "No SDL mappings - so no controllers");
        return;
    }
    // Loaded before game controller support starts, because SDL then checks the devices already
    // attached against the mappings it knows. Nothing needs announcing again at this point, hence
    // false.
    for (const char* const* line = mappings; *line != nullptr; ++line)
        AddControllerMapping(*line, false);

    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        CGLog(CGLOG_ERROR, "SDL: Could not initialise controllers");
        return;
    }
    m_controllerUp = true;
    m_initialised = true;
}

SDLController::~SDLController()
{
    ReleaseAll();
}

void SDLController::Shutdown()
{
    ReleaseAll();
}

// Can run twice, as when the destructor follows Shutdown: the second pass finds empty maps and
// cleared flags, so no handle is closed and no subsystem is quit a second time.
void SDLController::ReleaseAll()
{
    CCritSectLock lock(SDLCallLock());
    m_initialised = false;
    // Handles are closed while their subsystem is still running, since quitting it would leave
    // them dangling.
    for (const auto& [instance, controller] : m_openControllers)
        m_sdl->GameControllerClose(controller);
    m_openControllers.clear();
    m_heldEvents.clear();
    m_heldStart = 0;
    m_padStates.clear();
    m_gamepadSlots.clear();
    m_remoteInstances.clear();
    // SDL counts subsystem starts, so each successful start is matched by exactly one quit, in
    // reverse order.
    if (m_controllerUp)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    if (m_joystickUp)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    m_controllerUp = false;
    m_joystickUp = false;
}

bool SDLController::AddControllerMapping(const std::string& text, bool reAddJoysticks)
{
    return AddMapping(text, nullptr, reAddJoysticks);
}

bool SDLController::AddControllerMapping(const PageValue& text, bool reAddJoysticks)
{
    // SDL gets the raw text, while the PageValue goes along so that log lines show its ForLog
    // form.
    return AddMapping(text.Use(), &text, reAddJoysticks);
}

bool SDLController::AddMapping(const std::string& text, const PageValue* page, bool reAddJoysticks)
{
    CCritSectLock lock(SDLCallLock());
    // The devices SDL does not yet treat as controllers are noted before the mapping is added.
    // Afterwards, those it covers would pass IsGameController and could no longer be told apart.
    std::vector<int> rejected;
    if (reAddJoysticks) {
        const int count = m_sdl->NumJoysticks();
        for (int index = 0; index < count; ++index)
            if (!m_sdl->IsGameController(index))
                rejected.push_back(index);
    }

    int rc = 0;
    std::string error;
    if (page != nullptr) {
        // SDL's lines and its error may quote the page's line.
        RealSDLImpl::PageTextScope scope;
        rc = SDL_GameControllerAddMapping(text.c_str());
        if (rc < 0)
            error = PageValue(std::string(SDL_GetError())).ForLog();
    } else {
        rc = SDL_GameControllerAddMapping(text.c_str());
        if (rc < 0)
            error = SDL_GetError();
    }
    // From here on only this form is logged: the page's text through ForLog, our own in full.
    const std::string shown = page != nullptr ? page->ForLog() : text;
    if (rc < 0) {
        CGLog(CGLOG_ERROR, "SDL: Could not add controller mapping (error %d / '%s') for '%s' ", rc, error.c_str(),
              shown.c_str());
        return false;
    }
    // SDL returns 1 for a new mapping, 0 when it replaced one for the same GUID and -1 on failure.
    if (rc == 1)
        CGLog(CGLOG_INFO, "SDL: Added controller mapping '%s'", shown.c_str());
    else
        CGLog(CGLOG_TRACE, "SDL: Updated controller mapping '%s'", shown.c_str());

    // SDL's controller code watches for joystick arrivals, so this made-up one lets it issue
    // SDL_CONTROLLERDEVICEADDED if the new mapping fits. The event also reaches HandleEvent
    // through Update. That does not go round for ever: once a mapping has been added the device
    // has one, and a failed add returns before this loop.
    for (int index : rejected) {
        SDL_Event event;
        SDL_zero(event);
        event.type = SDL_JOYDEVICEADDED;
        event.jdevice.timestamp = SDL_GetTicks();
        event.jdevice.which = index;
        if (SDL_PushEvent(&event) < 0)
            CGLog(CGLOG_ERROR, "Error re-adding joystick, device %d: %s", index, SDL_GetError());
    }
    return true;
}

// Collects everything SDL has queued, then applies as much as keeps every button to one change. If
// A goes down and up between two calls, this call applies the press and stops at the release, and
// the next call applies the release, so a reader polling between them sees the tap.
void SDLController::Update()
{
    CCritSectLock lock(SDLCallLock());
    if (!m_initialised)
        return;
    // Asked once, so the whole pass uses one answer. A held event is judged by the focus when it
    // is applied, not when it arrived.
    const bool focused = m_isAppFocused();
    if (!focused) {
        // Motion is dropped while unfocused, so a stick let go meanwhile would
        // stay deflected after the focus returns: centre sticks and triggers
        // now. Buttons keep their state; their releases still count.
        for (auto& [instance, state] : m_padStates) {
            const uint32_t buttons = state.buttons;
            state.Clear();
            state.buttons = buttons;
        }
    }
    SDL_Event event;
    while (m_initialised && m_sdl->PollEvent(event)) {
        if (!ChangesState(event.type)) {
            HandleEvent(event, focused);  // only logged: nothing to keep in order
            continue;
        }
        // Entries before m_heldStart are already applied, so the difference is the number still
        // waiting.
        if (m_heldEvents.size() - m_heldStart >= kMaxHeldEvents) {
            // Full: the oldest is applied now, whatever it merges with.
            const SDL_Event oldest = m_heldEvents[m_heldStart++];
            // An edge forced through here skips the one-change check, so a press and its release
            // may fall into the same Update. The counter records each such edge.
            if (oldest.type == SDL_CONTROLLERBUTTONDOWN || oldest.type == SDL_CONTROLLERBUTTONUP)
                m_mergedEdges.fetch_add(1);
            HandleEvent(oldest, focused);
        }
        // Drops the applied entries just before the vector would have to grow. With room for 8,
        // all 8 used and m_heldStart at 3, the erase leaves 5 entries and space for 3 more. The
        // cap above keeps the waiting events below the reserved size, so push_back does not
        // reallocate.
        if (m_heldStart > 0 && m_heldEvents.size() == m_heldEvents.capacity()) {
            m_heldEvents.erase(m_heldEvents.begin(), m_heldEvents.begin() + static_cast<ptrdiff_t>(m_heldStart));
            m_heldStart = 0;
        }
        m_heldEvents.push_back(event);
    }
    // The one-change limit applies to a single Update, so each call starts with an empty record.
    m_changedButtons.clear();
    while (m_initialised && m_heldStart < m_heldEvents.size()) {
        const SDL_Event next = m_heldEvents[m_heldStart];
        // Asked exactly once per event and before it is applied: the call compares the event with
        // the present state and also records the change. Stopping here, and not skipping ahead,
        // keeps later axis moves and removals behind the held edge.
        if (ChangesAChangedButton(next, focused))
            break;  // it and everything after it wait for the next Update
        ++m_heldStart;
        HandleEvent(next, focused);
    }
    if (m_heldStart == m_heldEvents.size()) {
        m_heldEvents.clear();
        m_heldStart = 0;
    }
}

// True when Update stopped at a second change of a button. The rest needs another Update even if
// SDL has nothing new to report.
bool SDLController::HasPendingInput()
{
    CCritSectLock lock(SDLCallLock());
    return m_initialised && m_heldStart < m_heldEvents.size();
}

// Must list every type that HandleEvent acts on. A type left out would be handled as soon as it is
// polled, ahead of older events still waiting in m_heldEvents.
bool SDLController::ChangesState(uint32_t type)
{
    switch (type) {
    case SDL_JOYDEVICEADDED:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMAPPED:
        return true;
    default:
        return false;
    }
}

// Tells whether a button event would change a button that has already changed in this Update, and
// records a first change in m_changedButtons. Axis and device events are never held back by this
// test, only by an edge in front of them.
bool SDLController::ChangesAChangedButton(const SDL_Event& event, bool focused)
{
    const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
    if (!down && event.type != SDL_CONTROLLERBUTTONUP)
        return false;
    if (down && !focused)
        return false;  // dropped anyway
    const uint32_t bit = SDLButtonToBit(event.cbutton.button);
    // An unrecognised button gives 0, which matches no recorded bit, so it cannot hold up the
    // queue.
    const int32_t instance = event.cbutton.which;
    const auto state = m_padStates.find(instance);
    const bool held = state != m_padStates.end() && (state->second.buttons & bit) != 0;
    // Repeats count as no change. Back and guide share a bit, so pressing guide while back is held
    // ends here.
    if (held == down)
        return false;  // no change
    for (auto& [changedInstance, bits] : m_changedButtons) {
        if (changedInstance != instance)
            continue;
        // Second change of the same button on the same device. The same button on another device
        // has its own entry and does not clash.
        if (bits & bit)
            return true;
        bits |= bit;
        return false;
    }
    m_changedButtons.emplace_back(instance, bit);
    return false;
}

void SDLController::HandleEvent(const SDL_Event& event, bool focused)
{
    if (!m_initialised)
        return;
    // The which field differs by type: arrivals carry a device index, which can shift as devices
    // come and go, while axis, button and removal events carry the instance id that keys the maps
    // here.
    switch (event.type) {
    case SDL_JOYDEVICEADDED: {
        const int index = event.jdevice.which;
        if (m_sdl->MappingForDeviceGUID(index).empty()) {
            CGLog(CGLOG_WARNING, "Error getting mapping for joystick \"%s\", GUID %s",
                  m_sdl->JoystickNameForIndex(index).c_str(), m_sdl->DeviceGUIDString(index).c_str());
            AddGeneratedMapping(index);
        }
        break;
    }
    case SDL_CONTROLLERAXISMOTION: {
        if (!focused)
            break;
        ControllerState& state = m_padStates[event.caxis.which];
        const int16_t value = event.caxis.value;
        switch (event.caxis.axis) {
        case SDL_CONTROLLER_AXIS_LEFTX: state.leftX = value; break;
        // SDL's Y axes grow downwards; the state keeps up as positive.
        case SDL_CONTROLLER_AXIS_LEFTY: state.leftY = InvertAxis(value); break;
        case SDL_CONTROLLER_AXIS_RIGHTX: state.rightX = value; break;
        case SDL_CONTROLLER_AXIS_RIGHTY: state.rightY = InvertAxis(value); break;
        // SDL's triggers run 0-32767; a negative value can only be noise.
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT: state.leftTrigger = static_cast<uint8_t>(std::max<int>(value, 0) / 128); break;
        // Dividing by 128 fits the range into a byte: 32767 gives 255, 16384 gives 128 and
        // anything below 128 gives 0.
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: state.rightTrigger = static_cast<uint8_t>(std::max<int>(value, 0) / 128); break;
        default: CGLog(CGLOG_WARNING, "Unrecognised pad axis/value: %d", event.caxis.axis); break;
        }
        break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
        if (focused)
            m_padStates[event.cbutton.which].buttons |= SDLButtonToBit(event.cbutton.button);
        break;
    // Unlike a press, a release counts without focus; otherwise a button let go while another
    // window is in front would stay held.
    case SDL_CONTROLLERBUTTONUP:
        m_padStates[event.cbutton.which].buttons &= ~SDLButtonToBit(event.cbutton.button);
        break;
    case SDL_CONTROLLERDEVICEADDED:
        ControllerArrived(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        ControllerLeft(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMAPPED:
        CGLog(CGLOG_IMPORTANT, "Joystick mapping was updated");
        break;
    default:
        CGLog(CGLOG_NONE, "SDL2: Unhandled event %d", static_cast<int>(event.type));
        break;
    }
}

// Opens the device first, because its name and instance id are read from the handle. Each path
// then either stores that handle in m_openControllers or closes it.
void SDLController::ControllerArrived(int deviceIndex)
{
    SDLImpl::Controller* controller = m_sdl->GameControllerOpen(deviceIndex);
    if (controller == nullptr) {
        CGLog(CGLOG_ERROR, "Cannot find controller for added event : %d", deviceIndex);
        return;
    }
    std::string name = m_sdl->ControllerName(controller);
    if (name.empty())
        name = "Unnamed Controller";
    const std::string description = DescribeController(controller);
    const int32_t instance = m_sdl->ControllerInstanceID(controller);

    if (m_openControllers.count(instance) != 0) {
        // SDL announces a device again when a new mapping covers it; opening
        // it once more only took another reference, which goes back now.
        m_sdl->GameControllerClose(controller);
        CGLog(CGLOG_INFO, "Joystick %d arrived again (%s), already open", instance, description.c_str());
        return;
    }

    // Decided before the slot search, so remotes never use up a gamepad slot and their number is
    // not limited here.
    if (ClassifyDevice(name) == INPUT_FORM_TV_REMOTE) {
        CGLog(CGLOG_IMPORTANT, "Allocated joystick %d to remote (%s)", instance, description.c_str());
        m_remoteInstances.insert(instance);
        m_openControllers[instance] = controller;
        m_padStates[instance] = ControllerState();
        return;
    }
    // The lowest free slot wins: with 0 and 2 taken, a newcomer becomes gamepad 1 and nobody
    // already connected moves.
    for (int slot = 0; slot < kGamepadSlots; ++slot) {
        if (m_gamepadSlots.count(slot) != 0)
            continue;
        CGLog(CGLOG_IMPORTANT, "Allocated joystick %d to gamepad %d (%s)", instance, slot, description.c_str());
        m_gamepadSlots[slot] = instance;
        m_openControllers[instance] = controller;
        m_padStates[instance] = ControllerState();
        return;
    }
    CGLog(CGLOG_WARNING, "Joystick %d arrived (%s), but I couldn't allocate a controller slot to it", instance,
          description.c_str());
    // Nothing would ever close a handle kept without a slot.
    m_sdl->GameControllerClose(controller);
}

void SDLController::ControllerLeft(int32_t instance)
{
    // Looked up before anything is erased, since the slot and remote records are what identify the
    // device.
    const int id = FindControllerId(instance);
    if (id == kNoController) {
        CGLog(CGLOG_WARNING, "Controller %d departed, but I couldn't find any record of it existing", instance);
        // Axis and button events create a state for any instance id, so a device that never got a
        // slot can still have one to remove.
        m_padStates.erase(instance);
        return;
    }
    const auto open = m_openControllers.find(instance);
    if (open != m_openControllers.end()) {
        m_sdl->GameControllerClose(open->second);
        m_openControllers.erase(open);
    }
    m_padStates.erase(instance);
    if (id == kRemoteId)
        m_remoteInstances.erase(instance);
    else
        m_gamepadSlots.erase(id);
}

int SDLController::FindControllerId(int32_t instance) const
{
    for (int slot = 0; slot < kGamepadSlots; ++slot) {
        const auto taken = m_gamepadSlots.find(slot);
        if (taken != m_gamepadSlots.end() && taken->second == instance)
            return slot;
    }
    return m_remoteInstances.count(instance) != 0 ? kRemoteId : kNoController;
}

void SDLController::AddGeneratedMapping(int deviceIndex)
{
    std::string name = m_sdl->JoystickNameForIndex(deviceIndex);
    // A comma in the device's name would end the name field and turn the rest
    // into bindings.
    std::replace(name.begin(), name.end(), ',', ' ');
    const std::string guid = m_sdl->DeviceGUIDString(deviceIndex);
    const uint16_t vendor = m_sdl->DeviceVendor(deviceIndex);
    const uint16_t product = m_sdl->DeviceProduct(deviceIndex);
    // The fixed layouts are applied to this one vendor only. A device from another vendor stays
    // without a mapping and never reaches ControllerArrived unless one is added for it later.
    if (vendor != kGeneratedMappingVendor) {
        CGLog(CGLOG_ERROR, "Could not create a mapping for \"%s\", unknown vendor:product %04x:%04x", name.c_str(),
              vendor, product);
        return;
    }
    // The platform SDL runs on: SDL's lookups prefer lines of their own platform.
    const char* platform = SDL_GetPlatform();
    char line[kMaxMappingLine];
    if (product == kGeneratedMappingShortProduct)
        std::snprintf(line, sizeof(line), kShortMappingFormat, guid.c_str(), name.c_str(), platform);
    else
        std::snprintf(line, sizeof(line), kFullMappingFormat, guid.c_str(), name.c_str(), platform);
    CGLog(CGLOG_IMPORTANT, "Adding generated mapping for \"%s\", vendor:product %04x:%04x: %s", name.c_str(), vendor,
          product, line);
    // True because SDL has so far passed over this very device. Announcing it again makes SDL
    // report it as a controller, which leads to ControllerArrived.
    AddControllerMapping(line, true);
}

// Gives "controller name (joystick name) - mapping". LogControllers and GetNotifiableControllers
// search this text, so a change to its wording can alter what they find.
std::string SDLController::DescribeController(SDLImpl::Controller* controller)
{
    std::string mapping = m_sdl->ControllerMapping(controller);
    if (mapping.empty())
        mapping = "No mapping found";
    return m_sdl->ControllerName(controller) + " (" + m_sdl->JoystickName(m_sdl->ControllerGetJoystick(controller)) +
           ") - " + mapping;
}

// Compares in lower case, first with the full names and then by fragment: "Wireless Keyboard 2" is
// not listed but contains "keyboard", so it counts as a remote.
int SDLController::ClassifyDevice(const std::string& name)
{
    const std::string lowered = ToLower(name);
    {
        // On the way from ControllerArrived this thread already holds SDLCallLock, so code holding
        // m_remotesLock must not wait for SDLCallLock, or two threads could block each other.
        CCritSectLock lock(m_remotesLock);
        if (m_remoteNames.count(lowered) != 0)
            return INPUT_FORM_TV_REMOTE;
    }
    for (const char* fragment : kRemoteNameFragments)
        if (lowered.find(fragment) != std::string::npos)
            return INPUT_FORM_TV_REMOTE;
    return INPUT_FORM_GAMEPAD;
}

uint32_t SDLController::SDLButtonToBit(unsigned button)
{
    // The XInput button layout; back and guide share one bit.
    static const uint32_t kBits[] = {
        0x1000, 0x2000, 0x4000, 0x8000,  // A B X Y
        0x0020, 0x0020, 0x0010,          // back guide start
        0x0040, 0x0080,                  // left stick, right stick
        0x0100, 0x0200,                  // left shoulder, right shoulder
        0x0001, 0x0002, 0x0004, 0x0008,  // d-pad up down left right
    };
    // The table is indexed by SDL's button number, so 6 (start) gives 0x0010. Numbers past d-pad
    // right, 14, give 0, which changes nothing when set or cleared in a state.
    if (button >= sizeof(kBits) / sizeof(kBits[0])) {
        CGLogTopic(g_logLevelJoystickInput, "Unrecognised SDLButton: %u", button);
        return 0;
    }
    CGLogTopic(g_logLevelJoystickInput, "Recognised controller key: 0x%08x", kBits[button]);
    return kBits[button];
}

// Plain negation of -32768 gives 32768, which does not fit in int16_t. Swapping the two ends
// avoids that and lets full deflection reach the limit both ways; 100 simply becomes -100.
int16_t SDLController::InvertAxis(int16_t value)
{
    if (value == -32768)
        return 32767;
    if (value == 32767)
        return -32768;
    return static_cast<int16_t>(-value);
}

// Returns the forms of input found for the id, or 0 with the reading untouched when no such device
// is connected.
InputFormSet SDLController::GetReading(GamepadIndex id, ControllerReading& reading)
{
    const int value = id.Value();
    if (value >= 0 && value < kGamepadSlots) {
        const auto slot = m_gamepadSlots.find(value);
        if (slot == m_gamepadSlots.end())
            return 0;
        const ControllerState& state = m_padStates[slot->second];
        // The caller's reading carries the state from its earlier calls, so changeCount rises by
        // one per call that finds a difference, however many events caused it.
        if (reading.state != state) {
            ++reading.changeCount;
            reading.state.Merge(state);
        }
        return kInputFormsGamepad;
    }
    if (value == kRemoteId && !m_remoteInstances.empty()) {
        // Built afresh from every remote on each call, so a button held on one of them shows up
        // whichever remote it is.
        ControllerState merged;
        for (int32_t instance : m_remoteInstances)
            merged.Merge(m_padStates[instance]);
        reading.state.Merge(merged);
        return kInputFormsTvRemote;
    }
    return 0;
}

bool SDLController::HasController(GamepadIndex id)
{
    const int value = id.Value();
    if (value == kRemoteId)
        return !m_remoteInstances.empty();
    return value >= 0 && value < kGamepadSlots && m_gamepadSlots.count(value) != 0;
}

void SDLController::LogControllers(int level)
{
    CCritSectLock lock(SDLCallLock());
    if (!m_initialised) {
        CGLog(level, "Unable to log controller types as SDL is not initialised.");
        return;
    }
    const std::string platform = "INTERNAL " + PlatformCache::GetInstance().GetAppPlatform();
    for (const auto& [instance, controller] : m_openControllers) {
        const std::string description = DescribeController(controller);
        // Lines about guessed mappings matter more: the pad may be laid out wrong.
        const bool guessed = description.find("(HIDMapping) ") != std::string::npos ||
                             description.find("(DefaultMapping) ") != std::string::npos ||
                             description.find("(XInputMapping) ") != std::string::npos;
        // A guessed mapping raises the line to a warning whatever level the caller asked for.
        const int lineLevel = guessed ? CGLOG_WARNING : level;
        if (m_remoteInstances.count(instance) != 0)
            CGLog(lineLevel, "%s SDL Remote : Index : %2d : %s", platform.c_str(), instance, description.c_str());
        else
            CGLog(lineLevel, "%s SDL Controller : Player: %2d Index : %2d : %s", platform.c_str(),
                  FindControllerId(instance), instance, description.c_str());
    }
}

void SDLController::AddRemoteType(const PageValue& name)
{
    CGLog(CGLOG_WARNING, "Remote: Cannot add extra remote types on Windows (%s)", name.ForLog().c_str());
}

// Looks only at devices open now. The name must match in exact case, unlike in ClassifyDevice, and
// two boards of one kind give a single entry.
std::set<int> SDLController::GetNotifiableControllers()
{
    CCritSectLock lock(SDLCallLock());
    std::set<int> kinds;
    if (!m_initialised)
        return kinds;
    for (const auto& [instance, controller] : m_openControllers) {
        const std::string description = DescribeController(controller);
        for (const NotifiableController& row : kNotifiableControllerTable)
            if (description.find(row.name) != std::string::npos)
                kinds.insert(row.kind);
    }
    return kinds;
}
