/*
 * Declares how an administrator-signed server information document goes from bytes to checked
 * values. parse_server_info reads the raw fields into a ServerInfoDocument.
 * server_info_signed_bytes rebuilds the exact bytes that admin_signature covers.
 * verify_server_info checks that signature against the administrator's key and returns a
 * VerifiedServerInfo. Each refusal is a ServerInfoError whose kind names the failing step; a
 * Connection failure also carries the ConnectionInfoError behind it.
 */
#pragma once

// The administrator-signed server information document: reading, the signed
// byte layout and the verification against the administrator's key.

#include "reraderavi_protocole/wire/connection.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "rsa_core/keys.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace reraderavi_protocole {

struct DateWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const DateWindow&) const = default;
};

struct ServerInfoDocument {
  std::string document_id;
  std::uint32_t schema_version = 0;
  std::string document_type;
  std::string signature_algorithm;
  std::int64_t created_at = 0;
  std::string version_velnari_rsa_core;
  std::string version_velnari_rsa_keystore;
  std::string server_user_id;
  DateWindow date;
  std::string label_suggested;
  std::string connection_json;
  std::string admin_signature;
  bool operator==(const ServerInfoDocument&) const = default;
};

// The document's content in typed form: identifiers as 16 raw bytes, the date window flattened
// into start and end, and connection_json read into a ConnectionInfo.
struct VerifiedServerInfo {
  wire::Id16 document_id{};
  wire::Id16 server_user_id{};
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string label_suggested;
  wire::ConnectionInfo connection;
};

struct ServerInfoError {
  enum class Kind : std::uint8_t { Unreadable, WrongType, BadId, BadSignature, Connection, BadDates };
  Kind kind = Kind::Unreadable;
  wire::ConnectionInfoError connection = wire::ConnectionInfoError::Unreadable;  // with Kind::Connection
  bool operator==(const ServerInfoError&) const = default;
};

std::string format_server_info_error(const ServerInfoError& error);

std::expected<ServerInfoDocument, ServerInfoError> parse_server_info(std::span<const std::uint8_t> bytes);

// The bytes that admin_signature signs: identifiers raw, integers big-endian,
// texts prefixed with their 32-bit byte length.
std::vector<std::uint8_t> server_info_signed_bytes(const wire::Id16& document_id, std::int64_t created_at,
                                                   const wire::Id16& server_user_id, const DateWindow& date,
                                                   std::string_view label_suggested, std::string_view connection_json);

std::expected<VerifiedServerInfo, ServerInfoError> verify_server_info(const ServerInfoDocument& document,
                                                                      const rsa_core::RsaPublicKey& admin_key);

}  // namespace reraderavi_protocole
