#include "reraderavi/store/keys/content_key.hpp"

#include "aes_core/crypto.hpp"
#include "reraderavi/store/paths.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/unicode.hpp"

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using aes_core::FormatError;
using rsa_core::RsaPrivateKey;

using Kind = ContentKeyError::Kind;
using rsa_core::ImportRefusal;

// The text of each error; an import refusal has one per reason. The errors
// that carry another module's error end with " : " and its text follows.
struct ErrorText {
  Kind kind;
  std::optional<ImportRefusal> refusal;
  std::string_view text;
};
constexpr ErrorText kErrorTexts[] = {
    {Kind::NoKey, {}, "aucune clé de contenu n'existe"},
    {Kind::WrongPassword, {}, "mot de passe incorrect"},
    {Kind::WeakPassword, {}, "mot de passe ne respectant pas la politique minimale : "},
    {Kind::KeyGeneration, {}, "génération de la clé : "},
    {Kind::Storage, {}, "stockage de la clé : "},
    {Kind::InvalidImport, {}, "fichier importé invalide ou mot de passe incorrect"},
    {Kind::UnsafeImport, ImportRefusal::TooSmall,
     "fichier importé refusé : cette clé privée est trop courte (moins de 2048 bits)"},
    {Kind::UnsafeImport, ImportRefusal::TooLarge,
     "fichier importé refusé : cette clé privée est trop longue pour vos correspondants (plus de 4096 bits)"},
    {Kind::UnsafeImport, ImportRefusal::BadExponent,
     "fichier importé refusé : l'exposant public de cette clé privée n'est pas accepté (il doit être impair, de 3 à "
     "2^33−1)"},
    {Kind::UnsafeImport, ImportRefusal::BadFactors,
     "fichier importé refusé : les facteurs premiers de cette clé privée sont invalides"},
};

std::string inner_text(const ContentKeyError& error) {
  if (auto* policy = std::get_if<aes_core::PasswordPolicyError>(&error.inner))
    return aes_core::format_password_policy_error(*policy);
  if (auto* rsa = std::get_if<rsa_core::RsaCoreError>(&error.inner))
    return std::string(rsa_core::format_rsa_core_error(*rsa));
  if (auto* format = std::get_if<FormatError>(&error.inner)) return aes_core::format_format_error(*format);
  return {};
}

std::expected<void, ContentKeyError> write_file_in_key_folder(const fs::path& data_folder, std::string_view name,
                                                              std::span<const std::uint8_t> bytes) {
  const fs::path folder = content_key_dir(data_folder);
  if (auto made = create_folders(folder); !made) return std::unexpected(ContentKeyError::io(made.error()));
  auto written = velnari_commun::replace_file_atomically(folder / name, bytes);
  if (!written) return std::unexpected(ContentKeyError::io(written.error()));
  return {};
}

// Steps shared by create and import once the key is in hand. The reference
// goes before the key file is replaced, so that a reference on disk always
// names the key of content_key.enc: a stop before the new reference leaves
// none, which the next unlock writes (UnlockedKey::unlock) and which the
// administrator's folder import refuses to check against. The old key
// document goes only once the new key file is written: a write that fails, or
// a stop before it, leaves the previous key with its document, and the unlock
// removes a document that names another key than the one it opened.
std::expected<RsaPrivateKey, ContentKeyError> store_new_key(const fs::path& data_folder, RsaPrivateKey key,
                                                            std::string_view password) {
  auto der = rsa_core::private_key_to_pkcs8_der(key);
  if (!der) return std::unexpected(ContentKeyError::key_generation(der.error()));
  const fs::path folder = content_key_dir(data_folder);
  std::error_code failed;
  fs::remove(folder / kPublicKeyReferenceFile, failed);
  if (failed) return std::unexpected(ContentKeyError::io(system_error_text(failed)));
  if (auto w = write_content_key(data_folder, *der, password); !w) return std::unexpected(w.error());
  fs::remove(folder / kPublicKeyDocumentFile, failed);
  // The key is replaced all the same. A document that could not go stays
  // without a reference beside it, so that the unlock that follows, which
  // writes the reference, removes it as naming another key.
  if (failed) return key;
  if (auto w = write_public_key_reference(data_folder, key); !w) return std::unexpected(w.error());
  return key;
}

}  // namespace

std::string format_content_key_error(const ContentKeyError& error) {
  const auto* refusal = std::get_if<ImportRefusal>(&error.inner);
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.kind != error.kind) continue;
    if (entry.refusal && (!refusal || *entry.refusal != *refusal)) continue;
    return std::string(entry.text) + inner_text(error);
  }
  return {};
}

fs::path content_key_dir(const fs::path& data_folder) { return data_folder / kContentKeyFolder; }

bool content_key_exists(const fs::path& data_folder) {
  return path_exists(content_key_dir(data_folder) / kContentKeyFile);
}

std::optional<rsa_core::Fingerprint> load_public_key_reference(const fs::path& data_folder) {
  auto text = velnari_commun::read_whole_file(content_key_dir(data_folder) / kPublicKeyReferenceFile);
  if (!text || !velnari_commun::utf8_code_points(*text)) return std::nullopt;
  auto key = rsa_core::public_key_from_pem(*text);
  if (!key) return std::nullopt;
  return rsa_core::public_key_fingerprint(*key);
}

std::expected<RsaPrivateKey, ContentKeyError> load_content_key(const fs::path& data_folder,
                                                               std::string_view key_password) {
  if (!content_key_exists(data_folder)) return std::unexpected(ContentKeyError::no_key());
  auto container = velnari_commun::read_whole_file(content_key_dir(data_folder) / kContentKeyFile);
  if (!container) return std::unexpected(ContentKeyError::io(container.error().message));
  auto plaintext = aes_core::decrypt_with_password(velnari_commun::as_bytes(*container), key_password);
  if (!plaintext) {
    if (plaintext.error().kind == FormatError::Kind::WrongPassword)
      return std::unexpected(ContentKeyError::wrong_password());
    return std::unexpected(ContentKeyError::storage(plaintext.error()));
  }
  // The plaintext lives in a wiping buffer and is released on every path below.
  auto key = rsa_core::private_key_from_pkcs8_der(*plaintext);
  if (!key) return std::unexpected(ContentKeyError::key_generation(key.error()));
  return std::move(*key);
}

std::expected<RsaPrivateKey, ContentKeyError> create_content_key(const fs::path& data_folder, std::string_view password,
                                                                 std::string_view confirmation) {
  auto policy = aes_core::check_password_policy(password, confirmation);
  if (!policy) return std::unexpected(ContentKeyError::weak_password(policy.error()));
  auto key = rsa_core::generate_key_pair();
  if (!key) return std::unexpected(ContentKeyError::key_generation(key.error()));
  return store_new_key(data_folder, std::move(*key), password);
}

std::expected<RsaPrivateKey, ContentKeyError> import_private_key(const fs::path& data_folder, std::string_view pem_text,
                                                                 std::string_view password) {
  auto key = rsa_core::private_key_from_pkcs8_pem(pem_text, password);
  if (!key) return std::unexpected(ContentKeyError::invalid_import());
  // Once, here: every later load checks only the relations the full check proved.
  if (auto checked = rsa_core::check_imported_private_key(*key); !checked)
    return std::unexpected(ContentKeyError::unsafe_import(checked.error()));
  return store_new_key(data_folder, std::move(*key), password);
}

std::expected<void, ContentKeyError> change_key_password(const fs::path& data_folder, std::string_view current_password,
                                                         std::string_view new_password, std::string_view confirmation) {
  auto key = load_content_key(data_folder, current_password);
  if (!key) return std::unexpected(key.error());
  auto policy = aes_core::check_password_policy(new_password, confirmation);
  if (!policy) return std::unexpected(ContentKeyError::weak_password(policy.error()));
  auto der = rsa_core::private_key_to_pkcs8_der(*key);
  if (!der) return std::unexpected(ContentKeyError::key_generation(der.error()));
  if (auto w = write_content_key(data_folder, *der, new_password); !w) return std::unexpected(w.error());
  return write_public_key_reference(data_folder, *key);
}

std::expected<void, ContentKeyError> write_content_key(const fs::path& data_folder, std::span<const std::uint8_t> der,
                                                       std::string_view key_password) {
  auto container = aes_core::encrypt_with_password(der, key_password, aes_core::kStoreMemoryCost,
                                                   aes_core::kStoreTimeCost, aes_core::kStoreParallelism);
  if (!container) return std::unexpected(ContentKeyError::storage(container.error()));
  return write_file_in_key_folder(data_folder, kContentKeyFile, *container);
}

std::expected<void, ContentKeyError> write_public_key_reference(const fs::path& data_folder,
                                                                const RsaPrivateKey& private_key) {
  const std::string pem = rsa_core::public_key_to_pem(rsa_core::to_public_key(private_key));
  return write_file_in_key_folder(data_folder, kPublicKeyReferenceFile, velnari_commun::as_bytes(pem));
}

}  // namespace reraderavi
