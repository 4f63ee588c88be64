#pragma once
// The controller source for every gamepad and TV remote SDL2 can see: brings
// up SDL's joystick and game-controller subsystems with the built-in mapping
// table, opens each game controller as it arrives, gives it one of four
// gamepad slots or makes it a remote (controller -1), and keeps its state from
// SDL's events.
//
// The ControllerSource operations run inside PlatformController::Update (under
// "ScanControllers"), on the controller pump's thread;
// construction, AddControllerMapping and destruction on the main thread. Every
// SDL call is made with "SDLCalls" held.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/sync/CCritSect.h"
#include "input/ControllerSource.h"
#include "input/SDLImpl.h"

class PageValue;

class SDLController final : public ControllerSource {
public:
    // Whether the application window has the focus; axis motion and presses
    // are dropped while it has not.
    using FocusQuery = std::function<bool()>;

    // Null SDL means the process-wide RealSDLImpl; an empty focus query asks
    // PlatformCache::IsAppFocused.
    explicit SDLController(SDLImpl* sdl = nullptr, FocusQuery isAppFocused = {});
    ~SDLController() override;
    SDLController(const SDLController&) = delete;
    SDLController& operator=(const SDLController&) = delete;

    InputFormSet GetReading(GamepadIndex id, ControllerReading& reading) override;
    void Update() override;
    bool HasController(GamepadIndex id) override;
    void LogControllers(int level) override;
    void AddRemoteType(const PageValue& name) override;
    std::set<int> GetNotifiableControllers() override;
    void Shutdown() override;
    // True while events wait that an Update held back: each Update changes a
    // button at most once, so a press and its release that SDL queued together
    // reach two readings instead of cancelling out in one.
    bool HasPendingInput() override;

    // SDL events held back at most (a second of a 1000 Hz flood of presses
    // and releases, beyond what the controller layer queues); a device
    // flooding faster than the readings are taken has its oldest held events
    // applied at once (their edges merge and are counted) instead of growing
    // the list.
    static constexpr size_t kMaxHeldEvents = 1024;
    // Button edges merged because the held events were full.
    uint64_t MergedEdges() const { return m_mergedEdges.load(); }

    // Adds one mapping line to SDL. With reAddJoysticks, joysticks that were
    // no game controller before are offered to SDL again, so that one the new
    // line covers arrives as a controller. The client's own line (its
    // built-in table, one it generated for a device) is logged whole; the
    // page's is logged as a page's value, and so are SDL's lines about it.
    bool AddControllerMapping(const std::string& text, bool reAddJoysticks);
    bool AddControllerMapping(const PageValue& text, bool reAddJoysticks);

    bool IsInitialised() const { return m_initialised; }

    // INPUT_FORM_TV_REMOTE for remote names, else INPUT_FORM_GAMEPAD.
    int ClassifyDevice(const std::string& name);
    // The ControllerState bit of an SDL game-controller button; 0 for others.
    static uint32_t SDLButtonToBit(unsigned button);
    // -v, except that -32768 and 32767 swap, so that up is positive.
    static int16_t InvertAxis(int16_t value);

private:
    // `page` is the page's value `text` came from, null for the client's own.
    bool AddMapping(const std::string& text, const PageValue* page, bool reAddJoysticks);
    void HandleEvent(const SDL_Event& event, bool focused);
    void ControllerArrived(int deviceIndex);
    void ControllerLeft(int32_t instance);
    void AddGeneratedMapping(int deviceIndex);
    int FindControllerId(int32_t instance) const;
    std::string DescribeController(SDLImpl::Controller* controller);
    void ReleaseAll();
    // The events HandleEvent acts on (the raw joystick ones SDL also queues
    // are only logged, so they need not wait their turn).
    static bool ChangesState(uint32_t type);
    // Whether the event would change a button this Update already changed.
    bool ChangesAChangedButton(const SDL_Event& event, bool focused);

    std::unordered_map<int32_t, ControllerState> m_padStates;
    std::unordered_map<int, int32_t> m_gamepadSlots;
    std::unordered_set<int32_t> m_remoteInstances;
    std::unordered_map<int32_t, SDLImpl::Controller*> m_openControllers;
    SDLImpl* m_sdl;
    CCritSect m_remotesLock{"RemotesList"};
    std::unordered_set<std::string> m_remoteNames;  // lower case
    bool m_initialised = false;
    // Which subsystems this object brought up, so that it ends exactly those
    // and leaves any other SDL user of the process (audio) running.
    bool m_joystickUp = false;
    bool m_controllerUp = false;
    FocusQuery m_isAppFocused;
    // Held events from m_heldStart on, oldest first.
    std::vector<SDL_Event> m_heldEvents;
    size_t m_heldStart = 0;
    // Instance and the button bits the current Update changed; cleared, not
    // freed, between updates so the polling thread does not allocate.
    std::vector<std::pair<int32_t, uint32_t>> m_changedButtons;
    std::atomic<uint64_t> m_mergedEdges{0};
};
