#include "platform/streams/relay_clock.h"

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <chrono>

namespace platform {
namespace {

long Slack() { return ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); }

TEST(RelayClock, LowersTheTimerSlackForItsLifetimeAndRestoresIt) {
  ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, 40'000UL, 0, 0, 0), 0);
  {
    const RelayClock clock(2);
    EXPECT_EQ(Slack(), 1);
  }
  EXPECT_EQ(Slack(), 40'000);
}

TEST(RelayClock, SleepsAtLeastItsPeriod) {
  const RelayClock clock(20);
  const auto before = std::chrono::steady_clock::now();
  clock.Sleep();
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace platform
