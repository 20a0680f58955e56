#pragma once

#include "shell/records.h"

// Diagnostic dumps of a run's records on standard output, one line or block
// each: the reference's type and address, then the record. A null pointer
// dumps as "(*T)(<nil>)".
namespace shell {

void DumpProcess(const Process* process);
void DumpProcessState(const ProcessState* state);
void DumpExitError(const ExitError* error);

}  // namespace shell
