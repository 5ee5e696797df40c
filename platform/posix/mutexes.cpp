// Mutexes of the POSIX stand-in.
//
// The thread mutex is a plain pthread mutex, the local mutex a recursive
// one, as a Windows mutex may be taken again by its owner.
//
// The machine-wide mutex is an flock on a lock file in the system temp
// folder: the kernel drops the lock when its process dies, just as Windows
// hands an abandoned mutex to the next waiter. A recursive in-process mutex
// in front of it lets the owning thread take it again, and keeps the other
// threads of the process off the shared file descriptor. flock has no
// timed wait, so a wait with a limit tries both locks without blocking and
// sleeps between tries.
//
// A condition is a pthread condition on the monotonic clock, so that a
// change of the system time neither cuts a timed wait short nor makes it
// last; it waits with the thread mutex.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace kestnet::platform {

struct Mutex {
  pthread_mutex_t local;
  int lockFile = -1;  // -1: process-local mutex
  int depth = 0;      // guarded by local; flock taken while depth > 0
};

namespace {

bool InitMutex(pthread_mutex_t* mutex, int type) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  pthread_mutexattr_settype(&attributes, type);
  const bool ok = pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

Mutex* NewMutex(int type) {
  Mutex* mutex = new (std::nothrow) Mutex;
  if (mutex == nullptr) return nullptr;
  if (!InitMutex(&mutex->local, type)) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

// "Global\NAME" becomes "<tmp>/Global_NAME.lock"; only letters, digits and
// '_' survive, so the name can never point outside the temp folder.
std::string LockFilePath(const char* name) {
  const char* folder = std::getenv("TMPDIR");
  std::string path = (folder != nullptr && folder[0] == '/') ? folder : "/tmp";
  path += "/kestnet-";
  for (const char* c = name; *c != '\0'; ++c) {
    const unsigned char b = static_cast<unsigned char>(*c);
    const bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
                       (b >= 'a' && b <= 'z');
    path += plain ? static_cast<char>(b) : '_';
  }
  return path + ".lock";
}

}  // namespace

Mutex* CreateThreadMutex() { return NewMutex(PTHREAD_MUTEX_DEFAULT); }

Mutex* CreateLocalMutex() { return NewMutex(PTHREAD_MUTEX_RECURSIVE); }

Mutex* CreateMachineMutex(const char* name) {
  Mutex* mutex = CreateLocalMutex();
  if (mutex == nullptr) return nullptr;
  const std::string path = LockFilePath(name);
  mutex->lockFile =
      open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (mutex->lockFile < 0) {
    DestroyMutex(mutex);
    return nullptr;
  }
  return mutex;
}

void LockMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  pthread_mutex_lock(&mutex->local);
  if (mutex->lockFile >= 0 && ++mutex->depth == 1) {
    while (flock(mutex->lockFile, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

bool LockMutexFor(Mutex* mutex, unsigned milliseconds) {
  if (mutex == nullptr) return true;
  // The holders this waits for (another process appending one block to the
  // log) keep the lock for milliseconds: a try each millisecond costs
  // nothing and adds at most that to the wait.
  constexpr auto kRetryPause = std::chrono::milliseconds(1);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (pthread_mutex_trylock(&mutex->local) == 0) {
      if (mutex->lockFile < 0) return true;
      if (mutex->depth > 0) {  // its owner, taking it again
        ++mutex->depth;
        return true;
      }
      int taken;
      while ((taken = flock(mutex->lockFile, LOCK_EX | LOCK_NB)) != 0 &&
             errno == EINTR) {
      }
      if (taken == 0) {
        mutex->depth = 1;
        return true;
      }
      pthread_mutex_unlock(&mutex->local);
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
}

void UnlockMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  if (mutex->lockFile >= 0 && mutex->depth > 0 && --mutex->depth == 0) {
    flock(mutex->lockFile, LOCK_UN);
  }
  pthread_mutex_unlock(&mutex->local);
}

void DestroyMutex(Mutex* mutex) {
  if (mutex == nullptr) return;
  if (mutex->lockFile >= 0) close(mutex->lockFile);
  pthread_mutex_destroy(&mutex->local);
  delete mutex;
}

struct Condition {
  pthread_cond_t cond;
};

Condition* CreateCondition() {
  Condition* condition = new (std::nothrow) Condition;
  if (condition == nullptr) return nullptr;
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) != 0) {
    delete condition;
    return nullptr;
  }
  const bool ok =
      pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
      pthread_cond_init(&condition->cond, &attributes) == 0;
  pthread_condattr_destroy(&attributes);
  if (!ok) {
    delete condition;
    return nullptr;
  }
  return condition;
}

void WaitCondition(Condition* condition, Mutex* mutex) {
  pthread_cond_wait(&condition->cond, &mutex->local);
}

bool WaitConditionFor(Condition* condition, Mutex* mutex,
                      std::uint32_t milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return pthread_cond_timedwait(&condition->cond, &mutex->local, &deadline) !=
         ETIMEDOUT;
}

void WakeAll(Condition* condition) {
  pthread_cond_broadcast(&condition->cond);
}

void DestroyCondition(Condition* condition) {
  if (condition == nullptr) return;
  pthread_cond_destroy(&condition->cond);
  delete condition;
}

}  // namespace kestnet::platform
