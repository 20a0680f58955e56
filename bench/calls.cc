// Describes an exit and renders a process dump a given number of times, for
// counting under callgrind the instructions that these calls take: bench/run
// counts a run of N and one of 2N, whose difference leaves start-up out.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/records/dumper.h"
#include "shell/exit_description.h"

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  std::size_t characters = 0;
  int status = 0;
  const int record = 0;
  for (long i = 0; i < calls; ++i) {
    characters += shell::DescribeExit(status).size();
    status = (status + 0x101) & 0xffff;  // exits and signals, with and without core
    const std::string body =
        platform::RenderRecord({{{"Pid", "int", 12345}, {"Waited", "bool", false}}});
    characters += platform::RenderReference("shell::Process", &record, body).size();
  }
  // The results are used, so that no call is left out.
  std::printf("%zu\n", characters);
  return 0;
}
