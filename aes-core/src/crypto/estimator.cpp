/*
 * Scores a password with zxcvbn and turns the result into the strength meter's fixed English
 * feedback. `estimate` copies the password into a wiped NUL-terminated buffer, runs the matcher
 * with no user words, and converts each match into a `Match` whose token views the caller's
 * password. The score comes from the total entropy through `score_from_entropy`. The feedback then
 * comes from the longest match via `match_feedback`, which sends dictionary matches to
 * `dictionary_feedback` and classifies keyboard, repeat, sequence, year and date patterns with the
 * small helpers here.
 */
#include "crypto/estimator.hpp"

#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/unicode.hpp"

#include <zxcvbn.h>

#include <cmath>
#include <memory>

namespace aes_core::estimator {
namespace {

namespace s {
constexpr const char* kStraightRow = "Straight rows of keys are easy to guess.";
constexpr const char* kShortPattern = "Short keyboard patterns are easy to guess.";
constexpr const char* kRepeatChar = "Repeats like \"aaa\" are easy to guess.";
constexpr const char* kRepeatPart = "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\".";
constexpr const char* kTop10 = "This is a top-10 common password.";
constexpr const char* kTop100 = "This is a top-100 common password.";
constexpr const char* kVeryCommon = "This is a very common password.";
constexpr const char* kSimilar = "This is similar to a commonly used password.";
constexpr const char* kSequence = "Sequences like abc or 6543 are easy to guess.";
constexpr const char* kRecentYears = "Recent years are easy to guess.";
constexpr const char* kDates = "Dates are often easy to guess.";

constexpr const char* kFewWords = "Use a few words, avoid common phrases.";
constexpr const char* kNoSymbols = "No need for symbols, digits, or uppercase letters.";
constexpr const char* kAnotherWord = "Add another word or two. Uncommon words are better.";
constexpr const char* kCapitalization = "Capitalization doesn't help very much.";
constexpr const char* kAllUppercase = "All-uppercase is almost as easy to guess as all-lowercase.";
constexpr const char* kSubstitutions = "Predictable substitutions like '@' instead of 'a' don't help very much.";
constexpr const char* kLongerPattern = "Use a longer keyboard pattern with more turns.";
constexpr const char* kAvoidRepeats = "Avoid repeated words and characters.";
constexpr const char* kAvoidSequences = "Avoid sequences.";
constexpr const char* kAvoidRecentYears = "Avoid recent years.";
constexpr const char* kAvoidYears = "Avoid years that are associated with you.";
constexpr const char* kAvoidDates = "Avoid dates and years that are associated with you.";
}  // namespace s

// One match of the password as the estimator split it.
struct Match {
  // Holds the zxcvbn type with the MULTIPLE_MATCH bit masked off, so the switch in match_feedback
  // sees the base kind alone.
  int kind = NON_MATCH;   // without the repetition flag
  bool repeated = false;  // the match repeats a shorter one
  std::string_view token;
  double entropy = 0;
};

struct Feedback {
  std::optional<std::string> warning;
  std::vector<std::string> suggestions;
};

struct InfoFree {
  void operator()(ZxcMatch_t* info) const noexcept { ZxcvbnFreeInfo(info); }
};

// True only when the token decodes as UTF-8 and every code point equals the first. An empty or
// undecodable token gives false, so its repeat warning becomes the "abcabcabc" sentence.
bool one_repeated_character(std::string_view token) {
  auto points = velnari_commun::utf8_code_points(token);
  if (!points || points->empty()) return false;
  for (char32_t c : *points)
    if (c != points->front()) return false;
  return true;
}

// A keyboard pattern without turns: every key on one row of a US layout, each
// next to the previous one in the same direction.
bool straight_row(std::string_view token) {
  // Shifted rows follow the unshifted ones in the same order, so `r % 4` puts a shifted key on the
  // same row as its plain key. A search stops at the first row containing the character.
  static constexpr const char* kRows[] = {"`1234567890-=", "qwertyuiop[]\\", "asdfghjkl;'",  "zxcvbnm,./",
                                          "~!@#$%^&*()_+", "QWERTYUIOP{}|",  "ASDFGHJKL:\"", "ZXCVBNM<>?"};
  auto locate = [](char c, int& row, int& col) {
    for (int r = 0; r < 8; ++r) {
      std::string_view line = kRows[r];
      if (auto at = line.find(c); at != std::string_view::npos) {
        row = r % 4;
        col = static_cast<int>(at);
        return true;
      }
    }
    return false;
  };
  // One key cannot form a row. "qwe" passes with step +1 and "ewq" with step -1, but "qwq" fails
  // because the step flips sign and "qet" fails because it skips a key.
  if (token.size() < 2) return false;
  int row = 0, col = 0, step = 0;
  if (!locate(token[0], row, col)) return false;
  for (std::size_t i = 1; i < token.size(); ++i) {
    int r = 0, c = 0;
    if (!locate(token[i], r, c) || r != row) return false;
    int d = c - col;
    if ((d != 1 && d != -1) || (step != 0 && d != step)) return false;
    step = d;
    col = c;
  }
  return true;
}

// Matches a token whose first byte is an ASCII capital followed only by non-capitals, e.g.
// "Password", but not "PassWord" or a single "P".
bool starts_upper_only(std::string_view t) {
  if (t.size() < 2 || !(t[0] >= 'A' && t[0] <= 'Z')) return false;
  for (char c : t.substr(1))
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

// Requires no ASCII lowercase letter and at least one capital, so "ABC123" counts while "1234"
// does not.
bool all_upper(std::string_view t) {
  bool has_upper = false;
  for (char c : t) {
    if (c >= 'a' && c <= 'z') return false;
    has_upper = has_upper || (c >= 'A' && c <= 'Z');
  }
  return has_upper;
}

// The estimator does not say which word list a word comes from; its rank is
// read back from the entropy (log2 of the rank, plus the case variations).
Feedback dictionary_feedback(const Match& match, bool sole) {
  Feedback f;
  const bool leet = match.kind == DICT_LEET_MATCH || match.kind == USER_LEET_MATCH;
  // A sole plain dictionary match is ranked: entropy 3.3 bits gives round(2^3.3) = 10, so top-10.
  // 6 bits gives 64, so top-100. 10 bits gives 1024, so "very common".
  if (sole && !leet) {
    const double rank = std::round(std::exp2(match.entropy));
    f.warning = rank <= 10 ? s::kTop10 : rank <= 100 ? s::kTop100 : s::kVeryCommon;
  } else if (match.entropy * std::log10(2.0) <= 4) {
    f.warning = s::kSimilar;
  }
  if (starts_upper_only(match.token))
    f.suggestions.emplace_back(s::kCapitalization);
  else if (all_upper(match.token))
    f.suggestions.emplace_back(s::kAllUppercase);
  if (leet) f.suggestions.emplace_back(s::kSubstitutions);
  return f;
}

bool is_year(std::string_view token) {
  if (token.size() != 4) return false;
  for (char c : token)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<Feedback> match_feedback(const Match& match, bool sole) {
  // A repeated match is reported as a repeat whatever its base kind, before the switch on that
  // kind is reached.
  if (match.repeated || match.kind == REPEATS_MATCH)
    return Feedback{one_repeated_character(match.token) ? s::kRepeatChar : s::kRepeatPart, {s::kAvoidRepeats}};
  switch (match.kind) {
    case DICTIONARY_MATCH:
    case DICT_LEET_MATCH:
    case USER_MATCH:
    case USER_LEET_MATCH: return dictionary_feedback(match, sole);
    case SPATIAL_MATCH:
      return Feedback{straight_row(match.token) ? s::kStraightRow : s::kShortPattern, {s::kLongerPattern}};
    case SEQUENCE_MATCH: return Feedback{s::kSequence, {s::kAvoidSequences}};
    case YEAR_MATCH: return Feedback{s::kRecentYears, {s::kAvoidRecentYears, s::kAvoidYears}};
    case DATE_MATCH:
      // A date match of exactly four digits is treated as a year and gets the year sentences.
      if (is_year(match.token)) return Feedback{s::kRecentYears, {s::kAvoidRecentYears, s::kAvoidYears}};
      return Feedback{s::kDates, {s::kAvoidDates}};
    // Other kinds, such as brute-force spans, add no warning of their own.
    default: return std::nullopt;
  }
}

// No feedback for a strong password; otherwise the longest match speaks, after
// the general advice to add words.
Feedback feedback_for(const std::vector<Match>& matches, std::uint8_t score) {
  // With no match at all, only the general word advice is given, whatever the score. This test
  // comes before the score test.
  if (matches.empty()) return {std::nullopt, {s::kFewWords, s::kNoSymbols}};
  // A score of 3 or 4 clears all feedback.
  if (score >= 3) return {};
  const Match* longest = &matches.front();
  std::size_t longest_length = velnari_commun::count_code_points(longest->token);
  for (const Match& match : matches) {
    std::size_t n = velnari_commun::count_code_points(match.token);
    // Lengths are compared in code points, and the strict comparison keeps the earliest of several
    // equally long matches.
    if (n > longest_length) {
      longest = &match;
      longest_length = n;
    }
  }
  Feedback out{std::nullopt, {s::kAnotherWord}};
  // The longest match counts as sole only when the estimator found exactly one match. Its warning
  // replaces the empty one, and its suggestions follow "Add another word".
  if (auto f = match_feedback(*longest, matches.size() == 1)) {
    out.warning = std::move(f->warning);
    out.suggestions.insert(out.suggestions.end(), f->suggestions.begin(), f->suggestions.end());
  }
  return out;
}

}  // namespace

// For example, 30 bits gives about 1.07e9 guesses, so score 3, and 34 bits gives about 1.7e10, so
// score 4.
std::uint8_t score_from_entropy(double entropy_bits) {
  const double guesses = std::exp2(entropy_bits);
  if (guesses < 1e3) return 0;
  if (guesses < 1e6) return 1;
  if (guesses < 1e8) return 2;
  if (guesses < 1e10) return 3;
  return 4;
}

Estimate estimate(std::string_view password) {
  // The estimator reads a NUL-terminated text; this copy is wiped on release.
  std::vector<char, velnari_commun::WipingAllocator<char>> text;
  text.reserve(password.size() + 1);
  text.assign(password.begin(), password.end());
  text.push_back('\0');
  // An empty, null-terminated word list keeps the estimate free of user-specific words.
  const char* no_user_words[] = {nullptr};
  ZxcMatch_t* raw = nullptr;
  const double entropy = ZxcvbnMatch(text.data(), no_user_words, &raw);
  // Takes ownership of the match list so ZxcvbnFreeInfo runs on every return path.
  std::unique_ptr<ZxcMatch_t, InfoFree> info(raw);

  std::vector<Match> matches;
  for (const ZxcMatch_t* m = info.get(); m; m = m->Next) {
    // Skips a match whose offsets cannot index the password. `substr` clamps an overlong length to
    // the end, so such a token is only shortened.
    if (m->Begin < 0 || m->Length < 0 || static_cast<std::size_t>(m->Begin) > password.size()) continue;
    Match match;
    match.kind = static_cast<int>(m->Type) & ~MULTIPLE_MATCH;
    match.repeated = (static_cast<int>(m->Type) & MULTIPLE_MATCH) != 0;
    // The token views the caller's password rather than the wiped copy, so it stays valid only
    // while `password` does.
    match.token = password.substr(static_cast<std::size_t>(m->Begin), static_cast<std::size_t>(m->Length));
    match.entropy = m->Entrpy;
    matches.push_back(match);
  }
  Estimate result;
  result.score = score_from_entropy(entropy);
  Feedback f = feedback_for(matches, result.score);
  result.warning = std::move(f.warning);
  result.suggestions = std::move(f.suggestions);
  return result;
}

}  // namespace aes_core::estimator
