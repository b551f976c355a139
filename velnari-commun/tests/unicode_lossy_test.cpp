/*
 * Checks that utf8_lossy keeps well-formed text unchanged and swaps each ill-formed byte run for
 * the same three-byte replacement.
 */
#include "velnari_commun/unicode.hpp"

#include <gtest/gtest.h>

namespace velnari_commun {
namespace {

TEST(Utf8Lossy, ReplacesIllFormedSequencesOnly) {
  EXPECT_EQ(utf8_lossy("Müller_Élodie.json"), "Müller_Élodie.json");
  EXPECT_EQ(utf8_lossy(""), "");
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  // Each byte of the over-long form is replaced on its own, giving two replacements.
  EXPECT_EQ(utf8_lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");  // over-long "/" never decodes to "/"
  // A lead byte with no continuation at the end still yields one replacement.
  EXPECT_EQ(utf8_lossy("x\xc3"), "x\xef\xbf\xbd");
}

}  // namespace
}  // namespace velnari_commun
