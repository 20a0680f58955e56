#include "platform/thread.h"

#include <gtest/gtest.h>

#include <csignal>

namespace platform {
namespace {

// A thread of the program never runs a signal's handler: from its first
// instruction, every signal that can be blocked is.
TEST(Thread, StartsWithEverySignalBlockedWhateverItsCreatorBlocks) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &none, &previous), 0);
  sigset_t seen;
  sigemptyset(&seen);
  {
    Thread thread;
    ASSERT_EQ(thread.Start(
                  [](void* mask) {
                    (void)::pthread_sigmask(SIG_BLOCK, nullptr, static_cast<sigset_t*>(mask));
                  },
                  &seen),
              0);
  }
  sigset_t creator;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &creator), 0);
  for (const int number : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGSEGV, SIGTSTP, SIGCONT, SIGCHLD}) {
    EXPECT_TRUE(sigismember(&seen, number)) << number;
    EXPECT_FALSE(sigismember(&creator, number)) << number << ": left blocked in the creator";
  }
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
}

}  // namespace
}  // namespace platform
