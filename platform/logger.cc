/*
 * Joins the operands into one line behind a local-time stamp and writes it to standard error.
 */
#include "platform/logger.h"

#include <unistd.h>

#include "platform/output.h"

namespace platform {

std::string FormatLogLine(std::time_t when, std::initializer_list<std::string_view> operands) {
  std::tm local{};
  char stamp[32] = "0000/00/00 00:00:00 ";
  // If the conversion fails, the zero stamp stays, keeping the column width.
  if (::localtime_r(&when, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  }
  std::string line = stamp;
  bool first = true;
  for (const std::string_view operand : operands) {
    // Empty operands still get a separator: "a", "", "b" leaves two spaces between a and b.
    if (!first) line += ' ';
    line += operand;
    first = false;
  }
  line += '\n';
  return line;
}

void Log(std::initializer_list<std::string_view> operands) noexcept {
  // An exception escaping this noexcept function would terminate the program.
  try {
    (void)WriteAll(STDERR_FILENO, FormatLogLine(std::time(nullptr), operands));
  } catch (...) {
    // Out of memory for the line: it is lost, the run goes on.
  }
}

}  // namespace platform
