#pragma once

namespace platform {

// Lowers the calling thread's timer slack to 1 ns for the length of a scope,
// and puts the old one back: with the kernel's default of 50 us a 2 ms sleep
// overshoots by about 5%, and so would every cycle built on it. The slack is
// the thread's own, so nothing else in the process is touched.
class FineTimerSlack {
 public:
  FineTimerSlack();
  FineTimerSlack(const FineTimerSlack&) = delete;
  FineTimerSlack& operator=(const FineTimerSlack&) = delete;
  ~FineTimerSlack();

 private:
  long previous_;  // negative when it could not be read: nothing to restore
};

}  // namespace platform
