#pragma once

// The encryption key as the stores use it once the session has unlocked it:
// the private key is decrypted once, at unlock, and every store operation only
// checks that content_key.enc is still the file it came from.

#include "reraderavi/store/keys/content_key.hpp"
#include "rsa_core/keys.hpp"
#include "velnari_commun/sha256.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

namespace reraderavi {

class UnlockedKey {
 public:
  // Decrypts content_key.enc with the key password (one key derivation). The
  // error is the key files' own.
  static std::expected<UnlockedKey, ContentKeyError> unlock(const std::filesystem::path& data_folder,
                                                            std::string_view key_password);

  const rsa_core::RsaPrivateKey& private_key() const noexcept { return private_key_; }
  const rsa_core::RsaPublicKey& public_key() const noexcept { return public_key_; }
  // SubjectPublicKeyInfo DER of the public key.
  const std::vector<std::uint8_t>& public_der() const noexcept { return public_der_; }
  const rsa_core::Fingerprint& fingerprint() const noexcept { return fingerprint_; }

  // True while content_key.enc holds the bytes this key was decrypted from; a
  // key created, imported or re-protected since, or a missing file, gives false.
  bool matches_key_file(const std::filesystem::path& data_folder) const;

 private:
  UnlockedKey(rsa_core::RsaPrivateKey key, velnari_commun::Digest32 file_digest);

  rsa_core::RsaPrivateKey private_key_;
  rsa_core::RsaPublicKey public_key_;
  std::vector<std::uint8_t> public_der_;
  rsa_core::Fingerprint fingerprint_;
  velnari_commun::Digest32 file_digest_;
};

}  // namespace reraderavi
