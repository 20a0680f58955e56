#include "platform/streams/relay_clock.h"

#include <sys/prctl.h>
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
  return SleepTakingSignals(period_, watched, count);
}

void RelayClock::SleepUntilSignalled() const { (void)AwaitEvents(nullptr, 0, &period_); }

}  // namespace platform
