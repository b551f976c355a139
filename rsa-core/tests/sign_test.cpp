#include <gtest/gtest.h>

#include "rsa_core/sign.hpp"
#include "support.hpp"

namespace {

using namespace rsa_core;
using namespace rsa_core_test;
using velnari_test_support::FixtureKey;

void expect_bad_signature(const std::expected<void, RsaCoreError>& result, const char* what) {
  ASSERT_FALSE(result.has_value()) << what;
  EXPECT_EQ(result.error(), RsaCoreError::BadSignature) << what;
}

TEST(SignTest, EachSignatureDiffersAndVerifies) {
  const RsaPrivateKey alice = fixture(FixtureKey::Alice);
  const Bytes message = bytes_of("transcription signée");
  const Bytes first = sign_pss_sha256(alice, message);
  const Bytes second = sign_pss_sha256(alice, message);
  EXPECT_EQ(first.size(), 512U);
  EXPECT_NE(first, second);  // random salt
  EXPECT_TRUE(verify_pss_sha256(to_public_key(alice), message, first).has_value());
  EXPECT_TRUE(verify_pss_sha256(to_public_key(alice), message, second).has_value());
}

TEST(SignTest, EmptyAndLargeMessagesAreSignedWhole) {
  const RsaPrivateKey bob = fixture(FixtureKey::Bob);
  const Bytes large(1 << 20, 0x5A);
  for (const Bytes& message : {Bytes{}, large}) {
    EXPECT_TRUE(verify_pss_sha256(to_public_key(bob), message, sign_pss_sha256(bob, message)).has_value());
  }
}

TEST(SignTest, VerificationRefusesEveryAlteration) {
  const RsaPrivateKey alice = fixture(FixtureKey::Alice);
  const RsaPublicKey key = to_public_key(alice);
  const Bytes message = bytes_of("transcription signée");
  const Bytes signature = sign_pss_sha256(alice, message);
  Bytes flipped = signature;
  flipped[100] ^= 0x80;
  const Bytes shortened(signature.begin(), signature.end() - 1);
  Bytes lengthened = signature;
  lengthened.insert(lengthened.begin(), 0x00);

  expect_bad_signature(verify_pss_sha256(key, bytes_of("transcription signéE"), signature), "other message");
  expect_bad_signature(verify_pss_sha256(to_public_key(fixture(FixtureKey::Bob)), message, signature), "other key");
  expect_bad_signature(verify_pss_sha256(key, message, flipped), "one byte changed");
  expect_bad_signature(verify_pss_sha256(key, message, shortened), "shortened");
  expect_bad_signature(verify_pss_sha256(key, message, lengthened), "lengthened");
  expect_bad_signature(verify_pss_sha256(key, message, Bytes{}), "empty");
  EXPECT_EQ(format_rsa_core_error(RsaCoreError::BadSignature),
            "signature RSA-PSS invalide (message altéré, mauvaise clé, ou signature corrompue)");
}

TEST(SignTest, OnlyA32ByteSaltIsAccepted) {
  const RsaPrivateKey alice = fixture(FixtureKey::Alice);
  const Bytes message = bytes_of("sel de 32 octets");
  const std::pair<int, bool> cases[] = {{32, true}, {0, false}, {20, false}, {31, false}, {33, false}, {64, false}};
  for (const auto& [salt, accepted] : cases) {
    const Bytes signature = raw_pss_sign(alice, message, salt);
    ASSERT_EQ(signature.size(), 512U) << salt;
    EXPECT_EQ(verify_pss_sha256(to_public_key(alice), message, signature).has_value(), accepted) << salt;
  }
}

}  // namespace
