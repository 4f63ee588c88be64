#pragma once
// Something shown over the scene that takes the window's Escape key before
// the application's back action does (the edit dialog). The layer that shows
// it installs it; the window layer offers each Escape key-down to it first.
// Main thread only.
namespace engine2d {

class EscapeInterceptor {
public:
    virtual ~EscapeInterceptor() = default;
    // True when the key was used: the back action must not run.
    virtual bool interceptEscape() = 0;

    static void install(EscapeInterceptor* interceptor);
    // Only when it is the one installed.
    static void uninstall(EscapeInterceptor* interceptor);
    static EscapeInterceptor* installed();
    // True when the installed one took the key.
    static bool offer();
};

}  // namespace engine2d
