/*
 * Reads the thread's slack before lowering it, because the destructor can put back only a value
 * that was read.
 */
#include "platform/timer_slack.h"

#include <sys/prctl.h>

namespace platform {

FineTimerSlack::FineTimerSlack() : previous_(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
  if (previous_ >= 0) (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

FineTimerSlack::~FineTimerSlack() {
  if (previous_ >= 0)
    (void)::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
}

}  // namespace platform
