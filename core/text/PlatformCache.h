#pragma once
// Facts about the platform that other parts report or test: pointing devices,
// the platform's fixed names, the web view's kind, the start-up parameters,
// whether the NEO Legends arcade stick was seen and whether the main window
// has the keyboard focus. The main thread writes (window, web view kind,
// start-up parameters, stick flag); any thread may read.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class SystemMetrics;

class PlatformCache {
public:
    // Created on first use (the device metrics are read then), destroyed at exit.
    static PlatformCache& GetInstance();

    // Reads the metrics once from the given source; the instance keeps it for
    // the focus query. GetInstance uses the system's source.
    explicit PlatformCache(std::unique_ptr<SystemMetrics> metrics);
    virtual ~PlatformCache();
    PlatformCache(const PlatformCache&) = delete;
    PlatformCache& operator=(const PlatformCache&) = delete;

    virtual std::string GetHardwareID();
    // The browser the front end runs in ("webkitgtk", "chromium-cdp"), as
    // the init message and the client's log report it; the program sets it
    // when it picks the browser.
    virtual std::string GetWebviewType();
    void SetWebviewType(const std::string& type);
    std::string GetAppPlatform() const { return m_appPlatform; }
    std::string GetDeviceOS() const { return m_deviceOS; }
    std::string GetDeviceModel() const { return m_deviceModel; }
    std::string GetDeviceABI() const { return m_deviceABI; }
    std::string GetDeviceKernelVersion() const { return m_deviceKernelVersion; }
    std::string GetStartupParams() const;

    bool HasMouse() const
    {
        const int forced = m_mouseOverride.load();
        return forced < 0 ? m_hasMouse : forced != 0;
    }
    bool HasTouch() const
    {
        const int forced = m_touchOverride.load();
        return forced < 0 ? m_hasTouch : forced != 0;
    }
    // Forces what HasTouch and HasMouse answer (1 present, 0 absent, -1 the
    // device's own answer): tests, and trying touch screens on a desktop.
    void OverridePointingDevices(int touch, int mouse)
    {
        m_touchOverride.store(touch);
        m_mouseOverride.store(mouse);
    }
    bool HasNeoLegendsStick() const { return m_neoLegendsStick.load(); }
    void SetNeoLegendsStick(bool seen) { m_neoLegendsStick.store(seen); }

    void SetMainWindow(void* window) { m_mainWindow.store(window); }
    // False until a main window is set; then true while it has the focus.
    bool IsAppFocused();

    // Logs the new parameters at level 5 (a sign-in code in them is masked,
    // since the log leaves the machine) and replaces the old ones. What the
    // line masks is masked in the page's lines from now on, held as this
    // text's own: the next text's replace them unless the page was handed
    // them (StartupTextHandedToPage).
    void SetStartupParams(const std::string& params);
    // Start-up text about to be handed to the page (the init message's, a
    // deep link's): what its line would mask stays masked in the page's
    // lines for the rest of the run. Called before it is handed, so that no
    // line the page writes meets it unmasked; any thread.
    void StartupTextHandedToPage(const std::string& text);

private:
    static std::string ReadDeviceModel();
    static std::string ReadKernelRelease();

    std::unique_ptr<SystemMetrics> m_metrics;
    const bool m_hasMouse;
    const bool m_hasTouch;
    std::atomic<bool> m_neoLegendsStick{false};
    std::atomic<int> m_touchOverride{-1};
    std::atomic<int> m_mouseOverride{-1};
    const bool m_focusOverride = false;
    const bool m_focusOverrideValue = false;
    const std::string m_appPlatform = "linux-x86_64";
    const std::string m_deviceOS = "linux";
    // The machine's product name (DMI), else the OS name.
    const std::string m_deviceModel = ReadDeviceModel();
    const std::string m_deviceABI = "x86_64";
    // The running kernel's release text, else the OS name.
    const std::string m_deviceKernelVersion = ReadKernelRelease();
    // The texts below may be replaced while another thread reads them.
    mutable std::mutex m_paramsMutex;
    std::string m_startupParams;
    std::string m_webviewType = "webkitgtk";   // the default browser's, until the program names its own
    std::atomic<void*> m_mainWindow{nullptr};
};
