// Threads and synchronisation: critical sections, interlocked operations,
// yielding, sleeping, thread and process ids, and the thread's last error.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/win_types.h"

// A critical section: a recursive mutex (the owner may enter again; each
// entry needs its own leave). No spin count.
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// Interlocked operations on a pointer-sized word. Each returns the old value.
using InterlockedWord = std::atomic<std::uintptr_t>;
std::uintptr_t InterlockedExchange(InterlockedWord* target, std::uintptr_t value);
std::uintptr_t InterlockedCompareExchange(InterlockedWord* target, std::uintptr_t exchange,
                                          std::uintptr_t comparand);

// Gives up the rest of the time slice; true when another thread could run.
BOOL SwitchToThread();
void Sleep(DWORD milliseconds);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// The calling thread's last-error value.
DWORD GetLastError();
void SetLastError(DWORD code);
// Maps an errno value to the nearest Win32 error code.
DWORD Win32ErrorFromErrno(int err);
