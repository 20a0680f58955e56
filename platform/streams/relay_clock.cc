#include "platform/streams/relay_clock.h"

#include <sys/prctl.h>
#include <cerrno>
#include <ctime>

#include "platform/signals/signal_point.h"

namespace platform {

RelayClock::RelayClock(long period_milliseconds)
    : period_{period_milliseconds / 1000, (period_milliseconds % 1000) * 1'000'000L},
      previous_slack_(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
  if (previous_slack_ >= 0) (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

RelayClock::~RelayClock() {
  if (previous_slack_ >= 0)
    (void)::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_slack_), 0, 0, 0);
}

bool RelayClock::Sleep(pollfd* watched, nfds_t count) const {
  // Waited on as a copy, whose ready entries are left out of the waits after.
  constexpr nfds_t kMostWatched = 4;
  if (count > kMostWatched) count = 0;
  pollfd waiting[kMostWatched];
  for (nfds_t i = 0; i < count; ++i) {
    waiting[i] = watched[i];
    watched[i].revents = 0;
  }
  nfds_t watching = count;
  bool told = true;
  timespec deadline{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += period_.tv_sec;
  deadline.tv_nsec += period_.tv_nsec;
  if (deadline.tv_nsec >= 1'000'000'000L) {
    deadline.tv_nsec -= 1'000'000'000L;
    ++deadline.tv_sec;
  }
  // The whole period first, then what is left of it.
  timespec left = period_;
  for (;;) {
    // The clock, not the wait's word, says when the period is over: a wait
    // may end early (under user-mode emulation, seen with no descriptors).
    const int ready = AwaitEvents(waiting, watching, &left);
    if (ready < 0 && errno != EINTR) {
      if (watching == 0) break;  // cannot sleep
      told = false;
      watching = 0;
    }
    // A ready one is noted and left alone: it would end every wait after.
    for (nfds_t i = 0; ready > 0 && i < watching; ++i) {
      if (waiting[i].fd < 0 || waiting[i].revents == 0) continue;
      watched[i].revents = waiting[i].revents;
      waiting[i].fd = -1;
    }
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1'000'000'000L;
      --left.tv_sec;
    }
    if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0)) break;
  }
  return told;
}

void RelayClock::SleepUntilSignalled() const { (void)AwaitEvents(nullptr, 0, &period_); }

}  // namespace platform
