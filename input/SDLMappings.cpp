#include "input/SDLMappings.h"

#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "core/sync/CCritSect.h"
#include "input/RealSDLImpl.h"

namespace {

// The rows our table always holds, whatever SDL's own database has: the
// first and the typical Windows rows, and the fight board that
// GetNotifiableControllers looks for, which stays last.
const char kFirstRow[] =
    "03000000fa2d00000100000000000000,3DRUDDER,leftx:a0,lefty:a1,rightx:a5,righty:a2,platform:Windows,";
const char kXInputRow[] =
    "03000000786901006e70000000000000,XInput Controller,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,"
    "dpright:h0.2,dpup:h0.1,guide:b10,leftshoulder:b4,leftstick:b8,lefttrigger:a2,leftx:a0,lefty:a1,"
    "rightshoulder:b5,rightstick:b9,righttrigger:a5,rightx:a3,righty:a4,start:b7,x:b2,y:b3,platform:Windows,";
const char kLastRow[] =
    "03000000120c00003101000000007801,Brook ZERO-Pi Fighting Board,a:b0,b:b1,x:b2,y:b3,back:b10,guide:b6,"
    "start:b7,leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,lefttrigger:a2,"
    "righttrigger:a5,platform:Windows";

struct MappingTable {
    std::vector<std::string> lines;
    std::vector<const char*> pointers;
};

MappingTable BuildTable()
{
    MappingTable table;
    table.lines.emplace_back(kFirstRow);
    table.lines.emplace_back(kXInputRow);

    // The rest comes from the mapping database compiled into the system's
    // SDL2 for this platform, enumerated through SDL's own API; nothing is
    // fetched or read from a file. SDL loads it when the joystick subsystem
    // starts, so bring that up for the enumeration if nobody has.
    CCritSectLock lock(SDLCallLock());
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");   // the quit signals stay the program's
    const bool startedHere = SDL_WasInit(SDL_INIT_JOYSTICK) == 0 && SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    const std::string platformField = std::string("platform:") + SDL_GetPlatform();
    const int count = SDL_GameControllerNumMappings();
    for (int i = 0; i < count; ++i) {
        char* mapping = SDL_GameControllerMappingForIndex(i);
        if (mapping == nullptr)
            continue;
        std::string line(mapping);
        SDL_free(mapping);
        if (line.find("platform:") == std::string::npos)
            line += "," + platformField;
        table.lines.push_back(std::move(line));
    }
    if (startedHere)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);

    table.lines.emplace_back(kLastRow);
    for (const std::string& line : table.lines)
        table.pointers.push_back(line.c_str());
    table.pointers.push_back(nullptr);
    return table;
}

}  // namespace

const char* const* GetBuiltInMappings()
{
    // SDL's log output reaches our log from the first SDL call on.
    RealSDLImpl::Instance();
    // The SDL lock first, then the one-time build: a caller already holding
    // the lock can never wait on a build that waits for the lock.
    CCritSectLock lock(SDLCallLock());
    static const MappingTable table = BuildTable();
    return table.pointers.data();
}
