/*
 * Checks the slack inside the scope and after it, on the test's own thread.
 */
#include "platform/timer_slack.h"

#include <sys/prctl.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

long Slack() { return ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); }

TEST(FineTimerSlack, LowersTheSlackForItsScopeAndRestoresIt) {
  // Differs from the kernel's usual 50 us, so a restore to that default would fail below.
  ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, 40'000UL, 0, 0, 0), 0);
  {
    const FineTimerSlack fine;
    EXPECT_EQ(Slack(), 1);
  }
  EXPECT_EQ(Slack(), 40'000);
}

}  // namespace
}  // namespace platform
