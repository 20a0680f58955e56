/*
 * Pins the exact text FormatLogLine returns, newline included, for fixed instants. Each test puts
 * an InTimeZone in scope first, since the stamp is local time and would otherwise vary with the
 * machine's TZ.
 */
#include "platform/records/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace platform {
namespace {

// Formats in a time zone of the test's choosing, restoring the caller's.
class InTimeZone {
 public:
  explicit InTimeZone(const char* zone) {
    // Copied at once: the setenv below may invalidate the pointer that getenv returned.
    if (const char* previous = std::getenv("TZ")) saved_ = previous;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~InTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was unset, so that the destructor unsets it again; an empty TZ would be a
  // different setting.
  std::optional<std::string> saved_;
};

constexpr std::time_t kMoment = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

TEST(Logger, StampsTheLineWithTheLocalDateAndTime) {
  {
    InTimeZone utc("UTC0");
    EXPECT_EQ(FormatLogLine(kMoment, {"START x"}), "2023/11/14 22:13:20 START x\n");
  }
  {
    // POSIX counts offsets westward, so minus nine is east: 22:13:20 becomes 31:13:20, or 07:13:20
    // the next day.
    InTimeZone east("XYZ-9");  // nine hours ahead: the date rolls over
    EXPECT_EQ(FormatLogLine(kMoment, {"START x"}), "2023/11/15 07:13:20 START x\n");
  }
}

TEST(Logger, PadsEveryPartOfTheStampToItsWidth) {
  InTimeZone utc("UTC0");
  // 3661 seconds past midnight, so month, day, hour, minute and second each need a leading zero.
  EXPECT_EQ(FormatLogLine(946'688'461, {"m"}), "2000/01/01 01:01:01 m\n");
}

TEST(Logger, StampsInstantsPastTheEndOfA32BitTime) {
  // A 32-bit time_t ends at the first of these: its next second would read as 1901.
  struct Case {
    std::time_t when;
    const char* line;
  };
  const Case cases[] = {
      {2'147'483'647, "2038/01/19 03:14:07 m\n"},
      {2'147'483'648, "2038/01/19 03:14:08 m\n"},
      {4'102'444'800, "2100/01/01 00:00:00 m\n"},
      {253'402'300'799, "9999/12/31 23:59:59 m\n"},
  };
  InTimeZone utc("UTC0");
  for (const Case& c : cases) EXPECT_EQ(FormatLogLine(c.when, {"m"}), c.line) << c.when;
}

TEST(Logger, JoinsOperandsWithOneSpaceEvenAfterASpace) {
  InTimeZone utc("UTC0");
  EXPECT_EQ(FormatLogLine(kMoment, {"END   ", "ls -l"}), "2023/11/14 22:13:20 END    ls -l\n");
  EXPECT_EQ(FormatLogLine(kMoment, {"Read() count = ", "0", "err = ", "EOF"}),
            "2023/11/14 22:13:20 Read() count =  0 err =  EOF\n");
  EXPECT_EQ(FormatLogLine(kMoment, {"ERROR ", "exit status 3"}),
            "2023/11/14 22:13:20 ERROR  exit status 3\n");
  // An empty operand still gets its separator: three spaces and one more make four.
  EXPECT_EQ(FormatLogLine(kMoment, {"END   ", ""}), "2023/11/14 22:13:20 END    \n");
}

}  // namespace
}  // namespace platform
