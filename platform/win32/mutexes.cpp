// Mutexes of the Windows build: kernel mutex objects. A Windows mutex may be
// taken again by the thread that owns it, and a mutex whose owner died is
// handed to the next waiter (WAIT_ABANDONED), which then owns it like any
// other; the log lock relies on both.
//
// A Mutex* is the mutex's HANDLE itself: nothing else needs keeping.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/wide_path.h"

namespace kestnet::platform {

namespace {

HANDLE HandleOf(Mutex* mutex) { return reinterpret_cast<HANDLE>(mutex); }

Mutex* MutexOf(HANDLE handle) { return reinterpret_cast<Mutex*>(handle); }

}  // namespace

Mutex* CreateLocalMutex() {
  return MutexOf(CreateMutexW(nullptr, FALSE, nullptr));
}

Mutex* CreateMachineMutex(const char* name) {
  if (name == nullptr) return nullptr;
  const std::wstring wide = WideText(CodePage::Ansi, name);
  if (wide.empty()) return nullptr;
  // "Global\..." puts the mutex in the machine-wide namespace, so processes
  // of every session share it. An existing mutex of that name is opened.
  return MutexOf(CreateMutexW(nullptr, FALSE, wide.c_str()));
}

void LockMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  // WAIT_OBJECT_0 and WAIT_ABANDONED both leave the caller the owner; a
  // failed wait leaves it unguarded, which the callers accept.
  WaitForSingleObject(HandleOf(mutex), INFINITE);
}

void UnlockMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  ReleaseMutex(HandleOf(mutex));
}

void DestroyMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  CloseHandle(HandleOf(mutex));
}

}  // namespace kestnet::platform
