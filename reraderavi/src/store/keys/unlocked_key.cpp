#include "reraderavi/store/keys/unlocked_key.hpp"

#include "reraderavi/store/keys/own_key.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <optional>

namespace reraderavi {
namespace {

std::optional<velnari_commun::Digest32> key_file_digest(const std::filesystem::path& data_folder) {
  auto bytes = velnari_commun::read_whole_file(content_key_dir(data_folder) / kContentKeyFile);
  if (!bytes) return std::nullopt;
  return velnari_commun::sha256(velnari_commun::as_bytes(*bytes));
}

}  // namespace

UnlockedKey::UnlockedKey(rsa_core::RsaPrivateKey key, velnari_commun::Digest32 file_digest)
    : private_key_(std::move(key)),
      public_key_(rsa_core::to_public_key(private_key_)),
      public_der_(rsa_core::public_key_to_der(public_key_)),
      fingerprint_(rsa_core::public_key_fingerprint(public_key_)),
      file_digest_(file_digest) {}

std::expected<UnlockedKey, ContentKeyError> UnlockedKey::unlock(const std::filesystem::path& data_folder,
                                                                std::string_view key_password) {
  // The digest is taken on both sides of the decryption so that a file replaced
  // meanwhile can never pair the old key with the new file.
  auto before = key_file_digest(data_folder);
  auto key = load_content_key(data_folder, key_password);
  if (!key) return std::unexpected(key.error());
  auto after = key_file_digest(data_folder);
  if (!before || !after || *before != *after) return std::unexpected(ContentKeyError::wrong_password());
  UnlockedKey unlocked(std::move(*key), *after);
  if (auto reference = load_public_key_reference(data_folder); !reference || *reference != unlocked.fingerprint()) {
    // A key creation or import stopped before its reference was written (or,
    // from an older build, left the previous key's reference). The key
    // document stays when it names the key just opened: the stop came before
    // content_key.enc was replaced.
    if (own_key_document_fingerprint(data_folder) != unlocked.fingerprint()) {
      std::error_code ignored;
      std::filesystem::remove(content_key_dir(data_folder) / kPublicKeyDocumentFile, ignored);
    }
    if (auto written = write_public_key_reference(data_folder, unlocked.private_key()); !written)
      return std::unexpected(written.error());
  }
  return unlocked;
}

bool UnlockedKey::matches_key_file(const std::filesystem::path& data_folder) const {
  auto digest = key_file_digest(data_folder);
  return digest && *digest == file_digest_;
}

}  // namespace reraderavi
