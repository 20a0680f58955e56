#include "platform/terminal/screen_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

struct ModesCase {
  const char* name;
  std::vector<std::string> blocks;  // fed one at a time, in order
  std::string restoring;
};

// What dialog (ncurses) sends on an xterm as it starts: the alternate screen
// (smcup), the keypad's and the cursor keys' application modes (smkx).
const std::string kDialogStarts =
    "\x1b[?1049h\x1b[22;0;0t\x1b[1;24r\x1b(B\x1b[m\x1b[4l\x1b[?7h"
    "\x1b[?1h\x1b=\x1b[H\x1b[2J";
// And as it ends (rmkx, rmcup).
const std::string kDialogEnds = "\x1b[?1l\x1b>\x1b[?1049l\x1b[23;0;0t\r";

TEST(ScreenModes, PutsBackWhatIsSetStill) {
  const ModesCase kCases[] = {
      {"Nothing", {"plain text\r\n"}, ""},
      {"AllLeftAsTheyWere", {kDialogStarts, "box", kDialogEnds}, ""},
      {"KilledWithTheBox", {kDialogStarts, "box"}, "\x1b[?1l\x1b>\x1b[?1049l"},
      {"EachSequenceSplitEverywhere",
       [] {
         std::vector<std::string> bytes;
         for (const char byte : kDialogStarts) bytes.emplace_back(1, byte);
         return bytes;
       }(),
       "\x1b[?1l\x1b>\x1b[?1049l"},
      {"SplitAfterTheEscape",
       {"\x1b", "[?1049h\x1b", "=", "\x1b[", "?1", "h"},
       "\x1b[?1l\x1b>\x1b[?1049l"},
      {"SeveralInOne", {"\x1b[?1000;1006;1049h"}, "\x1b[?1006l\x1b[?1000l\x1b[?1049l"},
      {"EveryMouseMode",
       {"\x1b[?9h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1005h\x1b[?1006h\x1b[?1015h"},
       "\x1b[?1006l\x1b[?1015l\x1b[?1005l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?9l"},
      {"TheOlderScreens", {"\x1b[?47h\x1b[?1047h"}, "\x1b[?1047l\x1b[?47l"},
      {"SetThenReset", {"\x1b[?1049h\x1b[?1h", "\x1b[?1049;1l"}, ""},
      {"KeypadAlone", {"\x1b="}, "\x1b>"},
      {"KeypadReset", {"\x1b=", "\x1b>"}, ""},
      {"AFullReset",
       {kDialogStarts,
        "\x1b"
        "c"},
       ""},
      // Not private modes, or not these: they pass unseen.
      {"AnsiModeOfTheSameNumber", {"\x1b[1h\x1b[47h"}, ""},
      {"OtherPrivateModes", {"\x1b[?25l\x1b[?7h\x1b[?2004h"}, ""},
      {"SavedNotSet", {"\x1b[?1049s"}, ""},
      {"AnIntermediateByte", {"\x1b[?1049$h"}, ""},
      {"AMarkerOutOfPlace", {"\x1b[1?049h"}, ""},
      {"ANumberTooLarge", {"\x1b[?99999999991049h"}, ""},
      // A sequence cut short by another, or cancelled, sets nothing.
      {"CutShortByAnEscape", {"\x1b[?104", "\x1b[?1h"}, "\x1b[?1l"},
      {"Cancelled", {"\x1b[?1049\x18h"}, ""},
      {"AControlWithin", {"\x1b[?10\r49h"}, "\x1b[?1049l"},
      {"ADoubledEscape", {"\x1b\x1b[?1h"}, "\x1b[?1l"},
  };
  for (const ModesCase& c : kCases) {
    ScreenModes modes;
    for (const std::string& block : c.blocks) modes.Feed(block);
    EXPECT_EQ(modes.Restoring(), c.restoring) << c.name;
  }
}

// The bytes to put the modes back, fed back in, leave nothing to put back.
TEST(ScreenModes, TheRestoringBytesRestore) {
  ScreenModes modes;
  modes.Feed("\x1b[?1;9;1000;1002;1003;1005;1006;1015;47;1047;1049h\x1b=");
  const std::string restoring(modes.Restoring());
  EXPECT_FALSE(restoring.empty());
  modes.Feed(restoring);
  EXPECT_EQ(modes.Restoring(), "");
}

}  // namespace
}  // namespace platform
