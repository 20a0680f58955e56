#include "platform/records/dumper.h"

#include <unistd.h>

#include "platform/streams/output.h"

namespace platform {

namespace {

template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

std::string RenderValue(const FieldValue& value, int depth) {
  return std::visit(Overloaded{
                        [](int number) { return std::to_string(number); },
                        [](bool flag) { return std::string(flag ? "true" : "false"); },
                        [](Address address) {
                          return address.value == 0 ? std::string("<nil>")
                                                    : RenderAddress(address.value);
                        },
                        [depth](const Record& record) { return RenderRecord(record, depth); },
                    },
                    value);
}

}  // namespace

std::string RenderAddress(std::uintptr_t address) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[address % 16]);
    address /= 16;
  } while (address != 0);
  return "0x" + digits;
}

std::string RenderNullReference(std::string_view type) {
  std::string rendering = "(*";
  rendering += type;
  rendering += ")(<nil>)";
  return rendering;
}

std::string RenderReference(std::string_view type, const void* address, std::string_view body) {
  std::string rendering = "(*";
  rendering += type;
  rendering += ")(";
  rendering += RenderAddress(reinterpret_cast<std::uintptr_t>(address));
  rendering += ")(";
  rendering += body;
  rendering += ')';
  return rendering;
}

std::string RenderRecord(const Record& record, int depth) {
  const std::string field_indent(static_cast<std::size_t>(depth + 1), ' ');
  std::string rendering = "{\n";
  bool first = true;
  for (const Field& field : record.fields) {
    if (!first) rendering += ",\n";
    first = false;
    rendering += field_indent;
    rendering += field.name;
    rendering += ": (";
    rendering += field.type;
    rendering += ") ";
    rendering += RenderValue(field.value, depth + 1);
  }
  if (!record.fields.empty()) rendering += '\n';
  rendering.append(static_cast<std::size_t>(depth), ' ');
  rendering += '}';
  return rendering;
}

void Dump(std::string_view rendering) noexcept {
  try {
    std::string line(rendering);
    line += '\n';
    (void)WriteAll(STDOUT_FILENO, line);
  } catch (...) {
    // Out of memory for the dump: it is lost, the run goes on.
  }
}

}  // namespace platform
