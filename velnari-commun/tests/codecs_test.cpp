/*
 * Checks the base64, base64url and lowercase hex codecs through round trips and through lists of
 * text each decoder must refuse, with refusal shown as an empty optional. It also checks that the
 * secret-holding base64url forms match the plain ones, that moving a SecretText empties its
 * source, and that Sha256 fed in pieces matches the one-call digest.
 */
#include "velnari_commun/base64.hpp"
#include "velnari_commun/hex.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velnari_commun {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, StandardRoundTripsWithPadding) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  // The inputs cover each padding length: one leftover byte gives two '=', two give one, and three
  // give none. The last case reaches the '+' and '/' digits of the standard alphabet.
  for (auto [plain, encoded] : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                                Case{"foob", "Zm9vYg=="}, Case{"\xfb\xff", "+/8="}}) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(*decoded, bytes_of(plain));
  }
}

TEST(Base64, StandardDecoderIsStrict) {
  for (const char* text :
       {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "-_8=", "Zg==Zg==", "=Zg=", "Z===", "Zm9v===="}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

TEST(Base64, UrlSafeHasNoPadding) {
  EXPECT_EQ(base64url_encode(bytes_of("\xfb\xff")), "-_8");
  EXPECT_EQ(base64url_encode(bytes_of("f")), "Zg");
  ASSERT_TRUE(base64url_decode("-_8").has_value());
  EXPECT_EQ(*base64url_decode("-_8"), bytes_of("\xfb\xff"));
  // The url decoder refuses '=' padding, the standard '+' and '/' digits, a single leftover digit,
  // and a final digit with unused bits set.
  for (const char* text : {"Zg==", "+/8", "Z", "Zh", "Zg="}) EXPECT_FALSE(base64url_decode(text).has_value()) << text;
}

// The forms for secrets give exactly what the plain ones give, refusals included.
TEST(Base64, UrlSafeSecretFormsMatchThePlainOnes) {
  // The last input is ten bytes, so its text ends in a partial group written without padding.
  for (const char* plain : {"", "f", "fo", "foo", "\xfb\xff", "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09"}) {
    // Starting from "Bearer " shows that base64url_append adds to the existing text rather than
    // replacing it.
    SecretText appended("Bearer ");
    base64url_append(bytes_of(plain), appended);
    EXPECT_EQ(appended.view(), "Bearer " + base64url_encode(bytes_of(plain)));
  }
  for (const char* text : {"", "-_8", "Zg", "Zm9v", "Zg==", "+/8", "Z", "Zh", "Zg="}) {
    auto plain = base64url_decode(text);
    auto secret = base64url_decode_secure(text);
    // Both decoders must agree on refusal first; only when both accept are the bytes compared.
    ASSERT_EQ(secret.has_value(), plain.has_value()) << text;
    if (plain) {
      EXPECT_EQ(std::vector<std::uint8_t>(secret->begin(), secret->end()), *plain) << text;
    }
  }
}

TEST(Hex, LowercaseOnly) {
  const std::uint8_t raw[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_lower(raw), "000fa0ff");
  ASSERT_TRUE(hex_lower_decode("000fa0ff").has_value());
  EXPECT_EQ(*hex_lower_decode("000fa0ff"), std::vector<std::uint8_t>(std::begin(raw), std::end(raw)));
  // Refused are uppercase digits, an odd length, a non-hex digit and a leading space.
  for (const char* text : {"000FA0FF", "0", "0g", " 00"}) EXPECT_FALSE(hex_lower_decode(text).has_value()) << text;
}

TEST(SecretText, MovesLeaveTheSourceEmpty) {
  SecretText a("mot de passe");
  SecretText b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.view(), "mot de passe");
}

}  // namespace
}  // namespace velnari_commun

#include "velnari_commun/sha256.hpp"

namespace velnari_commun {
namespace {

TEST(Sha256, KnownDigestAndPieces) {
  EXPECT_EQ(hex_lower(sha256(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  // Splitting "abc" over two update calls must give the same digest as hashing it in one call, so
  // update carries its state between calls until finish.
  h.update(bytes_of("a"));
  h.update(bytes_of("bc"));
  EXPECT_EQ(h.finish(), sha256(bytes_of("abc")));
}

}  // namespace
}  // namespace velnari_commun
