#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace shell {

// Length of the white-space character that begins at `text[position]`, or 0
// when none does. White space is Unicode's White_Space set, matched on UTF-8;
// a byte that is not part of valid UTF-8 is an ordinary character.
std::size_t WhiteSpaceAt(std::string_view text, std::size_t position);

// `line` without its leading and trailing white space.
std::string_view Trim(std::string_view line);

// The maximal runs of non-white-space characters of `line`, in order. Quotes,
// backslashes and the like are ordinary characters.
std::vector<std::string_view> SplitFields(std::string_view line);

}  // namespace shell
