/*
 * Tests the hex and UUID-text forms of 16-byte ids and 32-byte values. Encoding is lowercase and
 * fixed-length, and each reader refuses any text that is not exactly the form its writer produces.
 * Writing a value and reading it back returns the same bytes. Random ids are only checked to
 * differ between two draws.
 */
#include "reraderavi_protocole/wire/ids.hpp"

#include <gtest/gtest.h>

#include <string>

namespace reraderavi_protocole::wire {
namespace {

// Byte i holds i, so a byte out of place shows in the text as out-of-order pairs, e.g. the UUID
// text begins 00010203.
Id16 sequential_id() {
  Id16 id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i);
  return id;
}

TEST(HexForms, EncodesLowercaseHighNibbleFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa0ff");
  EXPECT_EQ(hex_encode({}), "");
}

TEST(HexForms, IdFromHexRefusesEveryOtherForm) {
  // 32 characters is two hex digits for each of the 16 bytes.
  const std::string zeros(32, '0');
  ASSERT_TRUE(id_from_hex(zeros).has_value());
  EXPECT_EQ(*id_from_hex(zeros), Id16{});

  std::string with_upper = zeros;
  with_upper[5] = 'A';
  // Each case differs from the accepted form in one way only: one digit short, one over, empty,
  // one uppercase digit, a leading space, or a 0x prefix.
  for (const std::string& text : {std::string(31, '0'), std::string(33, '0'), std::string(), with_upper,
                                  std::string(" ") + std::string(31, '0'), std::string("0x") + std::string(30, '0')}) {
    EXPECT_FALSE(id_from_hex(text).has_value()) << text;
  }
}

TEST(HexForms, RoundTrips) {
  Id16 id = new_random_id();
  EXPECT_EQ(id_from_hex(id_to_hex(id)), id);
  EXPECT_EQ(id_from_uuid_text(id_to_uuid_text(id)), id);
  Bytes32 v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(255 - i);
  EXPECT_EQ(bytes32_to_hex(v).size(), 64u);
  EXPECT_EQ(bytes32_from_hex(bytes32_to_hex(v)), v);
  EXPECT_FALSE(bytes32_from_hex(std::string(63, 'a')).has_value());
  EXPECT_FALSE(bytes32_from_hex(std::string(65, 'a')).has_value());
}

TEST(UuidText, WritesBytesInStoredOrder) {
  // Bytes 04 and 05 come right after the first dash, so no group of bytes is reordered on the way
  // to text.
  EXPECT_EQ(id_to_uuid_text(sequential_id()), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(id_from_uuid_text("00000000-0000-0000-0000-000000000000"), Id16{});
}

TEST(UuidText, RefusesMisplacedDashesCaseAndDecorations) {
  const std::string good = "00010203-0405-0607-0809-0a0b0c0d0e0f";
  ASSERT_EQ(id_from_uuid_text(good), sequential_id());
  const char* bad[] = {
      "000102030-405-0607-0809-0a0b0c0d0e0f",    // dash one place off
      "000102030405060708090a0b0c0d0e0f",        // no dashes
      "00010203-0405-0607-0809-0A0B0C0D0E0F",    // uppercase
      "{00010203-0405-0607-0809-0a0b0c0d0e0f}",  // braces
      "urn:uuid:00010203-0405-0607-0809-0a0b0c0d0e0f",
      "00010203-0405-0607-0809-0a0b0c0d0e\xc3\xa9",  // 36 bytes with a two-byte character
      "00010203-0405-0607-0809-0a0b0c0d0e0",
  };
  for (const char* text : bad) EXPECT_FALSE(id_from_uuid_text(text).has_value()) << text;
}

// A loose check: it fails only if two draws happen to be equal.
TEST(RandomIds, DifferEachTime) { EXPECT_NE(new_random_id(), new_random_id()); }

}  // namespace
}  // namespace reraderavi_protocole::wire
