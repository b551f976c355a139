#include "velnari_commun/unicode.hpp"

#include <gtest/gtest.h>

namespace velnari_commun {
namespace {

TEST(Unicode, CountsCodePointsNotBytes) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("éééééééééééé"), 12u);
  EXPECT_EQ(count_code_points("a\xf0\x9f\x94\x92"), 2u);
}

TEST(Unicode, FullCaseMapping) {
  EXPECT_EQ(to_lower("ÉLODIE Müller"), "élodie müller");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
}

TEST(Unicode, Properties) {
  EXPECT_TRUE(is_alphanumeric(U'é'));
  EXPECT_TRUE(is_alphanumeric(U'Ⅻ'));  // Nl
  EXPECT_TRUE(is_alphanumeric(U'²'));  // No
  EXPECT_FALSE(is_alphanumeric(U'-'));
  EXPECT_FALSE(is_alphanumeric(U'/'));
  EXPECT_TRUE(is_white_space(U'\u00a0'));
  EXPECT_EQ(trim_white_space("\u00a0 ACME \t"), "ACME");
  EXPECT_FALSE(has_non_white_space(" \u2003 "));
  for (char32_t invisible : {U'\u00ad', U'\u200b', U'\u2060', U'\ufeff', U'\u202e', U'\U000E0041'})
    EXPECT_TRUE(is_format_character(invisible)) << static_cast<unsigned>(invisible);
  for (char32_t visible : {U'a', U' ', U'\u00e9', U'\n', U'\ufffd'})
    EXPECT_FALSE(is_format_character(visible)) << static_cast<unsigned>(visible);
}

}  // namespace
}  // namespace velnari_commun
