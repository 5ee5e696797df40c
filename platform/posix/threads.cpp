// Threads of the POSIX stand-in.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "platform/platform.h"

namespace kestnet::platform {

// StartThread allocates it and a successful join frees it, so it outlives the new thread's reads
// of proc and argument.
struct Thread {
  pthread_t handle;
  ThreadProc proc;
  void* argument;
};

namespace {

void* Run(void* raw) {
  Thread* thread = static_cast<Thread*>(raw);
  thread->proc(thread->argument);
  return nullptr;
}

}  // namespace

Thread* StartThread(ThreadProc proc, void* argument) {
  Thread* thread = new (std::nothrow) Thread{pthread_t{}, proc, argument};
  if (thread == nullptr) return nullptr;
  // The new thread may run before handle is stored, so Run must not read handle.
  if (pthread_create(&thread->handle, nullptr, Run, thread) != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinThread(Thread* thread) {
  if (thread == nullptr) return;
  pthread_join(thread->handle, nullptr);
  delete thread;
}

// pthread_timedjoin_np (glibc) takes a deadline on the system clock.
bool JoinThreadWithin(Thread* thread, std::uint32_t milliseconds) {
  if (thread == nullptr) return true;
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // Nanoseconds must stay below one second: 1500 ms from .7 s gives 1200000000, carried as one
  // more second and 200000000.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int result;
  while ((result = pthread_timedjoin_np(thread->handle, nullptr, &deadline)) ==
         EINTR) {
  }
  // On a timeout the caller still owns thread and may join again; after true the pointer is dead.
  if (result != 0) return false;
  delete thread;
  return true;
}

}  // namespace kestnet::platform
