// Mutexes of the Windows build. The local and machine-wide mutexes are
// kernel mutex objects: a Windows mutex may be taken again by the thread
// that owns it, and a mutex whose owner died is handed to the next waiter
// (WAIT_ABANDONED), which then owns it like any other; the ApiLock and the
// log lock rely on both. The thread mutex is a slim reader/writer lock taken
// exclusively: without another thread in the way it is one atomic operation
// in the process (under Wine too), which every log record pays. A
// condition is a CONDITION_VARIABLE, which waits with that slim lock.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/win32/wide_path.h"

namespace kestnet::platform {

struct Mutex {
  HANDLE handle = nullptr;  // a kernel mutex, or null for a thread mutex
  SRWLOCK lock = SRWLOCK_INIT;
};

namespace {

Mutex* KernelMutex(HANDLE handle) {
  if (handle == nullptr) return nullptr;
  Mutex* mutex = new (std::nothrow) Mutex;
  if (mutex == nullptr) {
    CloseHandle(handle);
    return nullptr;
  }
  mutex->handle = handle;
  return mutex;
}

}  // namespace

Mutex* CreateThreadMutex() { return new (std::nothrow) Mutex; }

Mutex* CreateLocalMutex() {
  return KernelMutex(CreateMutexW(nullptr, FALSE, nullptr));
}

Mutex* CreateMachineMutex(const char* name) {
  if (name == nullptr) return nullptr;
  const std::wstring wide = WideText(CodePage::Ansi, name);
  if (wide.empty()) return nullptr;
  // "Global\..." puts the mutex in the machine-wide namespace, so processes
  // of every session share it. An existing mutex of that name is opened.
  return KernelMutex(CreateMutexW(nullptr, FALSE, wide.c_str()));
}

void LockMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  if (mutex->handle == nullptr) {
    AcquireSRWLockExclusive(&mutex->lock);
    return;
  }
  // WAIT_OBJECT_0 and WAIT_ABANDONED both leave the caller the owner; a
  // failed wait leaves it unguarded, which the callers accept.
  WaitForSingleObject(mutex->handle, INFINITE);
}

bool LockMutexFor(Mutex* mutex, unsigned milliseconds) {
  if (mutex == nullptr) return true;
  if (mutex->handle != nullptr) {
    const DWORD result = WaitForSingleObject(mutex->handle, milliseconds);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  }
  // A slim lock has no timed wait: try it each millisecond until the time
  // is up.
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (;;) {
    if (TryAcquireSRWLockExclusive(&mutex->lock)) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(1);
  }
}

void UnlockMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  if (mutex->handle == nullptr) {
    ReleaseSRWLockExclusive(&mutex->lock);
    return;
  }
  ReleaseMutex(mutex->handle);
}

void DestroyMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  if (mutex->handle != nullptr) CloseHandle(mutex->handle);
  delete mutex;
}

struct Condition {
  CONDITION_VARIABLE variable = CONDITION_VARIABLE_INIT;
};

Condition* CreateCondition() { return new (std::nothrow) Condition; }

void WaitCondition(Condition* condition, Mutex* mutex) {
  SleepConditionVariableSRW(&condition->variable, &mutex->lock, INFINITE, 0);
}

bool WaitConditionFor(Condition* condition, Mutex* mutex,
                      std::uint32_t milliseconds) {
  // INFINITE is the one value that never times out.
  const DWORD wait = milliseconds < INFINITE ? milliseconds : INFINITE - 1;
  return SleepConditionVariableSRW(&condition->variable, &mutex->lock, wait,
                                   0) != FALSE;
}

void WakeAll(Condition* condition) {
  WakeAllConditionVariable(&condition->variable);
}

void DestroyCondition(Condition* condition) { delete condition; }

}  // namespace kestnet::platform
