/*
 * Passes SDLImpl calls to the matching SDL2 functions while holding one process-wide lock, and
 * copies the C strings SDL returns into std::string before that lock is released. SDLController
 * takes the same lock around whole sequences of these calls, so the lock must let the thread that
 * holds it enter again. The constructor also sends SDL's log lines to CGLog, where a per-thread
 * count of open PageTextScopes decides how a line is written.
 */
#include "input/RealSDLImpl.h"

#include <SDL2/SDL.h>

#include "core/sync/CCritSect.h"
#include "core/log/CGLog.h"
#include "core/text/PageValue.h"

// The function-local static is built on the first call, so the lock exists however early another
// source file's static object asks for it.
CCritSect& SDLCallLock()
{
    static CCritSect lock("SDLCalls");
    return lock;
}

namespace {

std::string TextOf(const char* text)
{
    // Building a std::string from a null pointer is undefined, so null becomes the empty string
    // that callers test for.
    return text != nullptr ? std::string(text) : std::string();
}

// Takes ownership of an SDL-allocated text.
std::string TakeText(char* text)
{
    std::string result = TextOf(text);
    SDL_free(text);
    return result;
}

// An SDL line is short; a mapping it quotes is at most a few hundred bytes.
constexpr size_t kMaxSDLLineBytes = 1024;

// How many PageTextScopes this thread is inside: SDL logs on the thread that
// called it.
thread_local int t_pageTextScopes = 0;

void SDLLogBridge(void* /*userdata*/, int category, SDL_LogPriority priority, const char* message)
{
    const std::string text = message != nullptr ? message : "";
    const int level = RealSDLImpl::LogLevelForPriority(priority);
    // SDL quotes what it was given: only while it handles the page's text
    // may that be the page's.
    if (t_pageTextScopes > 0)
        CGLog(level, "SDL %2d: %s", category, PageValue(text).ForLog(kMaxSDLLineBytes).c_str());
    else
        CGLog(level, "SDL %2d: %s", category, text.c_str());
}

}  // namespace

// A count and not a flag, so scopes can nest: when an inner one ends, 2 drops to 1 and lines still
// count as quoting the page.
RealSDLImpl::PageTextScope::PageTextScope() { ++t_pageTextScopes; }

RealSDLImpl::PageTextScope::~PageTextScope() { --t_pageTextScopes; }

RealSDLImpl& RealSDLImpl::Instance()
{
    static RealSDLImpl instance;
    return instance;
}

RealSDLImpl::RealSDLImpl()
{
    CCritSectLock lock(SDLCallLock());
    SDL_LogSetOutputFunction(SDLLogBridge, nullptr);
    // SDL lets every priority through, which leaves the filtering to CGLog's levels.
    SDL_LogSetAllPriority(SDL_LOG_PRIORITY_VERBOSE);
}

int RealSDLImpl::LogLevelForPriority(int priority)
{
    switch (priority) {
    case SDL_LOG_PRIORITY_VERBOSE:
    case SDL_LOG_PRIORITY_DEBUG:
        return CGLOG_TRACE;
    case SDL_LOG_PRIORITY_INFO:
        return CGLOG_INFO;
    case SDL_LOG_PRIORITY_WARN:
        return CGLOG_WARNING;
    case SDL_LOG_PRIORITY_ERROR:
        return CGLOG_ERROR;
    case SDL_LOG_PRIORITY_CRITICAL:
        return CGLOG_CRITICAL;
    default:
        // A priority outside SDL's known values is logged as an error so that it is not
        // overlooked.
        return CGLOG_ERROR;
    }
}

bool RealSDLImpl::PollEvent(SDL_Event& event)
{
    CCritSectLock lock(SDLCallLock());
    return SDL_PollEvent(&event) != 0;
}

int RealSDLImpl::NumJoysticks()
{
    CCritSectLock lock(SDLCallLock());
    return SDL_NumJoysticks();
}

SDLImpl::Controller* RealSDLImpl::GameControllerOpen(int deviceIndex)
{
    CCritSectLock lock(SDLCallLock());
    // Null on failure. Each successful open takes a reference that needs its own
    // GameControllerClose.
    return SDL_GameControllerOpen(deviceIndex);
}

bool RealSDLImpl::IsGameController(int deviceIndex)
{
    CCritSectLock lock(SDLCallLock());
    return SDL_IsGameController(deviceIndex) == SDL_TRUE;
}

std::string RealSDLImpl::JoystickNameForIndex(int deviceIndex)
{
    CCritSectLock lock(SDLCallLock());
    return TextOf(SDL_JoystickNameForIndex(deviceIndex));
}

std::string RealSDLImpl::DeviceGUIDString(int deviceIndex)
{
    CCritSectLock lock(SDLCallLock());
    // A GUID's text is 32 hex digits and a terminator, so it fits with room to spare.
    char text[128] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(deviceIndex), text, sizeof(text));
    return text;
}

std::string RealSDLImpl::MappingForDeviceGUID(int deviceIndex)
{
    CCritSectLock lock(SDLCallLock());
    // SDL allocates this text, so TakeText copies and frees it. No mapping gives an empty string,
    // which HandleEvent takes as its cue to generate one.
    return TakeText(SDL_GameControllerMappingForGUID(SDL_JoystickGetDeviceGUID(deviceIndex)));
}

int32_t RealSDLImpl::ControllerInstanceID(Controller* controller)
{
    CCritSectLock lock(SDLCallLock());
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
}

std::string RealSDLImpl::ControllerName(Controller* controller)
{
    CCritSectLock lock(SDLCallLock());
    return TextOf(SDL_GameControllerName(controller));
}

void RealSDLImpl::GameControllerClose(Controller* controller)
{
    CCritSectLock lock(SDLCallLock());
    SDL_GameControllerClose(controller);
}

std::string RealSDLImpl::ControllerMapping(Controller* controller)
{
    CCritSectLock lock(SDLCallLock());
    return TakeText(SDL_GameControllerMapping(controller));
}

uint16_t RealSDLImpl::DeviceVendor(int deviceIndex)
{
    CCritSectLock lock(SDLCallLock());
    return SDL_JoystickGetDeviceVendor(deviceIndex);
}

uint16_t RealSDLImpl::DeviceProduct(int deviceIndex)
{
    CCritSectLock lock(SDLCallLock());
    return SDL_JoystickGetDeviceProduct(deviceIndex);
}

SDLImpl::Joystick* RealSDLImpl::ControllerGetJoystick(Controller* controller)
{
    CCritSectLock lock(SDLCallLock());
    // The joystick belongs to the controller: it must not be closed on its own or used after the
    // controller is closed.
    return SDL_GameControllerGetJoystick(controller);
}

std::string RealSDLImpl::JoystickName(Joystick* joystick)
{
    CCritSectLock lock(SDLCallLock());
    return TextOf(SDL_JoystickName(joystick));
}
