#pragma once
// The client program's own options ("--name=value"), read once at process
// entry. Everything that does not start with "--" is left to the start-up
// parameters (deep links, "-localServer=", "-EpicPortal", ...), which the
// shell stores whole.
#include <chrono>
#include <string>

#include "core/text/UrlText.h"

struct ClientOptions {
    bool help = false;
    std::string logFile;   // empty: no log file
    int logLevel = 4;      // the log file's lowest level (state changes up)
    // The front end's root, read once here; an empty text: the build's own.
    RootAddress frontEnd;
    std::string browser = "webkit";  // the front end's browser: "webkit" or "chromium"
    // Set when the command line is refused: what to tell the user (exit 2).
    std::string error;
};

ClientOptions ParseClientOptions(int argc, const char* const* argv);

// The text "--help" prints.
std::string ClientUsage(const char* program);

// Why the window cannot open on the display named (DISPLAY's value, null when
// unset), or empty when a display is
// reachable as far as can be told without opening one (a local X display's
// socket answers; a remote one is left to the window system).
std::string MissingDisplayReason(const char* display);

// Whether a local X display answers a client within the bound: its server
// sends the reply to a connection's setup. False for a display that takes the
// connection and never answers, for one nothing listens on, and for a remote
// one (not probed: its name may need the network to resolve). At most the
// bound on the calling thread.
bool DisplayAnswers(const char* display, std::chrono::milliseconds bound);
