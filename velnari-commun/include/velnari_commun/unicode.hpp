#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnari_commun {

// Decodes UTF-8 into code points; no value for ill-formed input.
std::optional<std::u32string> utf8_code_points(std::string_view text);
std::string utf8_encode(std::u32string_view code_points);
// Ill-formed sequences become U+FFFD; well-formed text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values of a UTF-8 text (ill-formed sequences count
// one per replacement character, as a lossy decoder would).
std::size_t count_code_points(std::string_view text);

// Full case mapping (language-independent), UTF-8 in and out.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Character properties.
bool is_alphabetic(char32_t c);    // Unicode Alphabetic property
bool is_numeric(char32_t c);       // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);  // ASCII letter or digit, Alphabetic, Nd, Nl, No
bool is_white_space(char32_t c);   // Unicode White_Space property
// General category Cf: invisible characters that steer the text (zero-width
// spaces and joiners, the soft hyphen, bidirectional marks, the byte-order
// mark, the assigned tag characters).
bool is_format_character(char32_t c);

// Removes Unicode white space at both ends.
std::string trim_white_space(std::string_view text);
// True when the text holds something other than Unicode white space.
bool has_non_white_space(std::string_view text);

}  // namespace velnari_commun
