// The SDL controller source against SDL's virtual joysticks: hot-plug into
// gamepad slots and the remote, readings from buttons and axes, the fifth pad,
// duplicate arrivals, focus filtering, generated mappings, the built-in table,
// logging and shutdown.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "VirtualPads.h"
#include "core/log/CGLogMaskedValues.h"
#include "core/text/InputForm.h"
#include "core/text/PageValue.h"
#include "core/text/PlatformCache.h"
#include "input/ControllerChanges.h"
#include "input/PlatformController.h"
#include "input/SDLController.h"
#include "input/RealSDLImpl.h"
#include "input/SDLMappings.h"
#include "support/CapturingLogDestination.h"
#include "support/WaitUntil.h"

namespace {

using Events = std::vector<std::string>;

// Runs a real SDLController inside a PlatformController. Tests move virtual pads, call Step and
// then compare the listener's events, the merged reading or the log. Time comes from the test
// clock, so nothing here waits for a real scan interval.
class SDLControllerTest : public ::testing::Test {
protected:
    // Runs once, ahead of the first SetUp, because creating an SDLController there already starts
    // SDL.
    static void SetUpTestSuite() { VirtualPads::KeepHostDevicesOut(); }

    // The source is added only after the check for host joysticks, so a skipped test never reads a
    // real device. TearDown still runs after a skip or a failed assertion here, and therefore has
    // to cope with a half-built fixture.
    void SetUp() override
    {
        platform.TimeProvider().Override(&clock);
        // The controller asks for the focus through this function, so a test changes it simply by
        // assigning focused.
        sdl = std::make_unique<SDLController>(nullptr, [this] { return focused.load(); });
        ASSERT_TRUE(sdl->IsInitialised());
        if (pads.HostJoysticks() != 0)
            GTEST_SKIP() << "a joystick of this machine is attached; these tests use virtual pads only";
        platform.AddSource(sdl.get());
        platform.SetListener(&listener);
    }

    // The listener goes first so that it hears nothing of the teardown. The virtual pads are shut
    // down while the SDL source still exists. The source is not removed from platform, so nothing
    // may call Update on platform after the reset.
    void TearDown() override
    {
        platform.SetListener(nullptr);
        pads.Shutdown();
        sdl.reset();
    }

    // One update a scan interval later, so arrivals and departures show at once.
    void Step()
    {
        // A whole interval is needed for the next update to scan; one millisecond less would leave
        // a plugged or unplugged pad unnoticed until later.
        clock.Advance(PlatformController::kScanIntervalMs);
        platform.Update();
    }

    // An id without a reading gives an all-zero state, so a zero here does not prove that a pad is
    // connected. Tests that care also check the events or HasController.
    ControllerState Reading(int id) { return platform.GetControllerReading(GamepadIndex(id)).state; }

    // SDL finds a controller by instance id only while someone holds it open, so false means the
    // last reference has been closed. The lookup reads SDL's shared list and therefore takes the
    // same lock as the other SDL calls.
    bool ControllerOpen(int32_t instance)
    {
        CCritSectLock lock(SDLCallLock());
        return SDL_GameControllerFromInstanceID(instance) != nullptr;
    }

    // Atomic because the focus function runs inside updates, and one test updates from a second
    // thread.
    std::atomic<bool> focused{true};
    TestClock clock;
    RecordingListener listener;
    VirtualPads pads;
    PlatformController platform;
    std::unique_ptr<SDLController> sdl;
};

TEST_F(SDLControllerTest, HotPlugTakesASlotReadsButtonsAndFreesTheSlot)
{
    // Attach gives SDL's instance id, which stays with the pad while it is plugged in. It is not
    // the slot number and not the device index, which can shift as other devices come and go.
    const int32_t pad = pads.Attach("Test Pad");
    ASSERT_GE(pad, 0);
    Step();
    EXPECT_EQ(listener.Take(), (Events{"connected 0"}));
    EXPECT_TRUE(sdl->HasController(GamepadIndex(0)));
    // The forms are a bit mask, so the form's number is used as a shift.
    EXPECT_EQ(platform.GetControllerInputForms(GamepadIndex(0)), 1 << INPUT_FORM_GAMEPAD);

    pads.Button(pad, SDL_CONTROLLER_BUTTON_A, true);
    pads.Button(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    Step();
    EXPECT_EQ(Reading(0).buttons, 0x1000u | 0x0004u);
    // Events within one reading go from the lowest bit up, not in the order of pressing: A went
    // down first but is reported second.
    EXPECT_EQ(listener.Take(), (Events{"pressed 0 0x4", "pressed 0 0x1000"}));

    pads.Button(pad, SDL_CONTROLLER_BUTTON_A, false);
    Step();
    EXPECT_EQ(listener.Take(), (Events{"released 0 0x1000"}));

    // A pad unplugged with a button down reads as released, then goes missing.
    pads.Detach(pad);
    Step();
    EXPECT_EQ(listener.Take(), (Events{"released 0 0x4", "missing 0"}));
    EXPECT_FALSE(sdl->HasController(GamepadIndex(0)));
    EXPECT_FALSE(ControllerOpen(pad));
    // The whole reading is compared, so the change count has to be back at its initial value too,
    // not just the buttons and axes.
    EXPECT_EQ(platform.GetControllerReading(GamepadIndex(0)), ControllerReading());
}

// All the cases share one pad and leave their axis where they put it, so each checks only the
// field it names.
TEST_F(SDLControllerTest, AxesAndTriggersReadInTheControllerStateForm)
{
    const int32_t pad = pads.Attach("Test Pad");
    Step();
    // Exactly one of the two member pointers is set per row, which lets sticks and triggers share
    // a table despite their different types.
    struct Case {
        const char* what;
        SDL_GameControllerAxis axis;
        int16_t raw;
        int16_t ControllerState::*stick;  // null: a trigger
        uint8_t ControllerState::*trigger;
        int expected;
    };
    // SDL reports triggers as 0-32767 from the raw -32768..32767.
    const Case kCases[] = {
        {"left x passes through", SDL_CONTROLLER_AXIS_LEFTX, -1234, &ControllerState::leftX, nullptr, -1234},
        {"left y pushed down", SDL_CONTROLLER_AXIS_LEFTY, 32767, &ControllerState::leftY, nullptr, -32768},
        {"left y pushed up", SDL_CONTROLLER_AXIS_LEFTY, -32768, &ControllerState::leftY, nullptr, 32767},
        {"left y slightly down", SDL_CONTROLLER_AXIS_LEFTY, 100, &ControllerState::leftY, nullptr, -100},
        {"right x", SDL_CONTROLLER_AXIS_RIGHTX, 32767, &ControllerState::rightX, nullptr, 32767},
        {"right y pushed down", SDL_CONTROLLER_AXIS_RIGHTY, 32767, &ControllerState::rightY, nullptr, -32768},
        {"left trigger full", SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, nullptr, &ControllerState::leftTrigger, 255},
        {"left trigger at 127", SDL_CONTROLLER_AXIS_TRIGGERLEFT, VirtualPads::RawTrigger(128), nullptr,
         &ControllerState::leftTrigger, 0},
        {"right trigger half", SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0, nullptr, &ControllerState::rightTrigger, 127},
        {"right trigger released", SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768, nullptr, &ControllerState::rightTrigger,
         0},
    };
    // SDL's y axis grows downwards and the state's grows upwards, hence the changed sign: 100
    // becomes -100. The ends map to each other, since 32768 does not fit in 16 bits. For triggers,
    // raw 0 is the middle of the travel and gives 127 of 255.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        pads.Axis(pad, c.axis, c.raw);
        Step();
        const ControllerState state = Reading(0);
        // The two branches have different integer types, and the conditional widens both to int,
        // so negative stick values survive the comparison.
        EXPECT_EQ(c.stick != nullptr ? state.*(c.stick) : state.*(c.trigger), c.expected);
    }
}

// Gamepads have four slots, 0 to 3. A pad that finds them full must not keep its SDL handle, since
// no slot would be left to close it later.
TEST_F(SDLControllerTest, FifthGamepadGetsNoSlotAndItsHandleIsClosed)
{
    CapturingLogDestination log(CGLOG_WARNING);
    std::vector<int32_t> instances;
    for (const char* name : {"Pad A", "Pad B", "Pad C", "Pad D", "Pad E"})
        instances.push_back(pads.Attach(name));
    // All five arrivals are handled in this single update, in the order of attaching.
    Step();
    EXPECT_EQ(listener.Take(), (Events{"connected 0", "connected 1", "connected 2", "connected 3"}));
    EXPECT_TRUE(log.Contains("Joystick " + std::to_string(instances[4]) + " arrived"));
    EXPECT_TRUE(log.Contains("but I couldn't allocate a controller slot to it"));
    EXPECT_FALSE(ControllerOpen(instances[4]));

    pads.Button(instances[4], SDL_CONTROLLER_BUTTON_A, true);
    Step();
    EXPECT_TRUE(listener.Take().empty());

    // Gamepad 0 leaves: the others keep their slots; a newcomer takes slot 0.
    pads.Detach(instances[0]);
    Step();
    // The freed slot is not handed to the waiting fifth pad: only the departure is reported, and
    // the slot stays empty until a new pad arrives.
    EXPECT_EQ(listener.Take(), (Events{"missing 0"}));
    pads.Button(instances[1], SDL_CONTROLLER_BUTTON_B, true);
    Step();
    EXPECT_EQ(listener.Take(), (Events{"pressed 1 0x2000"}));
    const int32_t newcomer = pads.Attach("Pad F");
    Step();
    // The lowest free slot is taken, so the newcomer becomes 0 while pads 1 to 3 keep their ids.
    EXPECT_EQ(listener.Take(), (Events{"connected 0"}));
    pads.Button(newcomer, SDL_CONTROLLER_BUTTON_Y, true);
    Step();
    EXPECT_EQ(listener.Take(), (Events{"pressed 0 0x8000"}));
    // The departed fifth pad leaves no record to complain about except its own.
    pads.Detach(instances[4]);
    Step();
    EXPECT_TRUE(listener.Take().empty());
}

// SDL counts the opens of a controller, so handling a second arrival by opening it again adds a
// reference. Unless that is given back, the single close on departure would leave the controller
// open, which the last check would show.
TEST_F(SDLControllerTest, DuplicateArrivalOfAnOpenPadTakesNoSecondSlot)
{
    const int32_t pad = pads.Attach("Test Pad");
    Step();
    listener.Take();
    {
        CCritSectLock lock(SDLCallLock());
        SDL_Event event;
        SDL_zero(event);
        event.type = SDL_CONTROLLERDEVICEADDED;
        // In an added event this field holds the device index, unlike the other controller events,
        // where it holds the instance id.
        event.cdevice.which = pads.DeviceIndex(pad);
        // SDL returns 1 only when the event was really queued; 0 would mean it was filtered out,
        // and the test would then prove nothing.
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    Step();
    EXPECT_TRUE(listener.Take().empty());
    EXPECT_FALSE(sdl->HasController(GamepadIndex(1)));

    // The extra reference went back: one close on departure really closes it.
    pads.Detach(pad);
    Step();
    EXPECT_EQ(listener.Take(), (Events{"missing 0"}));
    EXPECT_FALSE(ControllerOpen(pad));
}

// No pad is attached here, so index 7 matches no device. The failed lookup has to end in a log
// line and leave every slot untouched.
TEST_F(SDLControllerTest, AnAddedEventForAMissingDeviceIsLogged)
{
    CapturingLogDestination log(CGLOG_ERROR);
    {
        CCritSectLock lock(SDLCallLock());
        SDL_Event event;
        SDL_zero(event);
        event.type = SDL_CONTROLLERDEVICEADDED;
        // Any index past the attached devices would do; the log line repeats this number.
        event.cdevice.which = 7;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    Step();
    EXPECT_TRUE(log.Contains("Cannot find controller for added event : 7"));
    EXPECT_TRUE(listener.Take().empty());
}

// Names are compared without regard to case. Some match as a whole and others by a word they
// contain, such as keyboard or mouse. A part of a listed name is not enough: "shield" alone stays
// a gamepad, as does an empty name.
TEST_F(SDLControllerTest, ClassifiesRemotesByName)
{
    struct Case {
        const char* name;
        int form;
    };
    const Case kCases[] = {
        {"Shield Remote", INPUT_FORM_TV_REMOTE},          // a listed name in other case
        {"MSTAR SMART TV KEYPAD", INPUT_FORM_TV_REMOTE},
        {"flirc.tv flirc", INPUT_FORM_TV_REMOTE},
        {"Wireless Keyboard 2.4G", INPUT_FORM_TV_REMOTE},  // contains keyboard
        {"My REMOTE", INPUT_FORM_TV_REMOTE},
        {"Keychron K2", INPUT_FORM_TV_REMOTE},
        {"Gaming Mouse", INPUT_FORM_TV_REMOTE},
        {"Numeric Keypad", INPUT_FORM_TV_REMOTE},
        {"Xbox Wireless Controller", INPUT_FORM_GAMEPAD},
        {"shield", INPUT_FORM_GAMEPAD},
        {"", INPUT_FORM_GAMEPAD},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sdl->ClassifyDevice(c.name), c.form);
    }
}

// The remote has its own id and uses up no gamepad slot: the pad attached after it still becomes
// 0, not 1.
TEST_F(SDLControllerTest, ARemoteByNameIsControllerMinusOne)
{
    const int32_t remote = pads.Attach("Amazon Fire TV Remote");
    const int32_t gamepad = pads.Attach("Test Pad");
    Step();
    EXPECT_EQ(listener.Take(), (Events{"connected -1", "connected 0"}));
    EXPECT_TRUE(sdl->HasController(GamepadIndex(-1)));
    EXPECT_FALSE(sdl->HasController(GamepadIndex(1)));

    pads.Button(remote, SDL_CONTROLLER_BUTTON_START, true);
    pads.Button(gamepad, SDL_CONTROLLER_BUTTON_X, true);
    Step();
    // Start is 0x0010 and X is 0x4000; each press has to show up under its own id only.
    EXPECT_EQ(Reading(-1).buttons, 0x0010u);
    EXPECT_EQ(Reading(0).buttons, 0x4000u);
    EXPECT_EQ(platform.GetControllerInputForms(GamepadIndex(-1)), 1 << INPUT_FORM_TV_REMOTE);

    pads.Detach(remote);
    Step();
    EXPECT_FALSE(sdl->HasController(GamepadIndex(-1)));
    EXPECT_FALSE(ControllerOpen(remote));
}

// Losing the focus must not block releases, or a button let go in another window would stay down
// for good. The loss itself releases nothing either.
TEST_F(SDLControllerTest, ButtonHeldBeforeFocusLossIsStillReleased)
{
    const int32_t pad = pads.Attach("Test Pad");
    Step();
    pads.Button(pad, SDL_CONTROLLER_BUTTON_A, true);
    Step();
    ASSERT_EQ(Reading(0).buttons, 0x1000u);
    focused = false;
    Step();
    EXPECT_EQ(Reading(0).buttons, 0x1000u);  // still held
    pads.Button(pad, SDL_CONTROLLER_BUTTON_A, false);
    Step();
    EXPECT_EQ(Reading(0).buttons, 0u);
}

// A button, a stick and a trigger are all moved away from rest, and none of them may reach the
// reading or the listener.
TEST_F(SDLControllerTest, PressesAndMotionWhileUnfocusedAreDropped)
{
    const int32_t pad = pads.Attach("Test Pad");
    Step();
    listener.Take();
    focused = false;
    pads.Button(pad, SDL_CONTROLLER_BUTTON_B, true);
    pads.Axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 20000);
    pads.Axis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    Step();
    EXPECT_TRUE(Reading(0).IsZero());
    EXPECT_TRUE(listener.Take().empty());
}

// The counterpart of the dropped motion: a return to rest has to get through in spite of the
// missing focus.
TEST_F(SDLControllerTest, StickReleasedWhileUnfocusedIsNotStuck)
{
    const int32_t pad = pads.Attach("Test Pad");
    Step();
    pads.Axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 30000);
    pads.Axis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    Step();
    ASSERT_EQ(Reading(0).leftX, 30000);
    ASSERT_EQ(Reading(0).rightTrigger, 255);

    focused = false;
    pads.Axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);  // let go while another window has the focus
    pads.Axis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    Step();
    focused = true;
    // Nothing moves between the two updates, so SDL has no new axis event to send. A source that
    // had lost the return to zero would still show 30000 and 255 here.
    Step();
    EXPECT_EQ(Reading(0).leftX, 0);
    EXPECT_EQ(Reading(0).rightTrigger, 0);
}

// The vendor is recognised and the product decides which mapping is generated. The same raw button
// 3 therefore means start (0x0010) in the short mapping and X (0x4000) in the full one.
TEST_F(SDLControllerTest, KnownVendorWithoutMappingGetsAGeneratedOne)
{
    struct Case {
        const char* what;
        uint16_t product;
        // The value is a raw joystick index, cast only because the pad helper takes SDL's
        // controller button type.
        SDL_GameControllerButton joystickButton;  // raw button index pressed
        uint32_t expectedBit;
        const char* mappingFragment;
    };
    const Case kCases[] = {
        {"short mapping", 0x1001, static_cast<SDL_GameControllerButton>(3), 0x0010, ",start:b3,"},
        {"full mapping", 0x2002, static_cast<SDL_GameControllerButton>(3), 0x4000, ",x:b3,"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CapturingLogDestination log(CGLOG_IMPORTANT);
        // A comma in the name must not leak into the mapping's fields.
        const int32_t stick = pads.Attach("Arcade, Stick", 0x3250, c.product, SDL_JOYSTICK_TYPE_UNKNOWN);
        ASSERT_GE(stick, 0);
        Step();
        // The second update gives a repeated announcement of the same stick the chance to take
        // another slot before the checks.
        Step();
        EXPECT_TRUE(log.Contains("Error getting mapping for joystick \"Arcade, Stick\""));
        // Commas separate the fields of a mapping line, so the one in the name becomes a space.
        // With the space already there that makes two, whereas the error line above shows the name
        // unchanged.
        EXPECT_TRUE(log.Contains("Adding generated mapping for \"Arcade  Stick\", vendor:product 3250:"));
        EXPECT_TRUE(log.Contains(c.mappingFragment));
        EXPECT_EQ(listener.Take(), (Events{"connected 0"}));  // one slot, however often SDL announces it
        EXPECT_FALSE(sdl->HasController(GamepadIndex(1)));

        pads.Button(stick, c.joystickButton, true);
        Step();
        EXPECT_EQ(Reading(0).buttons, c.expectedBit);
        // Unplugging frees slot 0 and emptying the listener drops the leftover events, so the next
        // case can again expect exactly one "connected 0".
        pads.Detach(stick);
        Step();
        listener.Take();
    }
}

// Without a mapping SDL does not treat the device as a game controller, so it must never reach the
// listener. The log gives the ids in hexadecimal, so that a mapping can be written for it.
TEST_F(SDLControllerTest, UnknownVendorWithoutMappingStaysAJoystick)
{
    CapturingLogDestination log(CGLOG_ERROR);
    pads.Attach("Mystery Stick", 0x1111, 0x2222, SDL_JOYSTICK_TYPE_UNKNOWN);
    Step();
    EXPECT_TRUE(log.Contains("Could not create a mapping for \"Mystery Stick\", unknown vendor:product 1111:2222"));
    EXPECT_TRUE(listener.Take().empty());
}

// SDL keys mappings by the id at the start of the line. The first good call therefore adds a row
// and the second, with the same line, updates it; both count as success. An unreadable line and an
// empty one return false.
TEST_F(SDLControllerTest, AddControllerMappingReportsBadLines)
{
    CapturingLogDestination log(CGLOG_TRACE);
    EXPECT_FALSE(sdl->AddControllerMapping("not a mapping", true));
    EXPECT_TRUE(log.Contains("SDL: Could not add controller mapping (error -1 / '"));
    EXPECT_FALSE(sdl->AddControllerMapping("", false));
    const std::string line = "03000000aaaa0000bbbb000000000000,Front End Pad,a:b0,b:b1,platform:Linux";
    EXPECT_TRUE(sdl->AddControllerMapping(line, true));
    EXPECT_TRUE(log.Contains("SDL: Added controller mapping '" + line + "'"));
    EXPECT_TRUE(sdl->AddControllerMapping(line, false));
    EXPECT_TRUE(log.Contains("SDL: Updated controller mapping '" + line + "'"));
}

// The client's own mapping lines and SDL's own lines are the client's text:
// whole, with a kept value standing in them and with the registry full. The
// page's line and what SDL says of it are the page's: masked, or withheld
// once the registry is full.
TEST_F(SDLControllerTest, OwnLinesStayWholeAndThePagesGoThroughTheMask)
{
    std::string longest;
    // The table ends with a null pointer, so no length is needed.
    for (const char* const* line = GetBuiltInMappings(); *line != nullptr; ++line)
        if (std::strlen(*line) > longest.size())
            longest = *line;
    // The chosen line has to be longer than the limit for a page's value, otherwise the test could
    // not tell whether the client's own lines escape that limit.
    ASSERT_GT(longest.size(), kMaxPageValueLogBytes);
    // The page may send the built-in line back: its name is then a kept value.
    const std::string guid = longest.substr(0, longest.find(','));
    // The kept value stands in the name field. The line's own id is a different one, so the masked
    // output still shows it.
    const std::string pageLine = "03000000aaaa0000cccc000000000000,PadOf " + guid + ",a:b0,platform:Linux";
    const std::string badPageLine = "PadOf " + guid;
    const std::string sdlLine = "joystick " + guid + " " + std::string(400, 'x');
    // Says where the text comes from and how it reaches the log: through AddControllerMapping as
    // the client's or the page's text, or from SDL itself, outside or inside a page scope.
    enum class Whose { Own, Page, SdlOwn, SdlOnPage };
    struct Case {
        const char* name;
        Whose whose;
        std::string text;
        bool ok;
        std::string emptyShows;  // a line the log holds with the registry empty
        std::string fullShows;   // and with it full
    };
    const std::vector<Case> cases = {
        {"a built-in line longer than a page's value", Whose::Own, longest, true,
         "SDL: Updated controller mapping '" + longest + "'", "SDL: Updated controller mapping '" + longest + "'"},
        {"SDL's own line", Whose::SdlOwn, sdlLine, true, "SDL  1: " + sdlLine, "SDL  1: " + sdlLine},
        {"the page's line", Whose::Page, pageLine, true,
         "SDL: Added controller mapping '03000000aaaa0000cccc000000000000,PadOf ****,a:b0,platform:Linux'",
         "SDL: Updated controller mapping '("},
        {"the page's bad line", Whose::Page, badPageLine, false, "for 'PadOf ****'",
         "for '(" + std::to_string(badPageLine.size()) + " bytes withheld: no room to mask the client's values in them)'"},
        {"SDL's line while it reads the page's", Whose::SdlOnPage, sdlLine, true,
         "SDL  1: joystick **** " + std::string(400, 'x'), "SDL  1: ("},
    };
    // The empty registry has to come first: that pass adds the page's mapping and logs "Added", so
    // the full pass finds it present and expects "Updated".
    for (const bool full : {false, true}) {
        CGLogForgetMaskedValues();
        std::vector<std::string> values = {guid};
        // Adds nothing in the first pass. In the second it adds one filler more than the registry
        // holds, on top of the id, so it is certain to overflow.
        for (size_t n = 0; full && n <= kMaxMaskedValues; ++n)
            values.push_back("FillValue" + std::to_string(n));
        CGLogAddMaskedValues(values);
        // Checks the precondition, since the expected texts below hold only for the registry state
        // this pass claims to have.
        ASSERT_EQ(CGLogMaskedValuesFull(), full);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (full ? ", registry full" : ", registry empty"));
            CapturingLogDestination log(CGLOG_TRACE);
            switch (c.whose) {
            case Whose::Own: EXPECT_EQ(sdl->AddControllerMapping(c.text, false), c.ok); break;
            // The argument's type alone marks the text as the page's; the call is otherwise the
            // same as for an own line.
            case Whose::Page: EXPECT_EQ(sdl->AddControllerMapping(PageValue(c.text), false), c.ok); break;
            // The prefix "SDL  1" in the expected text is the number of this SDL log category. The
            // "%s" keeps percent signs in the text from being read as a format.
            case Whose::SdlOwn: SDL_LogInfo(SDL_LOG_CATEGORY_ERROR, "%s", c.text.c_str()); break;
            case Whose::SdlOnPage: {
                // While this object lives, lines logged by SDL are treated as quoting the page. It
                // ends with the case, so the following rows are unaffected.
                RealSDLImpl::PageTextScope scope;
                SDL_LogInfo(SDL_LOG_CATEGORY_ERROR, "%s", c.text.c_str());
                break;
            }
            }
            EXPECT_TRUE(log.Contains(full ? c.fullShows : c.emptyShows)) << ::testing::PrintToString(log.Lines());
        }
    }
    // The registry outlives this test, so the fillers must go or they would change what later
    // tests log.
    CGLogForgetMaskedValues();
}

TEST_F(SDLControllerTest, NotifiableControllersAndControllerLog)
{
    EXPECT_TRUE(platform.GetNotifiableControllers().empty());
    const int32_t board = pads.Attach("Brook ZERO-Pi Fighting Board");
    const int32_t remote = pads.Attach("Shield Remote");
    // No update has run since the pads were attached, so the answer does not depend on their
    // having slots. The remote adds no entry of its own.
    EXPECT_EQ(platform.GetNotifiableControllers(), (std::set<int>{0}));

    CapturingLogDestination log(CGLOG_V_IMPORTANT);
    platform.LogControllers();
    const std::string prefix = "INTERNAL " + PlatformCache::GetInstance().GetAppPlatform();
    char expected[128];
    // The expected text stops at the opening bracket, leaving what follows in it unchecked. The
    // index is the value Attach gave and the player number is the slot.
    std::snprintf(expected, sizeof(expected), "%s SDL Controller : Player:  0 Index : %2d : Brook ZERO-Pi Fighting Board (",
                  prefix.c_str(), board);
    EXPECT_TRUE(log.Contains(expected));
    std::snprintf(expected, sizeof(expected), "%s SDL Remote : Index : %2d : Shield Remote (", prefix.c_str(), remote);
    EXPECT_TRUE(log.Contains(expected));
}

// The platform still holds the source after Shutdown and goes on calling it, so every query must
// give an empty answer instead of reaching into SDL. The open pad then goes missing at the next
// scan.
TEST_F(SDLControllerTest, ShutdownMakesTheSourceInert)
{
    const int32_t pad = pads.Attach("Test Pad");
    Step();
    listener.Take();
    sdl->Shutdown();
    EXPECT_FALSE(sdl->IsInitialised());
    EXPECT_FALSE(sdl->HasController(GamepadIndex(0)));
    EXPECT_TRUE(sdl->GetNotifiableControllers().empty());
    CapturingLogDestination log;
    sdl->LogControllers(5);
    EXPECT_TRUE(log.Contains("Unable to log controller types as SDL is not initialised."));
    Step();
    EXPECT_EQ(listener.Take(), (Events{"missing 0"}));
    (void)pad;
}

TEST_F(SDLControllerTest, MainAndInputThreadsUpdateTogether)
{
    // The main thread updates once per frame and the input polling thread
    // before every poll; SDL is driven from both under its one lock.
    const int32_t pad = pads.Attach("Test Pad");
    Step();  // opened before its buttons move: SDL reports no presses made before that
    std::atomic<bool> stop{false};
    std::thread inputThread([&] {
        while (!stop.load()) {
            platform.Update();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i) {
        const bool down = i % 2 == 0;
        pads.Button(pad, SDL_CONTROLLER_BUTTON_A, down);
        pads.Axis(pad, SDL_CONTROLLER_AXIS_LEFTX, static_cast<int16_t>(i * 1000));
        platform.Update();
        // Either thread may consume the two events, and an update can fall between them, so the
        // button and the axis may arrive in separate readings. Hence the wait for both. A failure
        // must not leave the function early, as destroying an unjoined thread ends the process.
        EXPECT_TRUE(WaitUntil([&] {
            // Both conditions are checked on one copy, so they describe the same moment.
            const ControllerState state = Reading(0);
            return ((state.buttons & 0x1000) != 0) == down && state.leftX == i * 1000;
        }));
    }
    stop.store(true);
    inputThread.join();
}

TEST_F(SDLControllerTest, APressAndReleaseBetweenUpdatesAreBothRead)
{
    const int32_t pad = pads.Attach("Test Pad");
    Step();
    listener.Take();
    ControllerChanges changes;
    // Registered after the pad has connected, so the inbox holds only the changes made below.
    platform.AddChangeSink(&changes);
    // All before one update: SDL has every edge queued.
    pads.Button(pad, SDL_CONTROLLER_BUTTON_A, true);
    pads.Button(pad, SDL_CONTROLLER_BUTTON_A, false);
    pads.Button(pad, SDL_CONTROLLER_BUTTON_B, true);
    pads.Button(pad, SDL_CONTROLLER_BUTTON_A, true);
    platform.Update();
    // B's press comes with A's release: the second press of A waits, and so
    // does everything after it.
    EXPECT_EQ(listener.Take(), (Events{"pressed 0 0x1000", "released 0 0x1000", "pressed 0 0x2000",
                                       "pressed 0 0x1000"}));
    std::vector<uint32_t> taken;
    while (const std::optional<ControllerReading> reading = changes.Take(GamepadIndex(0)))
        taken.push_back(reading->state.buttons);
    // One reading carries at most one edge per button. The first has A down (0x1000), the second A
    // up together with B down (0x2000), and the third A down again beside B (0x3000).
    EXPECT_EQ(taken, (std::vector<uint32_t>{0x1000, 0x2000, 0x3000}));
    EXPECT_FALSE(sdl->HasPendingInput());
    EXPECT_EQ(sdl->MergedEdges(), 0u);
    // The inbox is a local and goes before the platform, which must not be left holding a pointer
    // to it.
    platform.RemoveChangeSink(&changes);
}

TEST_F(SDLControllerTest, HeldEventsAreCappedAndTheStateStaysRight)
{
    const int32_t pad = pads.Attach("Test Pad");
    Step();
    listener.Take();
    // More edges than may wait, before one update: the oldest merge.
    const size_t toggles = SDLController::kMaxHeldEvents + 100;
    for (size_t i = 0; i < toggles; ++i)
        pads.Button(pad, SDL_CONTROLLER_BUTTON_X, i % 2 == 0);
    // Every edge is on the same button, so each needs a reading of its own, and one update does
    // only a limited number of rounds. The loop goes on until the source holds nothing back.
    do
        platform.Update();
    while (sdl->HasPendingInput());
    // Exactly the surplus is merged: kMaxHeldEvents + 100 edges against room for kMaxHeldEvents.
    EXPECT_EQ(sdl->MergedEdges(), 100u);
    EXPECT_EQ(Reading(0).buttons, 0u) << "the last edge was a release";
    // Nothing is left behind: a later press reads at once.
    pads.Button(pad, SDL_CONTROLLER_BUTTON_X, true);
    platform.Update();
    EXPECT_EQ(Reading(0).buttons, 0x4000u);
}

TEST(SDLControllerTablesTest, ButtonBitsFollowTheXInputLayout)
{
    // Indexed by SDL's button number, from A to the right direction. Back and guide, numbers 4 and
    // 5, share the bit 0x0020, so a reading cannot tell them apart.
    const uint32_t kExpected[] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0020, 0x0020, 0x0010, 0x0040,
                                  0x0080, 0x0100, 0x0200, 0x0001, 0x0002, 0x0004, 0x0008};
    for (unsigned button = 0; button < 15; ++button) {
        SCOPED_TRACE(button);
        EXPECT_EQ(SDLController::SDLButtonToBit(button), kExpected[button]);
    }
    // Buttons from 15 on have no bit and must give 0 rather than read past the table. The last
    // value is SDL's invalid button, -1, seen as unsigned.
    for (unsigned button : {15u, 20u, 255u, 0xFFFFFFFFu})
        EXPECT_EQ(SDLController::SDLButtonToBit(button), 0u);
}

TEST(SDLControllerTablesTest, InvertAxisKeepsTheEndsInRange)
{
    // Plain negation of -32768 would not fit in 16 bits, so it becomes 32767, and the other end
    // reaches the full -32768. Inverting twice is therefore not exact: -32767 goes to 32767 and
    // then to -32768.
    const int16_t kCases[][2] = {{0, 0}, {1, -1}, {-1, 1}, {32767, -32768}, {-32768, 32767}, {-32767, 32767}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(SDLController::InvertAxis(c[0]), c[1]);
    }
}

TEST(SDLControllerTablesTest, SdlLogLinesReachTheLogAtMappedLevels)
{
    // Pairs of SDL priority and log level. Priorities SDL does not define, such as 0 and 99, are
    // logged as errors, level 7.
    const int kLevels[][2] = {{SDL_LOG_PRIORITY_VERBOSE, 1}, {SDL_LOG_PRIORITY_DEBUG, 1}, {SDL_LOG_PRIORITY_INFO, 2},
                              {SDL_LOG_PRIORITY_WARN, 6},    {SDL_LOG_PRIORITY_ERROR, 7}, {SDL_LOG_PRIORITY_CRITICAL, 8},
                              {0, 7},                        {99, 7}};
    for (const auto& c : kLevels) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(RealSDLImpl::LogLevelForPriority(c[0]), c[1]);
    }
    RealSDLImpl::Instance();
    // Limited to this thread because the test counts records, and a line from another thread would
    // upset the count of one.
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    {
        CCritSectLock lock(SDLCallLock());
        SDL_LogMessage(SDL_LOG_CATEGORY_INPUT, SDL_LOG_PRIORITY_WARN, "pad %s", "trouble");
    }
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].level, 6);
    // The 7 is SDL's number for the input category, not the level, which is 6 and checked above.
    EXPECT_EQ(CapturingLogDestination::TextOf(log.Records()[0].text), "SDL  7: pad trouble");
}

TEST(SDLControllerLifetimeTest, ShutdownLeavesOtherSdlUsersRunning)
{
    VirtualPads::KeepHostDevicesOut();
    {
        CCritSectLock lock(SDLCallLock());
        // SDL counts the starts of each subsystem. This one stands for another part of the
        // program, whose count the controller must leave alone.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK), 0);  // another user of SDL
    }
    {
        SDLController sdl(nullptr, [] { return true; });
        EXPECT_TRUE(sdl.IsInitialised());
        sdl.Shutdown();
        sdl.Shutdown();  // twice, then the destructor: still one release
    }
    CCritSectLock lock(SDLCallLock());
    EXPECT_NE(SDL_WasInit(SDL_INIT_EVENTS), 0u);
    EXPECT_NE(SDL_WasInit(SDL_INIT_JOYSTICK), 0u);
    // Gives back the reference taken at the top. If the joystick subsystem is then still running,
    // the controller kept a reference; if it had stopped before, the controller released one too
    // many.
    SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u);
}

TEST(SDLMappingsTest, BuiltInTableIsSdlsDatabasePlusOurRows)
{
    VirtualPads::KeepHostDevicesOut();
    const char* const* table = GetBuiltInMappings();
    ASSERT_NE(table, nullptr);
    std::vector<std::string> lines;
    for (const char* const* line = table; *line != nullptr; ++line)
        lines.emplace_back(*line);
    ASSERT_GT(lines.size(), 100u);  // SDL 2.26 carries some 300 rows for Linux
    EXPECT_EQ(lines.front().rfind("03000000fa2d00000100000000000000,3DRUDDER,", 0), 0u);
    EXPECT_EQ(lines[1].rfind("03000000786901006e70000000000000,XInput Controller,", 0), 0u);
    EXPECT_EQ(lines.back().rfind("03000000120c00003101000000007801,Brook ZERO-Pi Fighting Board,", 0), 0u);
    size_t linuxRows = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_NE(line.find("platform:"), std::string::npos);
        // Two commas are the least a row can have: one after the id and one after the name.
        EXPECT_GE(std::count(line.begin(), line.end(), ','), 2);
        linuxRows += line.find("platform:Linux") != std::string::npos;
    }
    EXPECT_GT(linuxRows, 100u);
    // Comparing the pointers shows that a second call hands out the same table, so rows obtained
    // earlier remain usable.
    EXPECT_EQ(GetBuiltInMappings(), table);  // built once
}

// SDL's start takes SIGINT and SIGTERM for itself unless told not to: a quit
// sent to the client between the controllers' start and the frame loop's own
// handler was then an SDL event nobody reads, and the client ran on. In a
// fresh process, so this SDL start is SDL's first.
TEST(SDLControllerLifetimeTest, LeavesTheQuitSignalsToTheProgram)
{
    // This style starts the test program anew for the child, whereas a plain fork would inherit
    // whatever SDL had already set up in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code gives the result: 0 when both signals are untouched, 1 when one was taken and
    // 3 when SDL did not start. Both are first set to their default, so a handler inherited from
    // elsewhere cannot decide the outcome.
    EXPECT_EXIT(
        {
            VirtualPads::KeepHostDevicesOut();
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            SDLController sdl(nullptr, [] { return true; });
            if (!sdl.IsInitialised())
                std::_Exit(3);
            for (int quit : {SIGINT, SIGTERM}) {
                struct sigaction now = {};
                // With no new action given, the call only reads the current handler and changes
                // nothing.
                sigaction(quit, nullptr, &now);
                if (now.sa_handler != SIG_DFL) {
                    std::fprintf(stderr, "signal %d taken\n", quit);
                    std::_Exit(1);
                }
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
