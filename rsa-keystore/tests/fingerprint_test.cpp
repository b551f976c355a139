/*
 * Checks the grouping, digit case and length of formatted fingerprints with three byte patterns.
 */
#include <gtest/gtest.h>

#include "rsa_keystore/fingerprint.hpp"

namespace {

using rsa_core::Fingerprint;
using rsa_keystore::format_fingerprint;

TEST(FormatFingerprintTest, SixteenGroupsOfFourUppercaseDigits) {
  Fingerprint counting{};
  // Counting bytes fix the group order and show that hex letters come out uppercase.
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  const std::string counted = format_fingerprint(counting);
  EXPECT_EQ(counted, "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F 1011 1213 1415 1617 1819 1A1B 1C1D 1E1F");
  EXPECT_EQ(counted.size(), 79U);

  Fingerprint same{};
  same.fill(0xAB);
  EXPECT_EQ(format_fingerprint(same),
            "ABAB ABAB ABAB ABAB ABAB ABAB ABAB ABAB ABAB ABAB ABAB ABAB ABAB ABAB ABAB ABAB");

  Fingerprint edges{};
  edges.fill(0x00);
  // Only the last byte set shows leading zeros are kept in every group.
  edges[31] = 0xFF;
  EXPECT_EQ(format_fingerprint(edges),
            "0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 00FF");
}

}  // namespace
