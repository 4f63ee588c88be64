#pragma once
// The services the shell calls that belong to the layers above the engine:
// the off-screen web view, the second instance's hand-over receiver, the
// Epic Online Services tick, the platform login, the translations and the
// metrics pass. Each entry has a default that logs and does nothing (or
// answers the neutral value), so the shell runs before those services exist;
// a service installs its own function at start-up, before the scene is made,
// and tests install recorders. Main thread only, apart from metricsPass,
// which runs on "MetricsThread".
#include <cstdint>
#include <functional>
#include <string>

class QuorvellaScene;

struct ShellServices {
    // The web view API: process-wide functions over the single web view.
    std::function<void()> ensureWebView;
    std::function<void()> show;
    std::function<void()> hide;
    std::function<void(const std::u16string& url)> loadURL;
    // A new browser at the address once the web view gave up starting them.
    std::function<void(const std::u16string& url)> restartWebView;
    std::function<void(const std::u16string& message)> messageToWebView;
    std::function<void()> requestFocus;
    std::function<void(bool clear)> ClearCacheOnExit;
    std::function<void()> webViewShutdown;

    // The running instance's receiver of a second instance's start-up
    // parameters (the copy-data message): the exact bytes it sent.
    std::function<void(const std::string& bytes)> copyData;

    // Epic Online Services: its per-frame tick and its shut-down.
    std::function<void()> epicTick;
    std::function<void()> epicShutdown;

    // The platform login: its shut-down, and the sender of its front-end messages.
    std::function<void()> platformLoginShutdown;
    std::function<void(std::function<void(const std::u16string&)> sender)> platformLoginSetMessageSender;

    // Translations: the interface language (0 English, 1 Simplified
    // Chinese, 2 Thai), its code, and a key's text in a namespace.
    std::function<int()> language;
    std::function<std::string()> languageCode;
    std::function<std::string(const std::string& key, const std::string& space)> translate;

    // The store's name for the front end and the log.
    std::function<std::u16string()> storeName;

    // The metrics loop, on "MetricsThread": one pass, then how long the loop
    // waits before the next (from the time it asks, so an early wake waits
    // only the rest of the period).
    std::function<void(QuorvellaScene& scene)> metricsPass;
    std::function<uint32_t(QuorvellaScene& scene)> metricsWait;
};

// The process-wide table; entries left empty are never called.
ShellServices& GetShellServices();
// Puts every entry back to its default (tests).
void ResetShellServices();
