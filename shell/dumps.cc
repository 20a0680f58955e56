#include "shell/dumps.h"

#include <cstdint>

#include "platform/dumper.h"

namespace shell {

namespace {

// A reference to `record`, whose body `render_body` gives, or "<nil>".
template <typename Record, typename RenderBody>
void DumpReference(std::string_view type, const Record* record, RenderBody render_body) {
  if (record == nullptr) {
    platform::Dump(platform::RenderNullReference(type));
    return;
  }
  platform::Dump(platform::RenderReference(type, record, render_body(*record)));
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
  DumpReference("shell::Process", process, RenderProcessFields);
}

void DumpProcessState(const ProcessState* state) {
  DumpReference("shell::ProcessState", state,
                [](const ProcessState& record) { return record.String(); });
}

void DumpExitError(const ExitError* error) {
  DumpReference("shell::ExitError", error, [](const ExitError& record) { return record.Error(); });
}

}  // namespace shell
