/*
 * Tests the Unicode helpers: code point counting, full case mapping, character properties, and
 * whether a text shows anything visible. It also tests which joiners and tags are kept as joining,
 * and how far a UTF-8 prefix may reach. The marks helper turns the per-position flags of
 * joining_format_characters into a string so each case can state its expected pattern compactly.
 */
#include "velnari_commun/unicode.hpp"

#include <gtest/gtest.h>

namespace velnari_commun {
namespace {

TEST(Unicode, CountsCodePointsNotBytes) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("éééééééééééé"), 12u);
  // One ASCII letter plus one four-byte sequence counts as 2, not 5.
  EXPECT_EQ(count_code_points("a\xf0\x9f\x94\x92"), 2u);
}

TEST(Unicode, FullCaseMapping) {
  EXPECT_EQ(to_lower("ÉLODIE Müller"), "élodie müller");
  // Full mapping lets one letter become two, so the upper-case text is longer than its source.
  EXPECT_EQ(to_upper("straße"), "STRASSE");
}

TEST(Unicode, Properties) {
  // Letter numbers and other numbers count as alphanumeric as well as letters.
  EXPECT_TRUE(is_alphanumeric(U'é'));
  EXPECT_TRUE(is_alphanumeric(U'Ⅻ'));  // Nl
  EXPECT_TRUE(is_alphanumeric(U'²'));  // No
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_FALSE(is_alphanumeric(U'/'));
  EXPECT_TRUE(is_white_space(U'\u00a0'));
  EXPECT_EQ(trim_white_space("\u00a0 ACME \t"), "ACME");
  EXPECT_FALSE(has_non_white_space(" \u2003 "));
  // Soft hyphen, zero-width space, word joiner, byte-order mark, a direction override and a tag
  // all count as format characters.
  for (char32_t invisible : {U'\u00ad', U'\u200b', U'\u2060', U'\ufeff', U'\u202e', U'\U000E0041'})
    EXPECT_TRUE(is_format_character(invisible)) << static_cast<unsigned>(invisible);
  for (char32_t visible : {U'a', U' ', U'\u00e9', U'\n', U'\ufffd'})
    EXPECT_FALSE(is_format_character(visible)) << static_cast<unsigned>(visible);
}

TEST(Unicode, VisibleCharacters) {
  struct Case {
    const char* text;
    bool visible;
  };
  // A text is visible only if some character would show; fillers, joiners, controls and tags alone
  // do not count, and a single visible letter or an emoji sequence does.
  const Case cases[] = {
      {"Bureau", true},
      {"", false},
      {" \u2003\t", false},
      {"\u200c\u200d\u200b", false},            // non-joiner, joiner, zero-width space
      {"\u202e\u2066\u00ad\ufeff", false},      // direction controls, soft hyphen, byte-order mark
      {"\u3164\u115f\ufe0f", false},            // Hangul fillers, a variation selector
      {"\U000E0067\U000E007F\x01\x7f", false},  // tags and controls
      {"\u200b\u0d15\u200b", true},             // one Malayalam letter among them
      {"\U0001F469\u200d\U0001F4BB", true},     // an emoji sequence
      {"\xff\xfe", false},                      // ill-formed: it would show only U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(has_visible_character(c.text), c.visible) << c.text;
}

// Which positions are marked: '1' under a kept joiner or tag, '.' elsewhere.
std::string marks(std::u32string_view text) {
  std::string out;
  // Gives one character per code point of text, so the string has the same length as the input.
  for (bool joining : joining_format_characters(text)) out += joining ? '1' : '.';
  return out;
}

TEST(Unicode, JoinersAreMarkedOnlyWhereTheyJoin) {
  struct Case {
    const char* what;
    std::u32string text;
    std::string expected;
  };
  // A non-joiner is kept after a virama, or between a letter that joins forward and one that joins
  // back, with marks skipped and a bidirectional control breaking it. A joiner is kept after a
  // virama or between emoji, where a modifier or U+FE0F may follow the first. Tags are kept only
  // after the black flag, in range and closed by the cancel tag.
  const Case cases[] = {
      {"non-joiner after a dual-joining letter", U"\u0645\u06CC\u200C\u062E", "..1."},
      {"non-joiner after a right-joining letter", U"\u062F\u200C\u0632", ".1."},
      {"non-joiner with marks between the letters", U"\u0628\u064E\u200C\u064E\u0628", "..1.."},
      {"non-joiner after a virama", U"\u0915\u094D\u200C\u0937", "..1."},
      {"joiner after a virama", U"\u0D28\u0D4D\u200D", "..1"},
      {"joiner between two emoji", U"\U0001F469\u200D\U0001F4BB", ".1."},
      {"joiner after a modifier", U"\U0001F469\U0001F3FD\u200D\U0001F4BB", "..1."},
      {"joiner after U+FE0F", U"\u2764\uFE0F\u200D\U0001F525", "..1."},
      {"subdivision flag", U"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", ".111111"},
      {"non-joiner between Latin letters", U"a\u200Cb", "..."},
      {"non-joiner first", U"\u200C\u0628", ".."},
      {"non-joiner last", U"\u0628\u200C", ".."},
      {"non-joiner before a non-joining letter", U"\u0628\u200C\u0621", "..."},
      {"a bidirectional control breaks the context", U"\u0628\u202E\u200C\u0628", "...."},
      {"joiner between Latin letters", U"a\u200Db", "..."},
      {"joiner between an emoji and a letter", U"\U0001F469\u200Da", "..."},
      {"joiner first", U"\u200D\U0001F4BB", ".."},
      {"modifier without an emoji before it", U"\U0001F3FD\u200D\U0001F4BB", "..."},
      {"tags without the black flag", U"\U000E0067\U000E0062\U000E007F", "..."},
      {"tags without the cancel tag", U"\U0001F3F4\U000E0067\U000E0062", "..."},
      {"the cancel tag alone", U"\U0001F3F4\U000E007F", ".."},
      {"a tag outside the range", U"\U0001F3F4\U000E0067\U000E0001\U000E007F", "...."},
      {"other invisible characters", U"a\u200Bb\u2060c\uFEFF", "......"},
  };
  for (const Case& c : cases) EXPECT_EQ(marks(c.text), c.expected) << c.what;
}

TEST(Unicode, APrefixEndsBetweenCharacters) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t max_bytes;
    std::string expected;
  };
  // Whole clusters are kept while they fit: "കുട" with 7 bytes keeps the 6-byte cluster "കു". When
  // even the first cluster is too long, as with 5 bytes, the cut falls between code points and
  // keeps "ക".
  const Case cases[] = {
      {"a text that fits", "abc", 3, "abc"},
      {"ASCII", "abcdef", 4, "abcd"},
      {"nothing", "abc", 0, ""},
      {"a letter of two bytes", "aé", 2, "a"},
      {"a letter of four bytes", "a\U0001D49C", 4, "a"},
      {"a letter and its vowel sign", "കുട", 7, "കു"},
      {"a letter and its vowel sign, cut before the sign", "കുട", 5, "ക"},  // one cluster longer than the room
      {"a letter and its accent", "ae\u0301b", 3, "a"},
      {"an emoji sequence", "a\U0001F469\u200D\U0001F4BBb", 11, "a"},
      {"a flag", "a\U0001F1EB\U0001F1F7b", 8, "a"},
      {"the first cluster is longer: between code points", "e\u0301\u0301\u0301", 4, "e\u0301"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.expected) << c.what;
}

}  // namespace
}  // namespace velnari_commun
