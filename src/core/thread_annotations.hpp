#pragma once
// Lock rules written so that clang's thread-safety analysis checks them
// (-Wthread-safety, on in the clang build): a member MG_GUARDED_BY(m) is read
// or written only with m held, a function MG_REQUIRES(m) is called only with
// it held, MG_EXCLUDES(m) only without it. Under other compilers every macro
// expands to nothing.
//
// libstdc++'s mutexes carry no annotations: members under a lock rule use
// mg::Mutex and mg::SharedMutex (core/mutex.hpp).

#if defined(__clang__)
#define MG_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MG_THREAD_ANNOTATION(x)
#endif

#define MG_CAPABILITY(name) MG_THREAD_ANNOTATION(capability(name))
#define MG_SCOPED_CAPABILITY MG_THREAD_ANNOTATION(scoped_lockable)
#define MG_GUARDED_BY(m) MG_THREAD_ANNOTATION(guarded_by(m))
#define MG_PT_GUARDED_BY(m) MG_THREAD_ANNOTATION(pt_guarded_by(m))
#define MG_REQUIRES(...) MG_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define MG_REQUIRES_SHARED(...) MG_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define MG_ACQUIRE(...) MG_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define MG_ACQUIRE_SHARED(...) MG_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define MG_RELEASE(...) MG_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define MG_RELEASE_SHARED(...) MG_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define MG_RELEASE_GENERIC(...) MG_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define MG_TRY_ACQUIRE(...) MG_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define MG_EXCLUDES(...) MG_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define MG_RETURN_CAPABILITY(m) MG_THREAD_ANNOTATION(lock_returned(m))
// For the few functions whose locking the analysis cannot follow; say why
// beside each use.
#define MG_NO_THREAD_SAFETY_ANALYSIS MG_THREAD_ANNOTATION(no_thread_safety_analysis)
