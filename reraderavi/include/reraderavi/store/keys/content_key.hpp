#pragma once

// The encryption key's files in the folder content_key of the data folder:
// content_key.enc (the private key as PKCS#8 DER in a password container under
// the key password), public_key_reference.pem (SPKI PEM) and public_key.json
// (the user's own key document, only read and deleted here).

#include "aes_core/format.hpp"
#include "aes_core/password.hpp"
#include "rsa_core/error.hpp"
#include "rsa_core/keys.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace reraderavi {

struct ContentKeyError {
  // UnsafeImport: the imported key reads, but fails the checks of a key
  // brought in from outside (rsa_core::check_imported_private_key), for the
  // reason it carries.
  enum class Kind { NoKey, WrongPassword, WeakPassword, KeyGeneration, Storage, InvalidImport, UnsafeImport };

  Kind kind;
  std::variant<std::monostate, aes_core::PasswordPolicyError, rsa_core::RsaCoreError, aes_core::FormatError,
               rsa_core::ImportRefusal>
      inner;

  static ContentKeyError no_key() { return {Kind::NoKey, {}}; }
  static ContentKeyError wrong_password() { return {Kind::WrongPassword, {}}; }
  static ContentKeyError weak_password(aes_core::PasswordPolicyError e) { return {Kind::WeakPassword, std::move(e)}; }
  static ContentKeyError key_generation(rsa_core::RsaCoreError e) { return {Kind::KeyGeneration, e}; }
  static ContentKeyError storage(aes_core::FormatError e) { return {Kind::Storage, std::move(e)}; }
  // A file-system failure, carried as the container's Io error.
  static ContentKeyError io(std::string message) { return storage(aes_core::FormatError::io(std::move(message))); }
  static ContentKeyError invalid_import() { return {Kind::InvalidImport, {}}; }
  static ContentKeyError unsafe_import(rsa_core::ImportRefusal why) { return {Kind::UnsafeImport, why}; }
};

std::string format_content_key_error(const ContentKeyError& error);

inline constexpr std::string_view kContentKeyFolder = "content_key";
inline constexpr std::string_view kContentKeyFile = "content_key.enc";
inline constexpr std::string_view kPublicKeyReferenceFile = "public_key_reference.pem";
inline constexpr std::string_view kPublicKeyDocumentFile = "public_key.json";

std::filesystem::path content_key_dir(const std::filesystem::path& data_folder);

// content_key/content_key.enc has metadata (a symbolic link is followed).
bool content_key_exists(const std::filesystem::path& data_folder);

// The fingerprint of the key in public_key_reference.pem; none when the file is
// missing, unreadable, not UTF-8 or not an SPKI PEM public key.
std::optional<rsa_core::Fingerprint> load_public_key_reference(const std::filesystem::path& data_folder);

// Reads and opens content_key.enc anew on every call.
std::expected<rsa_core::RsaPrivateKey, ContentKeyError> load_content_key(const std::filesystem::path& data_folder,
                                                                         std::string_view key_password);

// Checks the password policy, generates a 4096-bit key, writes both files and
// deletes public_key.json. Replaces any existing key.
std::expected<rsa_core::RsaPrivateKey, ContentKeyError> create_content_key(const std::filesystem::path& data_folder,
                                                                           std::string_view password,
                                                                           std::string_view confirmation);

// Reads an encrypted PKCS#8 PEM with its password (no policy check), which
// becomes the key password, and refuses a key that fails the checks of a key
// brought in from outside (UnsafeImport with its reason; some hundreds of
// milliseconds, on a worker); then as create. A refusal writes nothing.
std::expected<rsa_core::RsaPrivateKey, ContentKeyError> import_private_key(const std::filesystem::path& data_folder,
                                                                           std::string_view pem_text,
                                                                           std::string_view password);

std::expected<void, ContentKeyError> change_key_password(const std::filesystem::path& data_folder,
                                                         std::string_view current_password,
                                                         std::string_view new_password, std::string_view confirmation);

// The two writers; each replaces its file in one step.
std::expected<void, ContentKeyError> write_content_key(const std::filesystem::path& data_folder,
                                                       std::span<const std::uint8_t> der,
                                                       std::string_view key_password);
std::expected<void, ContentKeyError> write_public_key_reference(const std::filesystem::path& data_folder,
                                                                const rsa_core::RsaPrivateKey& private_key);

}  // namespace reraderavi
