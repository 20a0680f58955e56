// Tells the operator that the flash image is complete, in a message box drawn
// by dialog(1), and logs that the installation succeeded.

#include <unistd.h>
#include <cstdlib>
#include <string>

#include "platform/base/fd.h"
#include "platform/job/job.h"
#include "platform/records/logger.h"
#include "platform/signals/abrupt_end.h"
#include "platform/signals/signal_point.h"
#include "platform/terminal/controlling_terminal.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_size.h"
#include "shell/run.h"

namespace {

constexpr const char* kMessageBox = "dialog --ascii-lines --msgbox 'Flash_Image_Completed' 10 70";
constexpr const char* kSucceeded = "INSTALL SUCCEEDED";

// dialog's output is a pipe, which it cannot ask for the terminal's size: told
// nothing, it lays the box out for 80x24 and leaves that scroll region behind.
// What the environment already says is kept, as dialog itself would take it.
void TellTheBoxTheTerminalSize() {
  const platform::WindowSize size = platform::TerminalWindowSize();
  if (size.rows == 0 || size.columns == 0) return;
  (void)::setenv("LINES", std::to_string(size.rows).c_str(), 0);
  (void)::setenv("COLUMNS", std::to_string(size.columns).c_str(), 0);
}

void ShowTheBox() {
  // dialog reads its keys from the terminal but sets the terminal's mode
  // through its output, which here is a pipe: it is set for it, as it would
  // set it on the terminal itself, for as long as the box shows. A signal
  // that ends the program meanwhile puts the mode back first, and a stop of
  // the job puts it back for as long as the job is stopped.
  // Started in the background, it waits for the foreground first, stopped
  // by SIGTTOU as dialog would be.
  (void)platform::AwaitTheForeground();
  const platform::TerminalKeysAtOnce keys;
  // Asked to end before the box showed (a stop while it waited for the
  // terminal): the image is flashed all the same, and nobody is there to see
  // the box.
  platform::TakePendingSignals();
  if (platform::ReceivedEndingSignal() != 0) return;
  // The box's outcome does not change the result: the image is flashed either way.
  (void)shell::Run(kMessageBox);
}

}  // namespace

int main() {
  platform::EnsureStandardDescriptors();
  // For the program's life: every signal it answers is taken at its one wait.
  const platform::SignalsTakenAtOnePoint signals(platform::AnswerSignal, platform::JobSteps);
  // Started by an init's script, with the console as its streams but no
  // controlling terminal, dialog would find no /dev/tty and end at once.
  if (const std::string why = platform::AcquireControllingTerminal(); !why.empty()) {
    platform::Log({"WARN  ", why});
  }
  TellTheBoxTheTerminalSize();
  ShowTheBox();
  platform::Log({kSucceeded});
  platform::Log({kSucceeded});
  // What came after the last wait (a stop as the box was reaped) is answered.
  platform::TakePendingSignals();
  // Asked to end (an init's stop, a hang-up): the box has been closed and the
  // run logged, and whoever ended the program sees it end by that signal.
  if (const int ending = platform::ReceivedEndingSignal()) platform::EndBySignal(ending);
  // Every write went straight to its descriptor, so nothing is left to flush:
  // the process ends at once, running nothing on the way out.
  ::_exit(0);
}
