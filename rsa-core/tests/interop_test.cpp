// The openssl command-line tool as an outside implementation: what this code
// makes, the tool accepts, and the other way round.

#include <gtest/gtest.h>

#include "rsa_core/keys.hpp"
#include "rsa_core/sign.hpp"
#include "rsa_core/wrap.hpp"
#include "support.hpp"
#include "velnari_commun/hex.hpp"

namespace {

using namespace rsa_core;
using namespace rsa_core_test;
using velnari_test_support::FixtureKey;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;

const std::string kPssOptions =
    " -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32 -pkeyopt rsa_mgf1_md:sha256";
const std::string kOaepOptions =
    " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256";

std::string alice_pem_path() { return quote(velnari_test_support::fixture_key_path(FixtureKey::Alice)); }

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const CommandResult version = run("openssl version");
    ASSERT_EQ(version.status, 0) << "the openssl tool is needed: " << version.output;
    write_file(dir_ / "message.bin", message_);
    const CommandResult digest =
        run("openssl dgst -sha256 -binary -out " + quote(dir_ / "digest.bin") + " " + quote(dir_ / "message.bin"));
    ASSERT_EQ(digest.status, 0) << digest.output;
  }

  TempDir dir_;
  const Bytes message_ = bytes_of("demande de jeton : velnari");
  const RsaPrivateKey alice_ = fixture(FixtureKey::Alice);
};

TEST_F(InteropTest, ToolReadsOurPublicKeyToTheSameBytes) {
  const RsaPublicKey key = to_public_key(alice_);
  write_file(dir_ / "ours.pem", public_key_to_pem(key));
  const CommandResult der =
      run("openssl pkey -pubin -in " + quote(dir_ / "ours.pem") + " -outform DER -out " + quote(dir_ / "tool.der"));
  ASSERT_EQ(der.status, 0) << der.output;
  EXPECT_EQ(velnari_test_support::read_file(dir_ / "tool.der"), public_key_to_der(key));
  const CommandResult pem = run("openssl pkey -pubin -in " + quote(dir_ / "ours.pem"));
  ASSERT_EQ(pem.status, 0) << pem.output;
  EXPECT_EQ(pem.output, public_key_to_pem(key));
}

TEST_F(InteropTest, WeReadTheToolsPublicKeyToTheToolsFingerprint) {
  const CommandResult pem = run("openssl pkey -in " + alice_pem_path() + " -pubout");
  ASSERT_EQ(pem.status, 0) << pem.output;
  const auto key = public_key_from_pem(pem.output);
  ASSERT_TRUE(key.has_value());
  const CommandResult digest =
      run("openssl pkey -in " + alice_pem_path() + " -pubout -outform DER | openssl dgst -sha256 -r");
  ASSERT_EQ(digest.status, 0) << digest.output;
  EXPECT_EQ(digest.output.substr(0, 64), velnari_commun::hex_lower(public_key_fingerprint(*key)));
}

TEST_F(InteropTest, ToolVerifiesOurSignatureAndRefusesAnAlteredOne) {
  Bytes signature = sign_pss_sha256(alice_, message_);
  write_file(dir_ / "sig.bin", signature);
  write_file(dir_ / "pub.pem", public_key_to_pem(to_public_key(alice_)));
  const std::string verify = "openssl pkeyutl -verify -pubin -inkey " + quote(dir_ / "pub.pem") + " -in " +
                             quote(dir_ / "digest.bin") + " -sigfile " + quote(dir_ / "sig.bin") + kPssOptions;
  const CommandResult good = run(verify);
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("Signature Verified Successfully"), std::string::npos) << good.output;

  signature[10] ^= 0x01;
  write_file(dir_ / "sig.bin", signature);
  EXPECT_NE(run(verify).status, 0);
}

TEST_F(InteropTest, WeVerifyTheToolsSignature) {
  const CommandResult sign = run("openssl pkeyutl -sign -inkey " + alice_pem_path() + " -in " +
                                 quote(dir_ / "digest.bin") + " -out " + quote(dir_ / "sig.bin") + kPssOptions);
  ASSERT_EQ(sign.status, 0) << sign.output;
  const Bytes signature = velnari_test_support::read_file(dir_ / "sig.bin");
  EXPECT_TRUE(verify_pss_sha256(to_public_key(alice_), message_, signature).has_value());
  EXPECT_FALSE(verify_pss_sha256(to_public_key(alice_), bytes_of("autre message"), signature).has_value());
}

TEST_F(InteropTest, WeRefuseTheToolsSignatureWithAnotherSaltLength) {
  std::string options = kPssOptions;
  options.replace(options.find("rsa_pss_saltlen:32"), 18, "rsa_pss_saltlen:20");
  const CommandResult sign = run("openssl pkeyutl -sign -inkey " + alice_pem_path() + " -in " +
                                 quote(dir_ / "digest.bin") + " -out " + quote(dir_ / "sig.bin") + options);
  ASSERT_EQ(sign.status, 0) << sign.output;
  EXPECT_FALSE(verify_pss_sha256(to_public_key(alice_), message_, velnari_test_support::read_file(dir_ / "sig.bin"))
                   .has_value());
}

TEST_F(InteropTest, ToolUnwrapsOurWrappedKey) {
  std::array<std::uint8_t, 32> file_key{};
  for (std::size_t i = 0; i < file_key.size(); ++i) file_key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const auto wrapped = seal_file_key(to_public_key(alice_), file_key);
  ASSERT_TRUE(wrapped.has_value());
  write_file(dir_ / "wrapped.bin", *wrapped);
  const CommandResult decrypt = run("openssl pkeyutl -decrypt -inkey " + alice_pem_path() + " -in " +
                                    quote(dir_ / "wrapped.bin") + " -out " + quote(dir_ / "key.bin") + kOaepOptions);
  ASSERT_EQ(decrypt.status, 0) << decrypt.output;
  EXPECT_EQ(velnari_test_support::read_file(dir_ / "key.bin"), Bytes(file_key.begin(), file_key.end()));
}

TEST_F(InteropTest, WeUnwrapTheToolsWrappedKeyButNotWithOtherOaepHashes) {
  const Bytes file_key(32, 0x42);
  write_file(dir_ / "key.bin", file_key);
  write_file(dir_ / "pub.pem", public_key_to_pem(to_public_key(alice_)));
  const std::string encrypt = "openssl pkeyutl -encrypt -pubin -inkey " + quote(dir_ / "pub.pem") + " -in " +
                              quote(dir_ / "key.bin") + " -out " + quote(dir_ / "wrapped.bin");
  const CommandResult good = run(encrypt + kOaepOptions);
  ASSERT_EQ(good.status, 0) << good.output;
  const auto unsealed = unseal_file_key(alice_, velnari_test_support::read_file(dir_ / "wrapped.bin"));
  ASSERT_TRUE(unsealed.has_value());
  EXPECT_TRUE(std::equal(unsealed->begin(), unsealed->end(), file_key.begin(), file_key.end()));

  const std::string sha1_options[] = {
      " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha256",
      " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha1",
      " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256"
      " -pkeyopt rsa_oaep_label:0011",
  };
  for (const std::string& options : sha1_options) {
    const CommandResult other = run(encrypt + options);
    ASSERT_EQ(other.status, 0) << other.output;
    EXPECT_FALSE(unseal_file_key(alice_, velnari_test_support::read_file(dir_ / "wrapped.bin")).has_value()) << options;
  }
}

}  // namespace
