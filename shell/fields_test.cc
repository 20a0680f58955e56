/*
 * Tests the splitting and trimming of a line at byte level. One parameterised suite puts each
 * white-space character through the same checks, and another compares whole lines with their
 * expected fields, malformed UTF-8 and near misses included. The remaining tests cover what Trim
 * leaves in place and that it returns a view.
 */
#include "shell/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

using Strings = std::vector<std::string>;

// Copies each field, since SplitFields returns views: the result stays valid after a temporary
// line such as "a" + white + "b" is gone.
Strings Split(std::string_view line) {
  Strings fields;
  for (const std::string_view field : SplitFields(line)) fields.emplace_back(field);
  return fields;
}

struct WhiteSpaceCase {
  const char* name;
  std::string bytes;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes,
// which would be unreadable.
void PrintTo(const WhiteSpaceCase& c, std::ostream* os) { *os << c.name; }

class EveryWhiteSpace : public testing::TestWithParam<WhiteSpaceCase> {};

TEST_P(EveryWhiteSpace, SeparatesFieldsAndIsTrimmed) {
  const std::string& white = GetParam().bytes;
  EXPECT_EQ(Split("a" + white + "b"), (Strings{"a", "b"}));
  // Doubled, leading and trailing white space must not produce empty fields.
  EXPECT_EQ(Split(white + white + "a" + white + white + "b" + white), (Strings{"a", "b"}));
  EXPECT_EQ(Trim(white + "a" + white + "b" + white), "a" + white + "b");
  // Nothing but white space leaves no fields, the case that Trim handles apart from the rest.
  EXPECT_EQ(Trim(white + white), "");
  // The length must cover the whole character, 1 for a tab, 2 for U+0085 and 3 for U+3000; a
  // shorter one would leave its last bytes behind as a field.
  EXPECT_EQ(WhiteSpaceAt(white, 0), white.size());
}

// Six ASCII characters, two of two bytes and seventeen of three bytes. The names become part of
// the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    UnicodeWhiteSpace, EveryWhiteSpace,
    testing::Values(
        WhiteSpaceCase{"Tab", "\t"}, WhiteSpaceCase{"LineFeed", "\n"},
        WhiteSpaceCase{"VerticalTab", "\v"}, WhiteSpaceCase{"FormFeed", "\f"},
        WhiteSpaceCase{"CarriageReturn", "\r"}, WhiteSpaceCase{"Space", " "},
        WhiteSpaceCase{"U0085", "\xC2\x85"}, WhiteSpaceCase{"U00A0", "\xC2\xA0"},
        WhiteSpaceCase{"U1680", "\xE1\x9A\x80"}, WhiteSpaceCase{"U2000", "\xE2\x80\x80"},
        WhiteSpaceCase{"U2001", "\xE2\x80\x81"}, WhiteSpaceCase{"U2002", "\xE2\x80\x82"},
        WhiteSpaceCase{"U2003", "\xE2\x80\x83"}, WhiteSpaceCase{"U2004", "\xE2\x80\x84"},
        WhiteSpaceCase{"U2005", "\xE2\x80\x85"}, WhiteSpaceCase{"U2006", "\xE2\x80\x86"},
        WhiteSpaceCase{"U2007", "\xE2\x80\x87"}, WhiteSpaceCase{"U2008", "\xE2\x80\x88"},
        WhiteSpaceCase{"U2009", "\xE2\x80\x89"}, WhiteSpaceCase{"U200A", "\xE2\x80\x8A"},
        WhiteSpaceCase{"U2028", "\xE2\x80\xA8"}, WhiteSpaceCase{"U2029", "\xE2\x80\xA9"},
        WhiteSpaceCase{"U202F", "\xE2\x80\xAF"}, WhiteSpaceCase{"U205F", "\xE2\x81\x9F"},
        WhiteSpaceCase{"U3000", "\xE3\x80\x80"}),
    [](const testing::TestParamInfo<WhiteSpaceCase>& instance) { return instance.param.name; });

struct SplitCase {
  const char* name;
  std::string line;
  Strings fields;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Splitting : public testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, GivesTheFields) { EXPECT_EQ(Split(GetParam().line), GetParam().fields); }

// Literals are split after an escape because "\xA0b" would read the b as another hex digit. In
// "a\xE2\xC2\xA0b" the E2 is not followed by 80 or 81, so it stays with the a, and C2 A0 then
// separates the b. A lone C2 at the end of a line has no second byte to match and is a field. The
// NUL case passes its length, 5, since the constructor would otherwise stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, Splitting,
    testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"QuotesAreOrdinary", "echo 'two words'", {"echo", "'two", "words'"}},
        SplitCase{"DoubleQuotesAndBackslash", "a \"b\\ c\" d", {"a", "\"b\\", "c\"", "d"}},
        SplitCase{"NoExpansion", "ls $HOME * ~", {"ls", "$HOME", "*", "~"}},
        // Bytes that are not valid UTF-8 are characters of their own, never white space.
        SplitCase{"LoneA0",
                  "a\xA0"
                  "b",
                  {"a\xA0"
                   "b"}},
        SplitCase{"Lone85",
                  "a\x85"
                  "b",
                  {"a\x85"
                   "b"}},
        SplitCase{"LeadByteAtEnd", "a \xC2", {"a", "\xC2"}},
        SplitCase{"TruncatedBeforeSpace", "a\xE2\x80 b", {"a\xE2\x80", "b"}},
        SplitCase{"InvalidLeadThenWhiteSpace",
                  "a\xE2\xC2\xA0"
                  "b",
                  {"a\xE2", "b"}},
        // Near neighbours of the set that are not white space.
        SplitCase{"ZeroWidthSpace",
                  "a\xE2\x80\x8B"
                  "b",
                  {"a\xE2\x80\x8B"
                   "b"}},
        SplitCase{"WordJoiner",
                  "a\xE2\x81\xA0"
                  "b",
                  {"a\xE2\x81\xA0"
                   "b"}},
        SplitCase{"MongolianVowelSeparator",
                  "a\xE1\xA0\x8E"
                  "b",
                  {"a\xE1\xA0\x8E"
                   "b"}},
        SplitCase{"ByteOrderMark",
                  "a\xEF\xBB\xBF"
                  "b",
                  {"a\xEF\xBB\xBF"
                   "b"}},
        SplitCase{"OverlongSpace",
                  "a\xC0\xA0"
                  "b",
                  {"a\xC0\xA0"
                   "b"}},
        SplitCase{"NextLineNeighbour",
                  "a\xC2\x84"
                  "b",
                  {"a\xC2\x84"
                   "b"}},
        SplitCase{"NulIsNotWhiteSpace", std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}}),
    [](const testing::TestParamInfo<SplitCase>& instance) { return instance.param.name; });

TEST(Trim, KeepsInnerWhiteSpaceUnchanged) {
  // Only the outer runs go; the ideographic space and the double space between fields stay as
  // written.
  EXPECT_EQ(Trim(" \t cd \xE3\x80\x80 /tmp  x \n"), "cd \xE3\x80\x80 /tmp  x");
}

TEST(Trim, IsAViewIntoTheLine) {
  const std::string line = "  ab  ";
  const std::string_view trimmed = Trim(line);
  // Two spaces are skipped, so the view starts at offset 2 of the same buffer; a copy would have
  // another address.
  EXPECT_EQ(trimmed.data(), line.data() + 2);
}

}  // namespace
}  // namespace shell
