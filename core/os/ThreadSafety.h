#pragma once
// Clang's thread-safety attributes under short names: locks are capabilities,
// members name the lock that guards them, and the clang build checks every
// access (-Wthread-safety). Other compilers see nothing.
#if defined(__clang__)
#define QV_TS_ATTRIBUTE(x) __attribute__((x))
#else
#define QV_TS_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) QV_TS_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY QV_TS_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) QV_TS_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) QV_TS_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRE(...) QV_TS_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QV_TS_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QV_TS_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QV_TS_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) QV_TS_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define REQUIRES(...) QV_TS_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QV_TS_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QV_TS_ATTRIBUTE(no_thread_safety_analysis)
