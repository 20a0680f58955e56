#include "shell/dumps.h"

#include <string>

#include "platform/records/dumper.h"

namespace shell {

namespace {

// A reference to the record at `address`, whose rendering is `body`, or
// "<nil>" when there is none.
void DumpReference(std::string_view type, const void* address, std::string_view body) {
  if (address == nullptr) {
    platform::Dump(platform::RenderNullReference(type));
  } else {
    platform::Dump(platform::RenderReference(type, address, body));
  }
}

std::string RenderProcessFields(const Process& process) {
  // Binding every member keeps this list in step with the record: a field
  // added there fails to compile here until it is dumped too.
  const auto& [pid, waited] = process;
  return platform::RenderRecord({{
      {"Pid", "int", pid},
      {"Waited", "bool", waited},
  }});
}

}  // namespace

void DumpProcess(const Process* process) {
  DumpReference("shell::Process", process, process ? RenderProcessFields(*process) : "");
}

void DumpProcessState(const ProcessState* state) {
  DumpReference("shell::ProcessState", state, state ? state->String() : "");
}

void DumpExitError(const ExitError* error) {
  DumpReference("shell::ExitError", error, error ? error->Error() : "");
}

}  // namespace shell
