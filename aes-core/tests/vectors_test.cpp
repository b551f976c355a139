// Known-answer containers made by an independent implementation, read as they are.

#include "aes_core/format.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace aes_core {
namespace {

// Every path below is appended directly to this directory, so it must keep its trailing slash.
const std::string kDir = std::string(VELNARI_TEST_DATA_DIR) + "/enc1-v1/";

// Returns every byte of the file. If the file cannot be opened, a nonfatal failure naming the path
// is recorded and the result is empty, so the case then fails on its comparison rather than
// stopping the test.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
  std::string name;
  std::string password;
  std::string expected;
};

// The first line is skipped and blank lines are ignored. Each row is split at its first two tabs,
// and the third column takes the rest of the line: "a\tpw\tok" gives {"a", "pw", "ok"}. Two
// adjacent tabs give an empty password. A row with fewer than two tabs is reported and skipped.
std::vector<Case> read_cases() {
  std::ifstream in(kDir + "cases.tsv");
  std::vector<Case> cases;
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      ADD_FAILURE() << "malformed row: " << line;
      continue;
    }
    cases.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return cases;
}

// Maps each word of the expected column to the error it must equal. "Crypto" matches only the
// OutOfPolicy crypto error.
const std::map<std::string, FormatError> kExpectedErrors = {
    {"WrongPassword", FormatError::wrong_password()},
    {"Corrupt", FormatError::corrupt()},
    {"Truncated", FormatError::truncated()},
    {"BadHeader", FormatError::bad_header()},
    {"Crypto", FormatError::from_crypto(CryptoError::OutOfPolicy)},
};

TEST(Enc1V1Vectors, EveryCaseGivesItsOutcome) {
  const auto cases = read_cases();
  // Without this check, a missing or header-only table would pass with no case checked.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto container = read_file(kDir + c.name + ".enc");
    const auto result = decrypt_with_password(container, c.password);
    if (c.expected == "ok") {
      // An ASSERT failure leaves the whole test, so the rows after a failing one are not checked.
      ASSERT_TRUE(result.has_value()) << format_format_error(result.error());
      const auto plain = read_file(kDir + c.name + ".plain");
      // The four-iterator form of std::equal also requires both sides to have the same length.
      EXPECT_TRUE(std::equal(result->begin(), result->end(), plain.begin(), plain.end()));
      continue;
    }
    const auto expected = kExpectedErrors.find(c.expected);
    // An outcome word missing from the map fails the test instead of being skipped.
    ASSERT_NE(expected, kExpectedErrors.end()) << "unknown outcome " << c.expected;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected->second) << format_format_error(result.error());
  }
}

// The password column is used byte for byte: an empty one is a real, empty password.
TEST(Enc1V1Vectors, EmptyPasswordRowOpensOnlyWithTheEmptyPassword) {
  const auto container = read_file(kDir + "empty-password.enc");
  EXPECT_TRUE(decrypt_with_password(container, "").has_value());
  // A single space is a different password, so it must fail as a wrong password and not as a
  // corrupt container.
  const auto other = decrypt_with_password(container, " ");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), FormatError::wrong_password());
}

}  // namespace
}  // namespace aes_core
