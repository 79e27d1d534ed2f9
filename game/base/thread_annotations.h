#pragma once
// Clang's thread-safety attributes; other compilers see nothing. The clang check in the
// tests builds the record's and the server's sources with -Wthread-safety -Werror.
#if defined(__clang__)
#define TILORA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TILORA_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(name) TILORA_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY TILORA_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(m) TILORA_THREAD_ATTRIBUTE(guarded_by(m))
#define PT_GUARDED_BY(m) TILORA_THREAD_ATTRIBUTE(pt_guarded_by(m))
#define REQUIRES(...) TILORA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TILORA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TILORA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TILORA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TILORA_THREAD_ATTRIBUTE(assert_capability(x))
#define TRY_ACQUIRE(...) TILORA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS TILORA_THREAD_ATTRIBUTE(no_thread_safety_analysis)
