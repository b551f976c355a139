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

// The longest start of a UTF-8 text that takes at most `max_bytes` bytes and
// ends between two extended grapheme clusters, so that no letter is parted
// from its marks; when even the first cluster is longer, the longest start
// that ends between two code points. The whole text when it fits.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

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

// Marks the format characters that shape what surrounds them, those a name
// needs to read as written: a zero-width non-joiner (U+200C) or joiner
// (U+200D) after a virama (canonical combining class 9); a non-joiner between
// two letters of a joining script (joining type left, dual or right on each
// side, transparent marks between them aside); a joiner between two emoji
// (Extended_Pictographic, the first possibly followed by an emoji modifier or
// U+FE0F); and the tag characters of a well-formed emoji tag sequence (U+1F3F4,
// one or more of U+E0020 to U+E007E, then U+E007F), a subdivision flag. A
// format character among the marks in between (a bidirectional control, say)
// breaks the context. Every other position is false.
std::vector<bool> joining_format_characters(std::u32string_view text);

// Removes Unicode white space at both ends.
std::string trim_white_space(std::string_view text);
// True when the text holds something other than Unicode white space.
bool has_non_white_space(std::string_view text);
// True when the text, well-formed UTF-8, holds a character that shows: not
// white space, nor a control, format, default-ignorable or unassigned one
// (a text of zero-width joiners and spaces alone shows nothing).
bool has_visible_character(std::string_view text);

}  // namespace velnari_commun
