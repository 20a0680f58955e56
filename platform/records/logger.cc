#include "platform/records/logger.h"

#include <unistd.h>

#include "platform/streams/output.h"

namespace platform {

namespace {

// `value` in decimal, zero-padded to `width` digits.
void AppendPadded(std::string& text, int value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) text.append(width - digits.size(), '0');
  text += digits;
}

// "YYYY/MM/DD hh:mm:ss ". Written out rather than through strftime, whose
// locale machinery a static build would carry for these six numbers.
std::string Stamp(std::time_t when) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return "0000/00/00 00:00:00 ";
  std::string stamp;
  AppendPadded(stamp, local.tm_year + 1900, 4);
  stamp += '/';
  AppendPadded(stamp, local.tm_mon + 1, 2);
  stamp += '/';
  AppendPadded(stamp, local.tm_mday, 2);
  stamp += ' ';
  AppendPadded(stamp, local.tm_hour, 2);
  stamp += ':';
  AppendPadded(stamp, local.tm_min, 2);
  stamp += ':';
  AppendPadded(stamp, local.tm_sec, 2);
  stamp += ' ';
  return stamp;
}

}  // namespace

std::string FormatLogLine(std::time_t when, std::initializer_list<std::string_view> operands) {
  std::string line = Stamp(when);
  bool first = true;
  for (const std::string_view operand : operands) {
    if (!first) line += ' ';
    line += operand;
    first = false;
  }
  line += '\n';
  return line;
}

void Log(std::initializer_list<std::string_view> operands) noexcept {
  try {
    (void)WriteAll(STDERR_FILENO, FormatLogLine(std::time(nullptr), operands));
  } catch (...) {
    // Out of memory for the line: it is lost, the run goes on.
  }
}

}  // namespace platform
