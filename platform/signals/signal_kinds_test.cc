// Which signals the program answers by ending cleanly, against the kernel's
// own word on what each signal's default does.

#include "platform/signals/signal_kinds.h"

#include <gtest/gtest.h>

#include <csignal>

#include "testsupport/launch.h"

namespace platform {
namespace {

TEST(SignalPolicy, EndsCleanlyOnEverySignalWhoseDefaultEndsAProcessButSigkillAndSigpipe) {
  for (int number = 1; number < NSIG; ++number) {
    if (!testsupport::ReachesAsOnTheDevice(number)) continue;
    const bool expected =
        number != SIGKILL && number != SIGPIPE && testsupport::EndsAProcessByDefault(number);
    EXPECT_EQ(IsEndingSignal(number), expected) << number;
  }
}

}  // namespace
}  // namespace platform
