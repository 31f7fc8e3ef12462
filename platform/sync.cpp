/*
 * Maps the Windows threading calls onto the C++ standard library and Linux. Critical sections wrap
 * the recursive mutex inside CRITICAL_SECTION, and the interlocked calls wrap std::atomic. The
 * last-error value is kept per thread, and Win32ErrorFromErrno turns errno values into it.
 */
#include "platform/sync.h"

#include <cerrno>
#include <chrono>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// The mutex is constructed and destroyed with the struct itself, so these two calls have nothing
// to do.
void InitializeCriticalSection(CRITICAL_SECTION*) {}
void DeleteCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.unlock(); }

std::uintptr_t InterlockedExchange(InterlockedWord* target, std::uintptr_t value) {
  return target->exchange(value, std::memory_order_acq_rel);
}

std::uintptr_t InterlockedCompareExchange(InterlockedWord* target, std::uintptr_t exchange,
                                          std::uintptr_t comparand) {
  std::uintptr_t expected = comparand;
  // On a mismatch compare_exchange_strong stores the word's actual value into expected.
  target->compare_exchange_strong(expected, exchange, std::memory_order_acq_rel,
                                  std::memory_order_acquire);
  return expected;  // the old value in both cases
}

BOOL SwitchToThread() { return sched_yield() == 0 ? TRUE : FALSE; }

void Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetCurrentThreadId() {
  // The kernel thread id is fetched by syscall once per thread and then cached.
  thread_local const DWORD tid = static_cast<DWORD>(::syscall(SYS_gettid));
  return tid;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace {
// Each thread starts at ERROR_SUCCESS and sees only the value it set itself.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    // Several errno values share one code: EACCES, EPERM and EISDIR all give ERROR_ACCESS_DENIED.
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EAGAIN: return ERROR_SHARING_VIOLATION;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    // Any errno not listed, for example EIO, becomes ERROR_INVALID_FUNCTION.
    default: return ERROR_INVALID_FUNCTION;
  }
}
