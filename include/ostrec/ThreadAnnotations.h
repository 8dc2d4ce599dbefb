#pragma once
// Lock contracts the compiler checks. Clang's -Wthread-safety analysis reads these attributes
// (scripts/check-locks runs it over the library); other compilers see nothing.
//
//   std::mutex mMutex;
//   int mCount GUARDED_BY(mMutex) = 0;           // read or written only with mMutex held
//   Record* mRecord PT_GUARDED_BY(mRecordLock);  // the pointee is guarded, the pointer is not
//   void bumpLocked() REQUIRES(mMutex);          // the caller holds mMutex
//   void bump() EXCLUDES(mMutex);                // takes mMutex itself: never call it holding mMutex
//
// std::mutex, std::lock_guard and std::scoped_lock carry the attributes in libc++ (with
// _LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS); std::shared_mutex, std::unique_lock and
// std::shared_lock do not, so code that needs a reader-writer mutex uses SharedMutex, and an
// unlockable or condition-variable lock UniqueLock, SharedLock below. A lambda that runs under a lock its caller holds (a condition variable's
// predicate) names the lock: `[this]() REQUIRES(mMutex) { return ready; }`.
//
// Each macro is left alone when the platform's own headers define it already, with the same
// meaning.

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define OST_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OST_THREAD_ANNOTATION(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) OST_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY OST_THREAD_ANNOTATION(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) OST_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) OST_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) OST_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) OST_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif
#ifndef REQUIRES
#define REQUIRES(...) OST_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) OST_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) OST_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) OST_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE_SHARED
#define ACQUIRE_SHARED(...) OST_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) OST_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef RELEASE_SHARED
#define RELEASE_SHARED(...) OST_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) OST_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) OST_THREAD_ANNOTATION(lock_returned(x))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS OST_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

namespace ost {

// std::unique_lock<std::mutex> with its contract visible to the analysis: holds the mutex from
// construction (or from lock() after a deferred construction) until unlock() or the end of the
// scope. native() hands the std::unique_lock to a condition variable.
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(std::mutex& mutex) ACQUIRE(mutex) : mLock(mutex) {}
    UniqueLock(std::mutex& mutex, std::defer_lock_t) EXCLUDES(mutex) : mLock(mutex, std::defer_lock) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { mLock.lock(); }
    void unlock() RELEASE() { mLock.unlock(); }
    std::unique_lock<std::mutex>& native() { return mLock; }

private:
    std::unique_lock<std::mutex> mLock;
};

// std::shared_mutex as a capability: exclusive through std::lock_guard, shared through SharedLock.
class CAPABILITY("mutex") SharedMutex {
public:
    void lock() ACQUIRE() { mMutex.lock(); }
    void unlock() RELEASE() { mMutex.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { mMutex.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { mMutex.unlock_shared(); }

private:
    std::shared_mutex mMutex;
};

// Holds a SharedMutex shared until the end of the scope.
class SCOPED_CAPABILITY SharedLock {
public:
    explicit SharedLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mMutex(mutex) { mMutex.lock_shared(); }
    ~SharedLock() RELEASE() { mMutex.unlock_shared(); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    SharedMutex& mMutex;
};

}  // namespace ost
