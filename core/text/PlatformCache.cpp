#include "core/text/PlatformCache.h"

#include <sys/utsname.h>

#include <fstream>

#include "core/log/CGLog.h"
#include "core/log/CGLogMaskedValues.h"
#include "core/text/CommandRedaction.h"
#include "platform/system/SystemMetrics.h"

std::string PlatformCache::ReadDeviceModel()
{
    std::ifstream file("/sys/class/dmi/id/product_name");
    std::string name;
    std::getline(file, name);
    // A firmware string: bounded, printable ASCII only.
    std::string clean;
    for (char c : name.substr(0, 128))
        if (c >= 0x20 && c < 0x7F)
            clean += c;
    while (!clean.empty() && clean.back() == ' ')
        clean.pop_back();
    return clean.empty() ? "linux" : clean;
}

std::string PlatformCache::ReadKernelRelease()
{
    struct utsname names {};
    if (uname(&names) != 0 || names.release[0] == 0)
        return "linux";
    return names.release;
}

PlatformCache& PlatformCache::GetInstance()
{
    static PlatformCache instance(CreateLinuxSystemMetrics());
    return instance;
}

PlatformCache::PlatformCache(std::unique_ptr<SystemMetrics> metrics)
    : m_metrics(std::move(metrics)),
      m_hasMouse(m_metrics && m_metrics->MousePresent()),
      m_hasTouch(m_metrics && m_metrics->DigitizerPresent())
{
}

PlatformCache::~PlatformCache() = default;

std::string PlatformCache::GetHardwareID()
{
    return "unknown";
}

std::string PlatformCache::GetWebviewType()
{
    std::lock_guard<std::mutex> lock(m_paramsMutex);
    return m_webviewType;
}

void PlatformCache::SetWebviewType(const std::string& type)
{
    std::lock_guard<std::mutex> lock(m_paramsMutex);
    m_webviewType = type;
}

std::string PlatformCache::GetStartupParams() const
{
    std::lock_guard<std::mutex> lock(m_paramsMutex);
    return m_startupParams;
}

bool PlatformCache::IsAppFocused()
{
    if (m_focusOverride)
        return m_focusOverrideValue;
    void* window = m_mainWindow.load();
    return window != nullptr && m_metrics && m_metrics->ForegroundWindow() == window;
}

void PlatformCache::SetStartupParams(const std::string& params)
{
    // The page may be handed these parameters at any time and echo them in
    // its lines: what this line masks is masked there too, at once. Only
    // what the page was handed is kept for the run, so that hand-overs it
    // never saw (a sign-in code's) do not fill the registry.
    const StartupParamsShape shape = ShapeStartupParamsForLog(params);
    CGLogHoldMaskedValues(shape.masked);
    CGLog(CGLOG_V_IMPORTANT, "Startup params set: '%s'", shape.shown.c_str());
    std::lock_guard<std::mutex> lock(m_paramsMutex);
    m_startupParams = params;
}

void PlatformCache::StartupTextHandedToPage(const std::string& text)
{
    CGLogAddMaskedValues(ShapeStartupParamsForLog(text).masked);
}
