/*
 * Sleeps by nanosleep, which leaves the unslept rest in `remaining` for the next try.
 */
#include "platform/sleep.h"

#include <cerrno>
#include <ctime>

namespace platform {

void SleepMilliseconds(long milliseconds) {
  timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
