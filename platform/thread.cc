#include "platform/thread.h"

namespace platform {

int Thread::Start(void (*body)(void*), void* argument) {
  body_ = body;
  argument_ = argument;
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
