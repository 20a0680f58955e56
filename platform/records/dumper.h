#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Renders records for the diagnostic dumps: a reference with its type name and
// address, then the record as its text or as its fields, one per line.
namespace platform {

struct Field;

struct Record {
  std::vector<Field> fields;
};

// An address-sized field; zero renders as "<nil>".
struct Address {
  std::uintptr_t value;
};

// The records hold int numbers only; a wider one would cost a 32-bit device
// long division code for nothing.
using FieldValue = std::variant<int, bool, Address, Record>;

struct Field {
  std::string_view name;
  std::string_view type;  // the C++ name of the field's type, as the code spells it
  FieldValue value;
};

// "(*T)(<nil>)": a null reference to a `type`.
std::string RenderNullReference(std::string_view type);

// "(*T)(0x...)(body)": a reference to the `type` at `address`, with its body
// rendered by RenderRecord or given as the record's own text.
std::string RenderReference(std::string_view type, const void* address, std::string_view body);

// "{", the fields one per line, indented one space a level below `depth`, "}".
std::string RenderRecord(const Record& record, int depth = 0);

// "0x" and the address in lower-case hexadecimal, without leading zeros.
std::string RenderAddress(std::uintptr_t address);

// Writes `rendering` and a newline to standard output at once, in one write.
void Dump(std::string_view rendering) noexcept;

}  // namespace platform
