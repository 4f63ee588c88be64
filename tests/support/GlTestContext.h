#pragma once
// One headless GL 3.3 context per test binary, made on first use and current
// on the main test thread. Pixel tests skip under ThreadSanitizer (Mesa's
// llvmpipe threads are not instrumented) and where no context can be made.
// A test source whose every case needs GL is named in QV_TSAN_SKIPPED_TESTS
// (tests/CMakeLists.txt), so the TSan tree does not build it at all.
#include "platform/gfx/HeadlessGlContext.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#define QV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_TEST_TSAN 1
#endif
#endif

// Null under ThreadSanitizer or where no context can be made.
inline gfx::HeadlessGlContext* SharedGlContext()
{
#ifdef QV_TEST_TSAN
    return nullptr;
#else
    // Kept until the process ends: destroying it unloads Mesa's driver, whose
    // leftovers LeakSanitizer then reports from an unknown module.
    static gfx::HeadlessGlContext* context = gfx::HeadlessGlContext::Create().release();
    return context;
#endif
}

inline bool SharedGlContextAvailable() { return SharedGlContext() != nullptr; }

#define QV_REQUIRE_GL()                                                                   \
    do {                                                                                  \
        if (!SharedGlContextAvailable())                                                  \
            GTEST_SKIP() << "no headless GL context (or built with ThreadSanitizer)";     \
    } while (0)
