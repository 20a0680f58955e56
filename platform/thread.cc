#include "platform/thread.h"

#include "platform/signal_action.h"

namespace platform {

int Thread::Start(void (*body)(void*), void* argument) {
  body_ = body;
  argument_ = argument;
  // A thread starts with its creator's mask: created with every signal held
  // back, it never runs a handler, not even in its first instructions, so
  // that every signal the process answers reaches the thread that started it.
  const SignalsHeldBack held_back;
  const int error = pthread_create(
      &thread_, nullptr,
      [](void* self) -> void* {
        const Thread& thread = *static_cast<Thread*>(self);
        thread.body_(thread.argument_);
        return nullptr;
      },
      this);
  started_ = error == 0;
  return error;
}

void Thread::Join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

}  // namespace platform
