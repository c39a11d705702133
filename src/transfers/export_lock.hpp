// The lock of one stepwise export: every call of the export holds it from
// start to end, so that calls from several threads take turns on the export's
// state. Statically initialised and free of the heap: a slim reader/writer
// lock on Windows, a pthread mutex elsewhere.
#pragma once

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace zel {

class ExportLock {
public:
    constexpr ExportLock() noexcept = default;
    ExportLock(const ExportLock&) = delete;
    ExportLock& operator=(const ExportLock&) = delete;

#if defined(_WIN32)
    void lock() noexcept;
    void unlock() noexcept;
#else
    void lock() noexcept { (void)pthread_mutex_lock(&mutex_); }
    void unlock() noexcept { (void)pthread_mutex_unlock(&mutex_); }
#endif

private:
#if defined(_WIN32)
    // An SRWLOCK: one pointer-sized word, zero when unlocked.
    void* word_ = nullptr;
#else
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
#endif
};

// Holds an export's lock for as long as it lives.
class ExportCall {
public:
    explicit ExportCall(ExportLock& lock) noexcept : lock_(lock) { lock_.lock(); }
    ~ExportCall() { lock_.unlock(); }
    ExportCall(const ExportCall&) = delete;
    ExportCall& operator=(const ExportCall&) = delete;

private:
    ExportLock& lock_;
};

}  // namespace zel
