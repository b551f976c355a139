/*
 * Tests the aes_core primitives: Argon2id derivation behind a cost window, AES-GCM sealing that
 * appends the tag to the ciphertext, the into-buffer forms of seal and open, key wiping and moves,
 * random draws and the French error texts. Small helpers build keys and nonces with every byte set
 * to one value, so each test is repeatable and different values give different keys. A fixed salt
 * keeps derivations comparable across calls. Derivations stay at the lowest accepted costs, and
 * only refused costs reach the derivation call in the policy test.
 */
#include "aes_core/crypto.hpp"

#include "velnari_commun/hex.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace aes_core {
namespace {

using velnari_commun::as_bytes;
using velnari_commun::hex_lower;

// Copies the raw bytes of the text with no terminator, so a UTF-8 string such as "en-tête" gives
// its encoded byte length, not its character count.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Builds a key whose bytes all equal value; key_filled(1) and key_filled(3) differ in every byte,
// which the wrong-key cases use.
SecretKey key_filled(std::uint8_t value) {
  std::array<std::uint8_t, kKeySize> raw{};
  raw.fill(value);
  return SecretKey(raw);
}

// Same idea for nonces, so nonce_filled(2) and nonce_filled(3) differ in all twelve bytes.
Nonce nonce_filled(std::uint8_t value) {
  Nonce n{};
  n.fill(value);
  return n;
}

// One salt shared by every derivation, so repeated calls with the same password and costs are
// expected to give the same key.
const Salt kSalt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(Argon2idPolicy, WindowBoundsAreIncludedAndCheckedBeforeDeriving) {
  struct Case {
    std::uint32_t m_cost;
    std::uint32_t t_cost;
    std::uint8_t parallelism;
    bool accepted;
  };
  // Each bound is tried on both sides. Memory is accepted from 8192 to 1048576, time from 1 to 50
  // and parallelism from 1 to 16, both ends included. For example, 8191 and 1048577 are refused
  // while 8192 and 1048576 pass.
  const Case cases[] = {
      {8191, 1, 1, false},
      {8192, 1, 1, true},
      {1048576, 1, 1, true},
      {1048577, 1, 1, false},
      {UINT32_MAX, 1, 1, false},
      {0, 1, 1, false},
      {8192, 0, 1, false},
      {8192, 50, 1, true},
      {8192, 51, 1, false},
      {8192, UINT32_MAX, 1, false},
      {8192, 1, 0, false},
      {8192, 1, 16, true},
      {8192, 1, 17, false},
      {8192, 1, 255, false},
      // Each cost is checked, whichever of them lies outside.
      {8191, 0, 0, false},
      {8192, 51, 17, false},
  };
  const auto password = as_bytes("mot de passe");
  for (const auto& c : cases) {
    // Labels each failure with its costs; std::to_string promotes the uint8_t parallelism to int,
    // so it prints as a number rather than a character.
    SCOPED_TRACE(std::to_string(c.m_cost) + "/" + std::to_string(c.t_cost) + "/" + std::to_string(c.parallelism));
    EXPECT_EQ(argon2id_params_in_policy(c.m_cost, c.t_cost, c.parallelism), c.accepted);
    // Accepted costs are not derived in the loop, because the top ones would be slow.
    if (c.accepted) continue;
    // Refused before anything is reserved: even UINT32_MAX costs return at once.
    auto refused = derive_key_argon2id(password, kSalt, c.m_cost, c.t_cost, c.parallelism);
    ASSERT_FALSE(refused.has_value());
    // A cost outside the window must be reported as OutOfPolicy, not KdfFailed, so it stays
    // distinct from a derivation that ran and failed.
    EXPECT_EQ(refused.error(), CryptoError::OutOfPolicy);
  }
  // The lowest bounds derive; the top ones would take a gibibyte and many seconds.
  auto key = derive_key_argon2id(password, kSalt, kMinMemoryCost, kMinTimeCost, kMinParallelism);
  ASSERT_TRUE(key.has_value());
  // A key left all zero would still pass has_value, so its bytes are checked too.
  EXPECT_FALSE(key->is_zero());
}

TEST(Argon2id, SameInputsGiveTheSameKeyAndEveryInputMatters) {
  const auto password = as_bytes("correct horse battery staple");
  auto a = derive_key_argon2id(password, kSalt, 8192, 1, 1);
  auto b = derive_key_argon2id(password, kSalt, 8192, 1, 1);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::ranges::equal(a->bytes(), b->bytes()));

  Salt other_salt = kSalt;
  // Flips only the lowest bit of the last salt byte, the smallest possible change.
  other_salt[15] ^= 1;
  // Built with push_back inside an immediately called lambda so the vector can still be const.
  const std::vector<std::expected<SecretKey, CryptoError>> others = [&] {
    std::vector<std::expected<SecretKey, CryptoError>> v;
    v.push_back(derive_key_argon2id(password, other_salt, 8192, 1, 1));
    // Differs from the password only in its last letter.
    v.push_back(derive_key_argon2id(as_bytes("correct horse battery staplf"), kSalt, 8192, 1, 1));
    // Each cost is raised by one from the base call, so every one of the five inputs is shown to
    // change the key.
    v.push_back(derive_key_argon2id(password, kSalt, 8193, 1, 1));
    v.push_back(derive_key_argon2id(password, kSalt, 8192, 2, 1));
    v.push_back(derive_key_argon2id(password, kSalt, 8192, 1, 2));
    return v;
  }();
  for (std::size_t i = 0; i < others.size(); ++i) {
    // Streaming the index names which of the five variants failed.
    ASSERT_TRUE(others[i].has_value()) << i;
    EXPECT_FALSE(std::ranges::equal(others[i]->bytes(), a->bytes())) << i;
  }
}

TEST(Argon2id, EmptyPasswordIsDerivedLikeAnyOther) {
  // An empty span is a valid password: it must derive to the same non-zero key each time, and that
  // key differs from the one for a single space.
  auto empty = derive_key_argon2id({}, kSalt, 8192, 1, 1);
  auto again = derive_key_argon2id({}, kSalt, 8192, 1, 1);
  auto space = derive_key_argon2id(as_bytes(" "), kSalt, 8192, 1, 1);
  ASSERT_TRUE(empty && again && space);
  EXPECT_FALSE(empty->is_zero());
  EXPECT_TRUE(std::ranges::equal(empty->bytes(), again->bytes()));
  EXPECT_FALSE(std::ranges::equal(empty->bytes(), space->bytes()));
}

// Published GCM test cases 13 and 14: zero key, zero nonce, no AAD.
TEST(AesGcm, MatchesThePublishedTestCases) {
  const SecretKey zero_key = key_filled(0);
  const Nonce zero_nonce{};
  // Sealed output is ciphertext followed by the tag. The empty plaintext therefore gives just the
  // 16-byte tag (32 hex digits), and the one-block case gives 16 ciphertext bytes followed by 16
  // tag bytes.
  auto empty = aes_gcm_seal(zero_key, zero_nonce, {}, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(hex_lower(*empty), "530f8afbc74536b9a963b4f1c4cb738b");

  const std::vector<std::uint8_t> block(16, 0);
  auto sealed = aes_gcm_seal(zero_key, zero_nonce, block, {});
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(hex_lower(*sealed), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(AesGcm, EmptyPlaintextSealsToTheTagAlone) {
  const SecretKey key = key_filled(7);
  const Nonce nonce = nonce_filled(9);
  const auto aad = bytes_of("en-tête");
  // The AAD alone is still authenticated: the result is exactly one tag long, and opening it with
  // the same AAD succeeds with an empty plaintext.
  auto sealed = aes_gcm_seal(key, nonce, {}, aad);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->size(), kTagSize);
  auto opened = aes_gcm_open(key, nonce, *sealed, aad);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

TEST(AesGcm, RoundTripsAndAppendsTheTag) {
  const SecretKey key = key_filled(1);
  const Nonce nonce = nonce_filled(2);
  const auto plain = bytes_of("bonjour, le monde chiffré");
  const auto aad = bytes_of("aad");
  auto sealed = aes_gcm_seal(key, nonce, plain, aad);
  ASSERT_TRUE(sealed.has_value());
  // The plaintext is 26 bytes because "é" takes two in UTF-8, so the sealed form is 26 + kTagSize
  // bytes.
  EXPECT_EQ(sealed->size(), plain.size() + kTagSize);
  auto opened = aes_gcm_open(key, nonce, *sealed, aad);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(std::ranges::equal(*opened, plain));
}

TEST(AesGcm, EveryTamperGivesAuthFailed) {
  const SecretKey key = key_filled(1);
  const Nonce nonce = nonce_filled(2);
  const auto plain = bytes_of("seize octets et plus");
  const auto aad = bytes_of("aad");
  const auto sealed = *aes_gcm_seal(key, nonce, plain, aad);
  // ASSERT_FALSE inside this void lambda only returns from the lambda, so one failed case does not
  // stop the loops below; what labels the case in the message.
  auto expect_refused = [](const std::expected<velnari_commun::SecureBytes, CryptoError>& r, const std::string& what) {
    ASSERT_FALSE(r.has_value()) << what;
    EXPECT_EQ(r.error(), CryptoError::AuthFailed) << what;
  };

  expect_refused(aes_gcm_open(key_filled(3), nonce, sealed, aad), "other key");
  expect_refused(aes_gcm_open(key, nonce_filled(3), sealed, aad), "other nonce");
  expect_refused(aes_gcm_open(key, nonce, sealed, bytes_of("aae")), "other aad");
  // Dropping the AAD is also a change and must fail like a different AAD.
  expect_refused(aes_gcm_open(key, nonce, sealed, {}), "no aad");
  // Flips the top bit of each byte in turn, which covers every ciphertext byte and every tag byte.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto changed = sealed;
    changed[i] ^= 0x80;
    expect_refused(aes_gcm_open(key, nonce, changed, aad), "byte " + std::to_string(i));
  }
  // Every input shorter than a tag, down to zero bytes, is expected to give AuthFailed rather than
  // a separate length error.
  for (std::size_t n = 0; n < kTagSize; ++n)
    expect_refused(aes_gcm_open(key, nonce, std::span(sealed).first(n), aad), "length " + std::to_string(n));
  // Removing only the final byte leaves an input long enough to hold a tag, but that tag no longer
  // matches.
  expect_refused(aes_gcm_open(key, nonce, std::span(sealed).first(sealed.size() - 1), aad), "one byte short");
}

TEST(AesGcm, InPlaceFormsMatchAndAFailedOpenLeavesZeros) {
  const SecretKey key = key_filled(4);
  const Nonce nonce = nonce_filled(5);
  const auto plain = bytes_of("texte clair pour le morceau");
  // Sized to exactly plaintext plus tag; a buffer one tag short is refused by seal_into, as
  // checked at the end.
  std::vector<std::uint8_t> out(plain.size() + kTagSize);
  ASSERT_TRUE(aes_gcm_seal_into(key, nonce, plain, {}, out).has_value());
  // The into-buffer form must produce the same bytes as the allocating aes_gcm_seal.
  EXPECT_EQ(out, *aes_gcm_seal(key, nonce, plain, {}));

  std::vector<std::uint8_t> opened(plain.size());
  ASSERT_TRUE(aes_gcm_open_into(key, nonce, out, {}, opened).has_value());
  EXPECT_EQ(opened, plain);

  // Flips a bit in the last byte, which lies in the tag.
  out.back() ^= 1;
  // Prefilled with 0xAA so that the zeroing after a failed open is visible.
  std::vector<std::uint8_t> refused(plain.size(), 0xAA);
  ASSERT_FALSE(aes_gcm_open_into(key, nonce, out, {}, refused).has_value());
  EXPECT_TRUE(std::ranges::all_of(refused, [](std::uint8_t b) { return b == 0; }));

  // An output one byte larger than the plaintext is refused as well and is also zeroed, so the
  // buffer must match the plaintext length exactly.
  std::vector<std::uint8_t> wrong_size(plain.size() + 1, 0xAA);
  EXPECT_FALSE(aes_gcm_open_into(key, nonce, out, {}, wrong_size).has_value());
  EXPECT_TRUE(std::ranges::all_of(wrong_size, [](std::uint8_t b) { return b == 0; }));
  std::vector<std::uint8_t> short_out(plain.size());
  EXPECT_FALSE(aes_gcm_seal_into(key, nonce, plain, {}, short_out).has_value());
}

TEST(Keys, WipeKeyZeroesAllBytes) {
  SecretKey key = random_file_key();
  ASSERT_FALSE(key.is_zero());
  wipe_key(key);
  EXPECT_TRUE(key.is_zero());
  EXPECT_TRUE(std::ranges::all_of(key.bytes(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Keys, MovingAKeyZeroesTheSource) {
  FileKey first = random_file_key();
  // The bytes are copied before the move so the destination can be compared with the original
  // value.
  const std::array<std::uint8_t, kKeySize> copy = [&] {
    std::array<std::uint8_t, kKeySize> a{};
    std::ranges::copy(first.bytes(), a.begin());
    return a;
  }();
  // Both move construction and move assignment must zero the source while the target ends up
  // holding the same bytes.
  FileKey second(std::move(first));
  EXPECT_TRUE(first.is_zero());
  EXPECT_TRUE(std::ranges::equal(second.bytes(), copy));
  FileKey third;
  third = std::move(second);
  EXPECT_TRUE(second.is_zero());
  EXPECT_TRUE(std::ranges::equal(third.bytes(), copy));
}

TEST(Random, DrawsHaveTheirSizesAndDiffer) {
  EXPECT_FALSE(std::ranges::equal(random_file_key().bytes(), random_file_key().bytes()));
  EXPECT_NE(random_salt(), random_salt());
  EXPECT_NE(random_nonce(), random_nonce());
  // Checked at compile time: salts are 16 bytes and nonces 12.
  static_assert(std::tuple_size_v<Salt> == 16 && std::tuple_size_v<Nonce> == 12);
}

TEST(CryptoError, Texts) {
  // The texts are matched exactly, so any rewording of a message shows up here.
  EXPECT_EQ(format_crypto_error(CryptoError::OutOfPolicy), "paramètres Argon2id hors politique de sécurité (min/max)");
  EXPECT_EQ(format_crypto_error(CryptoError::KdfFailed), "échec de la dérivation de clé");
  EXPECT_EQ(format_crypto_error(CryptoError::AuthFailed),
            "échec d'authentification (mot de passe incorrect ou donnée altérée)");
}

}  // namespace
}  // namespace aes_core
