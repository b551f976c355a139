#pragma once

// Operations on the user's own key that read or produce documents: the names
// of the own key document, the signature request for an administrator and the
// password-protected export of the private key; document identifiers.

#include "reraderavi/documents.hpp"
#include "rsa_core/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace reraderavi {

struct DocumentError {
  enum class Kind : std::uint8_t { WrongKeyPassword = 0, NamesRequired = 1, RoleRequired = 2, Signature = 3 };

  Kind kind;
  rsa_core::RsaCoreError rsa{};  // Signature: the encoder's error

  static DocumentError wrong_key_password() { return {Kind::WrongKeyPassword, {}}; }
  static DocumentError names_required() { return {Kind::NamesRequired, {}}; }
  static DocumentError role_required() { return {Kind::RoleRequired, {}}; }
  static DocumentError signature(rsa_core::RsaCoreError e) { return {Kind::Signature, e}; }

  bool operator==(const DocumentError&) const = default;
};

std::string format_document_error(const DocumentError& error);

// The identity of content_key/public_key.json, or none when it cannot be read;
// nothing of the document is verified.
std::optional<Identity> load_own_identity(const std::filesystem::path& data_folder);

// The signature request ("demande_signature.json") as JSON text. Blank names or
// role are refused before the key file is touched; every failure of the key
// load is WrongKeyPassword.
std::expected<std::string, DocumentError> build_signature_request(const std::filesystem::path& data_folder,
                                                                  std::string_view key_password,
                                                                  std::string_view firstname,
                                                                  std::string_view lastname,
                                                                  std::string_view role);

// The private key as encrypted PKCS#8 PEM under the key password itself
// ("ma_cle_privee.pem").
std::expected<std::string, DocumentError> export_private_key_pem(const std::filesystem::path& data_folder,
                                                                 std::string_view key_password);

// The first `count` Unicode scalar values of `text`, or all of it.
std::string first_chars(std::string_view text, std::size_t count);

// `text` without any "-" (U+002D); other dashes are kept.
std::string strip_dashes(std::string_view text);

using DocumentId = std::array<std::uint8_t, 16>;

// 16 random bytes as lowercase hexadecimal grouped 8-4-4-4-12; no version bits.
std::string new_document_id();

// Removes every "-", then exactly 32 hexadecimal digits of either case.
std::optional<DocumentId> parse_document_id(std::string_view text);

}  // namespace reraderavi
