/*
 * Implements the export lock on Windows by treating its plain word as an SRWLOCK.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "transfers/export_lock.hpp"

namespace zel {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer-sized word");

// Not recursive: a thread that already holds the lock would deadlock here.
void ExportLock::lock() noexcept { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&word_)); }
void ExportLock::unlock() noexcept { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&word_)); }

}  // namespace zel
