/*
 * UTF-8 text helpers built on ICU: decoding to code points and encoding back, repairing ill-formed
 * bytes, cutting a prefix at a grapheme-cluster boundary, root-locale case mapping, and property
 * tests on single code points. Most string functions first decode with utf8_code_points and take a
 * fixed fallback when the bytes are not valid UTF-8. joining_format_characters uses neighbouring
 * code points to decide which zero-width joiners, non-joiners and tag characters take part in a
 * joining or emoji sequence.
 */
#include "velnari_commun/unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace velnari_commun {

// Any ill-formed sequence makes U8_NEXT yield a negative c, and the whole text is refused. The
// byte count reserved is an upper bound on the number of code points.
std::optional<std::u32string> utf8_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return std::nullopt;
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string utf8_encode(std::u32string_view code_points) {
  std::string out;
  for (char32_t c : code_points) {
    std::uint8_t buf[4];
    int32_t n = 0;
    UBool error = false;
    // U8_APPEND rejects surrogates and values above 0x10FFFF; such code points are silently
    // dropped from the output.
    U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is returned unchanged. Otherwise ICU's conversion replaces each ill-formed
  // sequence with U+FFFD.
  if (utf8_code_points(bytes)) return std::string(bytes);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

// U8_NEXT steps over an ill-formed sequence as one unit, so each one counts as one code point.
std::size_t count_code_points(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  std::size_t count = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    ++count;
  }
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // A boundary depends on the text before it and on the one code point after it.
  const std::string_view seen = text.substr(0, max_bytes + U8_MAX_LENGTH);
  int32_t end = 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> ut(
      utext_openUTF8(nullptr, seen.data(), static_cast<int64_t>(seen.size()), &status), &utext_close);
  // status carries any earlier failure, so each later ICU step is skipped once one step has
  // failed.
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) clusters->setText(ut.get(), status);
  if (U_SUCCESS(status)) end = std::max<int32_t>(clusters->preceding(static_cast<int32_t>(max_bytes) + 1), 0);
  if (end == 0) {
    end = static_cast<int32_t>(max_bytes);
    U8_SET_CP_START(reinterpret_cast<const std::uint8_t*>(seen.data()), 0, end);
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

// The root locale applies no language-specific rules such as Turkish dotted i; ill-formed bytes
// become U+FFFD.
std::string to_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  auto category = u_charType(static_cast<UChar32>(c));
  // Accepts decimal digits (Nd), letter numbers (Nl) and other numbers (No), such as superscripts
  // and fractions.
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) {
  // ASCII letters and digits are answered without asking ICU.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return is_alphabetic(c) || is_numeric(c);
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_format_character(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR; }

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiPresentation = 0xFE0F;
constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kCancelTag = 0xE007F;
// A canonical combining class of 9 marks a virama.
constexpr std::uint8_t kViramaCombiningClass = 9;

// The tag characters that spell a subdivision code, excluding the cancel tag at U+E007F.
bool is_tag_spec(char32_t c) { return c >= 0xE0020 && c <= 0xE007E; }

bool is_pictographic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC); }

// Only the code point directly before is checked, so a mark between the virama and the joiner
// breaks the match.
bool follows_virama(std::u32string_view text, std::size_t at) {
  return at > 0 && u_getCombiningClass(static_cast<UChar32>(text[at - 1])) == kViramaCombiningClass;
}

// A transparent format character (a bidirectional control, a zero-width
// space) is shown replaced, so it cannot carry a joining context.
bool is_transparent_mark(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE) == U_JT_TRANSPARENT &&
         !is_format_character(c);
}

// Joining types L, D and R count; join-causing (C) and non-joining (U) code points do not.
bool is_joining_letter(char32_t c) {
  const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE);
  return type == U_JT_LEFT_JOINING || type == U_JT_DUAL_JOINING || type == U_JT_RIGHT_JOINING;
}

// RFC 5892 wants a letter that joins forward before it; Persian also writes
// one after a right-joining letter ahead of a suffix (DAL, then ZAIN), so any
// joining letter counts on either side. Each run of marks is walked only from
// the non-joiners at its two ends, so the text is walked a bounded number of
// times.
bool between_joining_letters(std::u32string_view text, std::size_t at) {
  std::size_t before = at;
  while (before > 0 && is_transparent_mark(text[before - 1])) --before;
  std::size_t after = at + 1;
  while (after < text.size() && is_transparent_mark(text[after])) ++after;
  return before > 0 && after < text.size() && is_joining_letter(text[before - 1]) && is_joining_letter(text[after]);
}

// A ZWJ counts when a pictograph follows it and, before it, there is a pictograph, or a U+FE0F or
// emoji modifier that itself follows a pictograph. Example: pictograph, skin-tone modifier, ZWJ,
// pictograph.
bool between_emoji(std::u32string_view text, std::size_t at) {
  if (at == 0 || at + 1 >= text.size() || !is_pictographic(text[at + 1])) return false;
  const char32_t previous = text[at - 1];
  if (is_pictographic(previous)) return true;
  const bool presentation_or_modifier =
      previous == kEmojiPresentation || u_hasBinaryProperty(static_cast<UChar32>(previous), UCHAR_EMOJI_MODIFIER);
  return presentation_or_modifier && at >= 2 && is_pictographic(text[at - 2]);
}

}  // namespace

// The result is parallel to text: true marks a code point that belongs to a joining sequence.
// Every other code point, joiners out of context included, stays false.
std::vector<bool> joining_format_characters(std::u32string_view text) {
  std::vector<bool> joining(text.size(), false);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == kZeroWidthNonJoiner) {
      joining[i] = follows_virama(text, i) || between_joining_letters(text, i);
    } else if (c == kZeroWidthJoiner) {
      joining[i] = follows_virama(text, i) || between_emoji(text, i);
    } else if (c == kBlackFlag) {
      // A flag tag sequence is U+1F3F4, one or more tag characters, then U+E007F. The tags and the
      // cancel tag are marked, the flag itself is not, and i jumps past the sequence.
      std::size_t end = i + 1;
      while (end < text.size() && is_tag_spec(text[end])) ++end;
      // A bare flag, or tags that reach the end or stop without a cancel tag, leaves everything
      // false.
      if (end == i + 1 || end == text.size() || text[end] != kCancelTag) continue;
      std::fill(joining.begin() + std::ptrdiff_t(i + 1), joining.begin() + std::ptrdiff_t(end + 1), true);
      i = end;
    }
  }
  return joining;
}

// Text that is not valid UTF-8 is returned unchanged.
std::string trim_white_space(std::string_view text) {
  auto points = utf8_code_points(text);
  if (!points) return std::string(text);
  std::size_t begin = 0, end = points->size();
  while (begin < end && is_white_space((*points)[begin])) ++begin;
  while (end > begin && is_white_space((*points)[end - 1])) --end;
  return utf8_encode(std::u32string_view(*points).substr(begin, end - begin));
}

bool has_non_white_space(std::string_view text) {
  auto points = utf8_code_points(text);
  // Invalid bytes count as content as long as there are any.
  if (!points) return !text.empty();
  for (char32_t c : *points)
    if (!is_white_space(c)) return true;
  return false;
}

// Invalid UTF-8 has no visible character. A visible code point is not white space, not
// default-ignorable, and not a control, format, unassigned or surrogate code point.
bool has_visible_character(std::string_view text) {
  auto points = utf8_code_points(text);
  if (!points) return false;
  return std::ranges::any_of(*points, [](char32_t c) {
    const auto u = static_cast<UChar32>(c);
    const auto type = u_charType(u);
    return !is_white_space(c) && !u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
           type != U_CONTROL_CHAR && type != U_FORMAT_CHAR && type != U_UNASSIGNED && type != U_SURROGATE;
  });
}

}  // namespace velnari_commun
