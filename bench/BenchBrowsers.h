#pragma once
// The real browser backends a bench case runs side by side, by number:
// 0 Chromium's headless shell, 1 WebKitGTK (on one private Xvfb for the
// process, as GTK keeps its display connection until exit).
#include <memory>
#include <string>

#include "platform/browser/BrowserBackend.h"
#include "platform/browser/chromium/CdpBrowser.h"
#include "platform/browser/webkit/WebKitBrowser.h"
#include "tests/support/XvfbServer.h"

inline XvfbServer* BenchDisplay()
{
    static XvfbServer server;
    static std::string why;
    static bool started = server.Start(1280, 720, &why);
    return started ? &server : nullptr;
}

// Empty when the backend can run here, else why not.
inline std::string MissingBrowser(int backend)
{
    if (backend == 0)
        return CdpBrowser::FindBinary().empty() ? "chromium-headless-shell is not installed" : "";
    return BenchDisplay() ? "" : "no Xvfb for WebKitGTK";
}

inline std::shared_ptr<BrowserBackend> MakeBrowser(int backend)
{
    if (backend == 0)
        return std::make_shared<CdpBrowser>();
    auto webkit = std::make_shared<WebKitBrowser>();
    webkit->SetDisplayName(BenchDisplay()->display());
    return webkit;
}
