/*
 * Routes Escape to one global interceptor that is not owned here, so it has to be uninstalled
 * before it is destroyed.
 */
#include "engine/scene/EscapeInterceptor.h"

namespace engine2d {

namespace {
EscapeInterceptor* g_installed = nullptr;
}

void EscapeInterceptor::install(EscapeInterceptor* interceptor) { g_installed = interceptor; }

void EscapeInterceptor::uninstall(EscapeInterceptor* interceptor)
{
    // A newer interceptor may have replaced this one; a late uninstall must leave the newer in
    // place.
    if (g_installed == interceptor)
        g_installed = nullptr;
}

EscapeInterceptor* EscapeInterceptor::installed() { return g_installed; }

bool EscapeInterceptor::offer() { return g_installed && g_installed->interceptEscape(); }

}  // namespace engine2d
