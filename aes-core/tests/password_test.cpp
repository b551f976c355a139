// Inputs are chosen from what the zxcvbn estimator actually says of them; the
// comments give its entropy (bits) and the match that decides the feedback.

#include "aes_core/password.hpp"
#include "crypto/estimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace aes_core {
namespace {

// kStrong sits at the top score and kScore3 exactly at the accepted threshold, so both are used
// wherever the policy must pass.
constexpr const char* kStrong = "correct horse battery staple";  // 70 bits, score 4
constexpr const char* kScore3 = "qwerfdsazxcv";                  // 27.4 bits, keyboard pattern with turns

// Concatenates n copies of s; an n of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PasswordScore, ThresholdsOnGuesses) {
  struct Case {
    double log10_guesses;
    int score;
  };
  // score_from_entropy takes bits, so each log10 guess count is multiplied by log2(10), about
  // 3.32. For example, 3.01 gives about 10.0 bits and score 1, while 2.99 gives about 9.93 bits
  // and stays at 0. The cases straddle the thresholds at 3, 6, 8 and 10.
  for (auto [g, score] : {Case{0, 0}, Case{2.99, 0}, Case{3.01, 1}, Case{5.99, 1}, Case{6.01, 2}, Case{7.99, 2},
                          Case{8.01, 3}, Case{9.99, 3}, Case{10.01, 4}, Case{30, 4}}) {
    EXPECT_EQ(estimator::score_from_entropy(g * std::log2(10.0)), score) << g;
  }
}

TEST(PasswordScore, LabelsPerScore) {
  EXPECT_EQ(password_score_label(0), "très faible");
  EXPECT_EQ(password_score_label(1), "faible");
  EXPECT_EQ(password_score_label(2), "moyen");
  EXPECT_EQ(password_score_label(3), "fort");
  EXPECT_EQ(password_score_label(4), "très fort");
  // A score above 4 still gets the top label rather than an error.
  EXPECT_EQ(password_score_label(5), "très fort");
}

TEST(PasswordStrength, ReportsScoreLabelAndRules) {
  struct Case {
    const char* password;
    int score;
    const char* label;
    bool length_ok;
  };
  // Only "password" is shorter than twelve characters, so it alone has length_ok false; score_ok
  // is expected exactly when the score is 3 or more.
  const Case cases[] = {
      {"password", 0, "très faible", false}, {"thunderbolts1", 1, "faible", true},
      {"hello world!", 2, "moyen", true},    {kScore3, 3, "fort", true},
      {kStrong, 4, "très fort", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const auto s = password_strength(c.password);
    EXPECT_EQ(s.score, c.score);
    EXPECT_EQ(s.score_label, c.label);
    EXPECT_EQ(s.length_ok, c.length_ok);
    EXPECT_EQ(s.score_ok, c.score >= 3);
  }
  // Both entry points must return equal reports for the same input.
  EXPECT_EQ(estimate_password_strength(kStrong), password_strength(kStrong));
}

TEST(PasswordStrength, CountsCodePointsNotBytes) {
  // "é" is two UTF-8 bytes, so twelve of them make 24 bytes but count as 12 characters.
  const std::string twelve = repeat("é", 12);  // 24 bytes
  ASSERT_EQ(twelve.size(), 24u);
  EXPECT_TRUE(password_strength(twelve).length_ok);
  // Eleven "é" make 22 bytes, more than 12, yet are refused because the rule counts code points.
  // The ASCII pair shows 12 is the inclusive minimum.
  EXPECT_FALSE(password_strength(repeat("é", 11)).length_ok);
  EXPECT_TRUE(password_strength("abcdefghijkl").length_ok);
  EXPECT_FALSE(password_strength("abcdefghijk").length_ok);
}

TEST(PasswordStrength, StrongPasswordsGetNoFeedback) {
  // At scores 3 and 4 neither a warning nor suggestions are given.
  for (const char* p : {kStrong, kScore3}) {
    const auto s = password_strength(p);
    EXPECT_FALSE(s.warning.has_value()) << p;
    EXPECT_TRUE(s.suggestions.empty()) << p;
  }
}

TEST(PasswordStrength, FeedbackFollowsTheLongestMatch) {
  const std::string another = "Add another word or two. Uncommon words are better.";
  struct Case {
    std::string password;
    std::optional<std::string> warning;
    std::vector<std::string> suggestions;
  };
  // Every case with a warning or a match puts the same "add another word" suggestion first and
  // then adds the one tied to its deciding match. The empty password gets only the two general
  // suggestions and no warning.
  const Case cases[] = {
      // No match at all.
      {"",
       std::nullopt,
       {"Use a few words, avoid common phrases.", "No need for symbols, digits, or uppercase letters."}},
      // A whole password from the word list, by its rank.
      {"password", "This is a top-10 common password.", {another}},
      {"Password", "This is a top-10 common password.", {another, "Capitalization doesn't help very much."}},
      {"PASSWORD",
       "This is a top-10 common password.",
       {another, "All-uppercase is almost as easy to guess as all-lowercase."}},
      {"iloveyou", "This is a top-100 common password.", {another}},
      {"thunderbolts", "This is a very common password.", {another}},
      {"p@ssw0rd",
       "This is similar to a commonly used password.",
       {another, "Predictable substitutions like '@' instead of 'a' don't help very much."}},
      // A listed word among other matches: only a common one (at most 10^4 guesses) warns.
      {"hello world!", "This is similar to a commonly used password.", {another}},
      {"thunderbolts1", std::nullopt, {another}},
      {"aaaaaaaaaaaa", "Repeats like \"aaa\" are easy to guess.", {another, "Avoid repeated words and characters."}},
      {repeat("é", 12), "Repeats like \"aaa\" are easy to guess.", {another, "Avoid repeated words and characters."}},
      {"abcabcabcabc",
       "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\".",
       {another, "Avoid repeated words and characters."}},
      {"passwordpassword",
       "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\".",
       {another, "Avoid repeated words and characters."}},
      {"asdfghjkl;",
       "Straight rows of keys are easy to guess.",
       {another, "Use a longer keyboard pattern with more turns."}},
      {"abcdefghijkl", "Sequences like abc or 6543 are easy to guess.", {another, "Avoid sequences."}},
      {"2019",
       "Recent years are easy to guess.",
       {another, "Avoid recent years.", "Avoid years that are associated with you."}},
      {"12/25/2001",
       "Dates are often easy to guess.",
       {another, "Avoid dates and years that are associated with you."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const auto s = password_strength(c.password);
    // Feedback is only expected below score 3, so each case is first confirmed to be under that
    // threshold.
    ASSERT_LT(s.score, 3);
    EXPECT_EQ(s.warning, c.warning);
    EXPECT_EQ(s.suggestions, c.suggestions);
  }
}

TEST(PasswordPolicy, TooShortComesFirstWhateverTheScoreAndSecondEntry) {
  // 11 characters, any score, any second entry.
  for (const char* p : {"Xk9#mQ2$vL7", "aaaaaaaaaaa", "éééééééééé€"}) {
    for (const char* second : {p, "autre chose", ""}) {
      auto r = check_password_policy(p, second);
      ASSERT_FALSE(r.has_value()) << p;
      EXPECT_EQ(format_password_policy_error(r.error()), "mot de passe trop court : 11 caractère(s), minimum requis 12")
          << p;
    }
  }
  // An empty first entry reports a count of zero.
  auto empty = check_password_policy("", "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), PasswordPolicyError::too_short(0));
  EXPECT_EQ(format_password_policy_error(empty.error()), "mot de passe trop court : 0 caractère(s), minimum requis 12");
}

TEST(PasswordPolicy, TooWeakCarriesTheWarningSuffix) {
  // The second entry differs, yet the error is too weak, so the score is judged before the entries
  // are compared.
  auto with_warning = check_password_policy("hello world!", "different");
  ASSERT_FALSE(with_warning.has_value());
  EXPECT_EQ(format_password_policy_error(with_warning.error()),
            "mot de passe trop faible (score 2/4, minimum requis 3/4) — This is similar to a commonly used password.");

  // With matching entries and no warning from the estimator, the message ends after the scores.
  auto without_warning = check_password_policy("thunderbolts1", "thunderbolts1");
  ASSERT_FALSE(without_warning.has_value());
  EXPECT_EQ(format_password_policy_error(without_warning.error()),
            "mot de passe trop faible (score 1/4, minimum requis 3/4)");

  // Twelve "é" pass the length rule and are judged on their score.
  auto accents = check_password_policy(repeat("é", 12), repeat("é", 12));
  ASSERT_FALSE(accents.has_value());
  EXPECT_EQ(format_password_policy_error(accents.error()),
            "mot de passe trop faible (score 1/4, minimum requis 3/4) — Repeats like \"aaa\" are easy to guess.");
}

TEST(PasswordPolicy, EntriesMustMatchByteForByte) {
  // kScore3 meets both length and score, so second entries that differ by case, by one missing
  // character or by a trailing space can only fail the comparison. The 11-character one gives
  // mismatch, not too_short, so length is judged on the first entry only.
  for (std::string second : {std::string("qwerfdsazxcV"), std::string("qwerfdsazxc"), std::string("qwerfdsazxcv ")}) {
    auto r = check_password_policy(kScore3, second);
    ASSERT_FALSE(r.has_value()) << second;
    EXPECT_EQ(r.error(), PasswordPolicyError::mismatch());
    EXPECT_EQ(format_password_policy_error(r.error()), "les deux saisies du mot de passe ne correspondent pas");
  }
  // Composed and decomposed "é" look alike but are other bytes.
  const std::string composed = std::string(kStrong) + "\xC3\xA9";
  const std::string decomposed = std::string(kStrong) + "e\xCC\x81";
  // No Unicode normalisation happens before the byte comparison, so these two entries are refused
  // as a mismatch.
  auto r = check_password_policy(composed, decomposed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PasswordPolicyError::mismatch());
}

TEST(PasswordPolicy, MetPolicyReturnsTheStrength) {
  // Meeting the policy returns the full strength report, equal to what password_strength gives for
  // the same text.
  auto score3 = check_password_policy(kScore3, kScore3);
  ASSERT_TRUE(score3.has_value());
  EXPECT_EQ(score3->score, 3);
  EXPECT_EQ(score3->score_label, "fort");
  EXPECT_TRUE(score3->length_ok && score3->score_ok);

  auto strong = check_password_policy(kStrong, kStrong);
  ASSERT_TRUE(strong.has_value());
  EXPECT_EQ(*strong, password_strength(kStrong));
}

TEST(PasswordPolicyError, Texts) {
  EXPECT_EQ(format_password_policy_error(PasswordPolicyError::too_short(5)),
            "mot de passe trop court : 5 caractère(s), minimum requis 12");
  // The suffix given to too_weak is appended as it stands, separator included, and an empty suffix
  // adds nothing.
  EXPECT_EQ(format_password_policy_error(PasswordPolicyError::too_weak(2, " — W")),
            "mot de passe trop faible (score 2/4, minimum requis 3/4) — W");
  EXPECT_EQ(format_password_policy_error(PasswordPolicyError::too_weak(0, "")),
            "mot de passe trop faible (score 0/4, minimum requis 3/4)");
  EXPECT_EQ(format_password_policy_error(PasswordPolicyError::mismatch()),
            "les deux saisies du mot de passe ne correspondent pas");
}

}  // namespace
}  // namespace aes_core
