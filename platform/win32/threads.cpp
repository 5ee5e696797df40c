// Threads of the Windows build.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace kestnet::platform {

struct Thread {
  HANDLE handle;
  ThreadProc proc;
  void* argument;
};

namespace {

DWORD WINAPI Run(LPVOID raw) {
  Thread* thread = static_cast<Thread*>(raw);
  thread->proc(thread->argument);
  return 0;
}

}  // namespace

Thread* StartThread(ThreadProc proc, void* argument) {
  if (proc == nullptr) return nullptr;
  Thread* thread = new (std::nothrow) Thread{nullptr, proc, argument};
  if (thread == nullptr) return nullptr;
  // The record outlives the thread: JoinThread frees it after the wait.
  thread->handle = CreateThread(nullptr, 0, Run, thread, 0, nullptr);
  if (thread->handle == nullptr) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinThread(Thread* thread) {
  if (thread == nullptr) return;
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

bool JoinThreadWithin(Thread* thread, std::uint32_t milliseconds) {
  if (thread == nullptr) return true;
  // INFINITE is the one value that never times out.
  const DWORD wait = milliseconds < INFINITE ? milliseconds : INFINITE - 1;
  if (WaitForSingleObject(thread->handle, wait) != WAIT_OBJECT_0) return false;
  CloseHandle(thread->handle);
  delete thread;
  return true;
}

}  // namespace kestnet::platform
