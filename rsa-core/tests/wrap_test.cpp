#include <gtest/gtest.h>

#include <array>

#include "rsa_core/wrap.hpp"
#include "support.hpp"

namespace {

using namespace rsa_core;
using namespace rsa_core_test;
using velnari_test_support::FixtureKey;

std::array<std::uint8_t, 32> sample_file_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}

void expect_unseal_failed(const std::expected<velnari_commun::SecureBytes, RsaCoreError>& result, const char* what) {
  ASSERT_FALSE(result.has_value()) << what;
  EXPECT_EQ(result.error(), RsaCoreError::UnsealFailed) << what;
}

TEST(WrapTest, UnsealReturnsTheSealedKeyAndEachSealDiffers) {
  const RsaPrivateKey alice = fixture(FixtureKey::Alice);
  const auto file_key = sample_file_key();
  const auto first = seal_file_key(to_public_key(alice), file_key);
  const auto second = seal_file_key(to_public_key(alice), file_key);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->size(), 512U);
  EXPECT_NE(*first, *second);  // random OAEP seed
  for (const auto* wrapped : {&*first, &*second}) {
    const auto unsealed = unseal_file_key(alice, *wrapped);
    ASSERT_TRUE(unsealed.has_value());
    EXPECT_TRUE(std::equal(unsealed->begin(), unsealed->end(), file_key.begin(), file_key.end()));
  }
}

TEST(WrapTest, WrappedLengthIsTheModulusLength) {
  const auto wrapped = seal_file_key(to_public_key(data_key("rsa-2048.pem")), sample_file_key());
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->size(), 256U);
  const auto odd = seal_file_key(to_public_key(data_key("rsa-4095.pem")), sample_file_key());
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->size(), 512U);
  EXPECT_TRUE(unseal_file_key(data_key("rsa-4095.pem"), *odd).has_value());
}

TEST(WrapTest, UnsealRefusesOtherKeysAlteredBytesAndOtherLengths) {
  const RsaPrivateKey alice = fixture(FixtureKey::Alice);
  const RsaPublicKey alice_public = to_public_key(alice);
  const auto wrapped = seal_file_key(alice_public, sample_file_key());
  ASSERT_TRUE(wrapped.has_value());
  Bytes altered = *wrapped;
  altered[200] ^= 0x01;
  Bytes shortened(wrapped->begin(), wrapped->end() - 1);
  Bytes lengthened = *wrapped;
  lengthened.push_back(0x00);

  expect_unseal_failed(unseal_file_key(fixture(FixtureKey::Bob), *wrapped), "other key");
  expect_unseal_failed(unseal_file_key(alice, altered), "altered byte");
  expect_unseal_failed(unseal_file_key(alice, shortened), "shortened");
  expect_unseal_failed(unseal_file_key(alice, lengthened), "lengthened");
  expect_unseal_failed(unseal_file_key(alice, Bytes{}), "empty");
  // Correct OAEP encryptions of messages that are not 32 bytes long.
  expect_unseal_failed(unseal_file_key(alice, raw_oaep_encrypt(alice_public, Bytes(16, 0x11))), "16 bytes");
  expect_unseal_failed(unseal_file_key(alice, raw_oaep_encrypt(alice_public, Bytes(33, 0x11))), "33 bytes");
  expect_unseal_failed(unseal_file_key(alice, raw_oaep_encrypt(alice_public, Bytes{})), "0 bytes");
  EXPECT_EQ(format_rsa_core_error(RsaCoreError::UnsealFailed),
            "échec du descellement OAEP (clé privée incorrecte ou donnée altérée)");
}

}  // namespace
