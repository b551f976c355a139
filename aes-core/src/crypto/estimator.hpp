#pragma once

// The password-strength estimator (zxcvbn): a score from 0 to 4 and its
// feedback, in the fixed English sentences of the strength meter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aes_core::estimator {

struct Estimate {
  std::uint8_t score = 0;
  std::optional<std::string> warning;
  std::vector<std::string> suggestions;
};

// Score from guesses = 2^entropy: below 10^3 is 0, 10^6 is 1, 10^8 is 2, 10^10 is 3, else 4.
std::uint8_t score_from_entropy(double entropy_bits);

Estimate estimate(std::string_view password);

}  // namespace aes_core::estimator
