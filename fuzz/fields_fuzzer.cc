// Splits any byte string as a command line and checks the fields against a
// decoder of its own: the fields are the runs of characters that are not
// Unicode white space, where any byte that is not part of valid UTF-8 counts
// as a character of its own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/fields.h"

namespace {

bool IsWhiteSpace(char32_t code_point) {
  switch (code_point) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

// Decodes the character at `position`: its length, and whether it is white space.
std::size_t Decode(std::string_view text, std::size_t position, bool& white) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[position + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    white = IsWhiteSpace(lead);
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code_point = lead & 0x1F, smallest = 0x80;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3, code_point = lead & 0x0F, smallest = 0x800;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4, code_point = lead & 0x07, smallest = 0x10000;
  white = false;
  if (length == 0 || position + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 1;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  if (code_point < smallest || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 1;
  }
  white = IsWhiteSpace(code_point);
  return length;
}

std::vector<std::string> ExpectedFields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t position = 0; position < line.size();) {
    bool white = false;
    const std::size_t length = Decode(line, position, white);
    if (white) {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field.append(line.substr(position, length));
    }
    position += length;
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  for (const std::string_view field : shell::SplitFields(line)) fields.emplace_back(field);
  return fields;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> fields = Fields(line);
  Check(fields == ExpectedFields(line));
  for (const std::string& field : fields) {
    Check(!field.empty());
    for (std::size_t i = 0; i < field.size(); ++i) Check(shell::WhiteSpaceAt(field, i) == 0);
  }
  const std::string_view trimmed = shell::Trim(line);
  Check(shell::Trim(trimmed) == trimmed);
  Check(Fields(trimmed) == fields);
  // The trimmed line runs from the first field's first byte to the last one's last.
  if (fields.empty()) {
    Check(trimmed.empty());
  } else {
    Check(trimmed.substr(0, fields.front().size()) == fields.front());
    Check(trimmed.substr(trimmed.size() - fields.back().size()) == fields.back());
  }
  return 0;
}
