// Mutexes and conditions inside named objects that several processes map:
// process-shared, and robust, so that a holder that dies (killed while it
// held the lock) does not stop the others.
#pragma once

#include <pthread.h>

#include <cerrno>

namespace kv::shared {

inline void InitMutex(pthread_mutex_t& m) {
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m, &ma);
    pthread_mutexattr_destroy(&ma);
}

// Waits on it are timed on the monotonic clock.
inline void InitCondition(pthread_cond_t& c) {
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&c, &ca);
    pthread_condattr_destroy(&ca);
}

// Holds the mutex, taking it over from a holder that died.
class Lock {
public:
    explicit Lock(pthread_mutex_t& m) : m_(m) {
        if (pthread_mutex_lock(&m_) == EOWNERDEAD) pthread_mutex_consistent(&m_);
    }
    ~Lock() { pthread_mutex_unlock(&m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pthread_mutex_t& m_;
};

}  // namespace kv::shared
