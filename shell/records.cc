/*
 * Ends an unwaited child with its handle, and words both descriptions from one wait status.
 */
#include "shell/records.h"

#include "platform/process/process.h"
#include "shell/exit_description.h"

namespace shell {

Process::~Process() {
  // A reaped pid may already name another process.
  if (!Waited) platform::KillAndReap(Pid);
}

std::string ProcessState::String() const { return DescribeExit(Status); }

std::string ExitError::Error() const { return State.String(); }

}  // namespace shell
