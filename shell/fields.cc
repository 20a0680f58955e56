#include "shell/fields.h"

namespace shell {

namespace {

unsigned char ByteAt(std::string_view text, std::size_t position) {
  return position < text.size() ? static_cast<unsigned char>(text[position]) : 0;
}

// The multi-byte members of the set, by their UTF-8 lead byte: U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. A lead
// byte never occurs inside another character, so matching at every byte
// position finds exactly the white space of a proper decoding.
bool IsMultiByteWhiteSpace(unsigned char lead, unsigned char second, unsigned char third) {
  switch (lead) {
    case 0xC2:
      return second == 0x85 || second == 0xA0;
    case 0xE1:
      return second == 0x9A && third == 0x80;
    case 0xE2:
      if (second == 0x81) return third == 0x9F;
      return second == 0x80 &&
             ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF);
    case 0xE3:
      return second == 0x80 && third == 0x80;
    default:
      return false;
  }
}

// Printable ASCII, the bulk of any command line, is never white space: the
// full test is needed only for the other bytes.
bool SurelyNotWhiteSpace(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value > ' ' && value < 0x80;
}

// The next field at or after `position`, or an empty view at the end.
std::string_view NextField(std::string_view text, std::size_t& position) {
  while (position < text.size()) {
    const std::size_t white = WhiteSpaceAt(text, position);
    if (white == 0) break;
    position += white;
  }
  const std::size_t begin = position;
  while (position < text.size() &&
         (SurelyNotWhiteSpace(text[position]) || WhiteSpaceAt(text, position) == 0)) {
    ++position;
  }
  return {text.data() + begin, position - begin};
}

}  // namespace

std::size_t WhiteSpaceAt(std::string_view text, std::size_t position) {
  const unsigned char lead = ByteAt(text, position);
  if (position >= text.size()) return 0;
  if (lead == ' ' || (lead >= '\t' && lead <= '\r')) return 1;
  if (!IsMultiByteWhiteSpace(lead, ByteAt(text, position + 1), ByteAt(text, position + 2)))
    return 0;
  return lead == 0xC2 ? 2 : 3;
}

std::string_view Trim(std::string_view line) {
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.empty()) return {line.data(), 0};
  const char* begin = fields.front().data();
  const char* end = fields.back().data() + fields.back().size();
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t position = 0;
  for (;;) {
    const std::string_view field = NextField(line, position);
    if (field.empty()) return fields;
    fields.push_back(field);
  }
}

}  // namespace shell
