#pragma once

namespace platform {

// Sleeps the calling thread for `milliseconds`, resuming after a signal
// handler so that the whole period is slept.
void SleepMilliseconds(long milliseconds);

}  // namespace platform
