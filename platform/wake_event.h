#pragma once

#include <sys/types.h>
#include <cstddef>

#include "platform/fd.h"

namespace platform {

// A one-shot event that another thread waits on beside a descriptor: it lets a
// thread that is blocked reading a pipe be told to give up.
class WakeEvent {
 public:
  // Returns 0 or the errno.
  [[nodiscard]] int Open();
  // Wakes every present and future WaitReadableOrWoken on this event.
  void Signal();
  int Get() const { return event_.Get(); }

 private:
  Fd event_;
};

// Reads up to `size` bytes of the non-blocking `fd` once it has some, unless
// `wake` is signalled first. Returns the count read, 0 at the end of the stream,
// or -1 when woken or when the read failed (the caller ends the stream either way).
ssize_t ReadUnlessWoken(int fd, const WakeEvent& wake, char* buffer, std::size_t size);

}  // namespace platform
