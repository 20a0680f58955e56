#pragma once

#include <pthread.h>

// Threads and their locks on POSIX threads directly: every failure comes back
// as an errno to look at, never as an exception, and a thread is joined before
// its handle goes.
namespace platform {

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { Join(); }

  // Runs `body(argument)` on a new thread. Returns 0 or the errno.
  [[nodiscard]] int Start(void (*body)(void*), void* argument);
  bool Joinable() const { return started_; }
  void Join();

 private:
  pthread_t thread_{};
  bool started_ = false;
  void (*body_)(void*) = nullptr;
  void* argument_ = nullptr;
};

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex() { pthread_mutex_destroy(&mutex_); }

  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  pthread_mutex_t* native() { return &mutex_; }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

class Condition {
 public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  ~Condition() { pthread_cond_destroy(&condition_); }

  // Waits, with `mutex` held, until `ready()` holds.
  template <typename Ready>
  void Wait(Mutex& mutex, Ready ready) {
    while (!ready()) pthread_cond_wait(&condition_, mutex.native());
  }
  void NotifyOne() { pthread_cond_signal(&condition_); }

 private:
  pthread_cond_t condition_ = PTHREAD_COND_INITIALIZER;
};

}  // namespace platform
