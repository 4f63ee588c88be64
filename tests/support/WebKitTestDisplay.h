#pragma once
// One private X server for a test process that runs WebKitGTK, kept until
// the process ends: GTK keeps its display connection for the process's life.
// The process's GTK thread ends before that server does. The exit's static
// destructors stop the server, and a GTK thread still polling it meets the
// lost connection, whose handler (GDK's) ends the process with status 1
// after every test passed.
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/browser/webkit/WebKitBrowser.h"
#include "support/XvfbServer.h"

inline XvfbServer* WebKitTestDisplay(std::string* why)
{
    static XvfbServer server;
    static std::string failure;
    static const bool started = [] {
        const bool ok = server.Start(1280, 720, &failure);
        // Registered once the server is made, so it runs before the server's end.
        std::atexit([] { WebKitBrowser::EndProcessGtkThread(std::chrono::seconds(10)); });
        return ok;
    }();
    if (!started)
        *why = failure;
    return started ? &server : nullptr;
}
