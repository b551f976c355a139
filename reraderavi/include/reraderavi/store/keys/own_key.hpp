#pragma once

// Documents made from the user's own key files: the names of the own key
// document, the signature request for an administrator and the
// password-protected export of the private key.

#include "reraderavi/documents/documents.hpp"
#include "reraderavi/documents/public_key.hpp"
#include "rsa_core/keys.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace reraderavi {

// The identity of content_key/public_key.json, or none when it cannot be read;
// nothing of the document is verified.
std::optional<Identity> load_own_identity(const std::filesystem::path& data_folder);

// The fingerprint of the key that content_key/public_key.json carries, or none
// when the document or its key cannot be read.
std::optional<rsa_core::Fingerprint> own_key_document_fingerprint(const std::filesystem::path& data_folder);

// The signature request ("demande_signature.json") as JSON text. Blank names or
// role are refused before the key file is touched; every failure of the key
// load is WrongKeyPassword.
std::expected<std::string, DocumentError> build_signature_request(const std::filesystem::path& data_folder,
                                                                  std::string_view key_password,
                                                                  std::string_view firstname, std::string_view lastname,
                                                                  std::string_view role);

// The refusals of build_signature_request that come before the key file: blank
// names first, then a blank role.
std::expected<void, DocumentError> check_signature_request_inputs(std::string_view firstname, std::string_view lastname,
                                                                  std::string_view role);

// The request text of build_signature_request for a key already loaded, with
// this identifier and creation time, for inputs that
// check_signature_request_inputs accepts.
std::string signature_request_text(const rsa_core::RsaPrivateKey& key, const DocumentId& document_id,
                                   std::int64_t created_at, std::string_view firstname, std::string_view lastname,
                                   std::string_view role);

// The private key as encrypted PKCS#8 PEM under the key password itself
// ("ma_cle_privee.pem").
std::expected<std::string, DocumentError> export_private_key_pem(const std::filesystem::path& data_folder,
                                                                 std::string_view key_password);

}  // namespace reraderavi
