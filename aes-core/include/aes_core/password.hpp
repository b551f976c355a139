#pragma once

// The policy every new password must meet (12 characters, strength score 3 of
// 4, typed twice alike) and the strength report behind the live meter.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aes_core {

inline constexpr std::size_t kMinPasswordLength = 12;  // code points
inline constexpr std::uint8_t kMinPasswordScore = 3;

struct PasswordStrength {
  std::uint8_t score = 0;  // 0 to 4
  std::string score_label;
  bool length_ok = false;
  bool score_ok = false;
  std::optional<std::string> warning;    // English sentence
  std::vector<std::string> suggestions;  // English sentences, the estimator's order

  bool operator==(const PasswordStrength&) const = default;
};

struct PasswordPolicyError {
  enum class Kind { TooShort, TooWeak, Mismatch };

  Kind kind;
  std::size_t length = 0;      // TooShort: characters counted
  std::size_t min_length = 0;  // TooShort
  std::uint8_t score = 0;      // TooWeak
  std::uint8_t min_score = 0;  // TooWeak
  std::string warning_suffix;  // TooWeak: " — " and the warning, or empty

  static PasswordPolicyError too_short(std::size_t length) {
    return {Kind::TooShort, length, kMinPasswordLength, 0, 0, {}};
  }
  static PasswordPolicyError too_weak(std::uint8_t score, std::string warning_suffix) {
    return {Kind::TooWeak, 0, 0, score, kMinPasswordScore, std::move(warning_suffix)};
  }
  static PasswordPolicyError mismatch() { return {Kind::Mismatch, 0, 0, 0, 0, {}}; }

  bool operator==(const PasswordPolicyError&) const = default;
};

std::string format_password_policy_error(const PasswordPolicyError& error);

// French label of a score; anything above 4 reads like 4.
std::string password_score_label(std::uint8_t score);

// The estimator is given the password alone (no user-specific words).
PasswordStrength password_strength(std::string_view password);

// Entry point of the live strength meter.
PasswordStrength estimate_password_strength(std::string_view password);

// Length first, then score (of the first entry only), then the byte-for-byte
// comparison of the two entries.
std::expected<PasswordStrength, PasswordPolicyError> check_password_policy(std::string_view first_entry,
                                                                           std::string_view second_entry);

}  // namespace aes_core
