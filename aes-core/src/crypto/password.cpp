/*
 * Applies the new-password policy on top of the strength estimator and renders its results as
 * French text. `password_strength` combines the estimator's score and feedback with a code-point
 * length check and a French score label. `check_password_policy` builds on it and stops at the
 * first failing rule, in the fixed order length, score, then equality of the two entries.
 */
#include "aes_core/password.hpp"

#include "crypto/estimator.hpp"
#include "velnari_commun/unicode.hpp"

namespace aes_core {

std::string format_password_policy_error(const PasswordPolicyError& error) {
  switch (error.kind) {
    case PasswordPolicyError::Kind::TooShort:
      return "mot de passe trop court : " + std::to_string(error.length) + " caractère(s), minimum requis " +
             std::to_string(error.min_length);
    case PasswordPolicyError::Kind::TooWeak:
      return "mot de passe trop faible (score " + std::to_string(error.score) + "/4, minimum requis " +
             std::to_string(error.min_score) + "/4)" + error.warning_suffix;
    case PasswordPolicyError::Kind::Mismatch: return "les deux saisies du mot de passe ne correspondent pas";
  }
  // Reached only for a `kind` outside the three enumerators, giving an empty message.
  return "";
}

std::string password_score_label(std::uint8_t score) {
  switch (score) {
    case 0: return "très faible";
    case 1: return "faible";
    case 2: return "moyen";
    case 3: return "fort";
    default: return "très fort";
  }
}

PasswordStrength password_strength(std::string_view password) {
  // Length is counted in code points, so "é" counts as one character although it takes two bytes
  // in UTF-8.
  const std::size_t characters = velnari_commun::count_code_points(password);
  estimator::Estimate estimate = estimator::estimate(password);
  PasswordStrength strength;
  strength.score = estimate.score;
  strength.score_label = password_score_label(estimate.score);
  strength.length_ok = characters >= kMinPasswordLength;
  strength.score_ok = estimate.score >= kMinPasswordScore;
  strength.warning = std::move(estimate.warning);
  strength.suggestions = std::move(estimate.suggestions);
  return strength;
}

PasswordStrength estimate_password_strength(std::string_view password) { return password_strength(password); }

std::expected<PasswordStrength, PasswordPolicyError> check_password_policy(std::string_view first_entry,
                                                                           std::string_view second_entry) {
  PasswordStrength strength = password_strength(first_entry);
  if (!strength.length_ok)
    return std::unexpected(PasswordPolicyError::too_short(velnari_commun::count_code_points(first_entry)));
  if (!strength.score_ok)
    return std::unexpected(
        PasswordPolicyError::too_weak(strength.score, strength.warning ? " — " + *strength.warning : std::string()));
  // Compared byte for byte, so two entries that look the same but use different Unicode
  // normalisation are reported as a mismatch. This check runs last, so a weak first entry reports
  // TooWeak even when the second entry differs.
  if (first_entry != second_entry) return std::unexpected(PasswordPolicyError::mismatch());
  return strength;
}

}  // namespace aes_core
