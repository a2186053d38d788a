/*
 * Attributes by which the compiler checks the use of locks at build time; they add no code at run
 * time.
 */
#pragma once

// Clang thread-safety annotations; empty for other compilers.
#if defined(__clang__)
#define PAVOK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PAVOK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) PAVOK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY PAVOK_THREAD_ANNOTATION(scoped_lockable)
// Covers the variable itself; PT_GUARDED_BY covers the data a pointer leads to.
#define GUARDED_BY(x) PAVOK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) PAVOK_THREAD_ANNOTATION(pt_guarded_by(x))
// Without an argument, as on TCriticalSection::Enter, it means the object itself.
#define ACQUIRE(...) PAVOK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PAVOK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define REQUIRES(...) PAVOK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) PAVOK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS PAVOK_THREAD_ANNOTATION(no_thread_safety_analysis)
