// Threads of the POSIX stand-in.
#include <pthread.h>

#include <new>

#include "platform/platform.h"

namespace kestnet::platform {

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

}  // namespace kestnet::platform
