#pragma once

#include <poll.h>
#include <ctime>

namespace platform {

// The relay's cycle: sleeps of a fixed period on the calling thread.
//
// For its lifetime the thread's timer slack is lowered to 1 ns, and the old
// one put back after: with the kernel's default of 50 us a 2 ms sleep
// overshoots by about 5%, and so would every cycle built on it. The slack is
// the thread's own, so nothing else in the process is touched.
class RelayClock {
 public:
  explicit RelayClock(long period_milliseconds);
  RelayClock(const RelayClock&) = delete;
  RelayClock& operator=(const RelayClock&) = delete;
  ~RelayClock();

  // Sleeps one period, all of it, at the program's one wait (signal_point.h),
  // taking the signals that come meanwhile, and watches `watched` (may be
  // null) for as long: each entry's revents is what it showed when it first
  // was ready, and it is not watched again for the rest of the period.
  // Returns false where the kernel could not watch them (the sleep is whole
  // all the same, with nothing watched).
  bool Sleep(pollfd* watched = nullptr, nfds_t count = 0) const;
  // Sleeps one period at most: a signal taken (a child's end, a stop) ends it
  // early, for a wait that the signal has something to tell.
  void SleepUntilSignalled() const;

 private:
  timespec period_;
  long previous_slack_;  // negative when it could not be read: nothing to restore
};

}  // namespace platform
