#include "reraderavi_protocole/server_info.hpp"

#include "rsa_core/sign.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/byte_writer.hpp"
#include "wire/record.hpp"

namespace reraderavi_protocole {
namespace {

using wire::detail::Record;
using wire::detail::Value;
using Kind = ServerInfoError::Kind;

// Binds `name` to the value read, or leaves with Unreadable.
#define INFO_TRY(name, expr)                                              \
  auto name##_result = (expr);                                            \
  if (!name##_result) return std::unexpected(ServerInfoError{Kind::Unreadable}); \
  auto name = std::move(*name##_result)

std::expected<DateWindow, ServerInfoError> read_date(const Value& value) {
  INFO_TRY(r, Record::open(value, "DateWindow", {"start", "end"}));
  INFO_TRY(start, r.integer<std::int64_t>("start"));
  INFO_TRY(end, r.integer<std::int64_t>("end"));
  return DateWindow{start, end};
}

std::expected<ServerInfoDocument, ServerInfoError> read_document(const Value& root) {
  INFO_TRY(r, Record::open(root, "ServerInfoDocument",
                           {"document_id", "schema_version", "document_type", "signature_algorithm", "created_at",
                            "version_velnari_rsa_core", "version_velnari_rsa_keystore", "server_user_id", "date",
                            "label_suggested", "connection_json", "admin_signature"}));
  ServerInfoDocument doc;
  INFO_TRY(document_id, r.string("document_id"));
  INFO_TRY(schema_version, r.integer<std::uint32_t>("schema_version"));
  INFO_TRY(document_type, r.string("document_type"));
  INFO_TRY(signature_algorithm, r.string("signature_algorithm"));
  INFO_TRY(created_at, r.integer<std::int64_t>("created_at"));
  INFO_TRY(rsa_core_version, r.string("version_velnari_rsa_core"));
  INFO_TRY(rsa_keystore_version, r.string("version_velnari_rsa_keystore"));
  INFO_TRY(server_user_id, r.string("server_user_id"));
  INFO_TRY(date_value, r.field("date"));
  auto date = read_date(date_value);
  if (!date) return std::unexpected(date.error());
  INFO_TRY(label, r.string("label_suggested"));
  INFO_TRY(connection_json, r.string("connection_json"));
  INFO_TRY(admin_signature, r.string("admin_signature"));
  return ServerInfoDocument{std::move(document_id), schema_version, std::move(document_type),
                            std::move(signature_algorithm), created_at, std::move(rsa_core_version),
                            std::move(rsa_keystore_version), std::move(server_user_id), *date, std::move(label),
                            std::move(connection_json), std::move(admin_signature)};
}

}  // namespace

std::string format_server_info_error(const ServerInfoError& error) {
  switch (error.kind) {
    case Kind::Unreadable: return "document info serveur illisible";
    case Kind::WrongType: return "type de document inattendu";
    case Kind::BadId: return "identifiant mal formé";
    case Kind::BadSignature: return "signature invalide — document falsifié ou mauvaise clé admin";
    case Kind::Connection: return "connexion invalide : " + wire::format_connection_info_error(error.connection);
    case Kind::BadDates: return "fenêtre de dates invalide";
  }
  return "document info serveur illisible";
}

std::expected<ServerInfoDocument, ServerInfoError> parse_server_info(std::span<const std::uint8_t> bytes) {
  auto root = wire::detail::parse_body(bytes);
  if (!root) return std::unexpected(ServerInfoError{Kind::Unreadable});
  return read_document(*root);
}

std::vector<std::uint8_t> server_info_signed_bytes(const wire::Id16& document_id, std::int64_t created_at,
                                                   const wire::Id16& server_user_id, const DateWindow& date,
                                                   std::string_view label_suggested, std::string_view connection_json) {
  std::vector<std::uint8_t> out;
  velnari_commun::ByteWriter(out)
      .raw(document_id)
      .i64(created_at)
      .raw(server_user_id)
      .i64(date.start)
      .i64(date.end)
      .field(label_suggested)
      .field(connection_json);
  return out;
}

std::expected<VerifiedServerInfo, ServerInfoError> verify_server_info(const ServerInfoDocument& document,
                                                                      const rsa_core::RsaPublicKey& admin_key) {
  if (document.document_type != "info_serveur") return std::unexpected(ServerInfoError{Kind::WrongType});
  auto document_id = wire::id_from_uuid_text(document.document_id);
  auto server_user_id = wire::id_from_uuid_text(document.server_user_id);
  if (!document_id || !server_user_id) return std::unexpected(ServerInfoError{Kind::BadId});
  auto signature = velnari_commun::base64_decode(document.admin_signature);
  if (!signature) return std::unexpected(ServerInfoError{Kind::BadSignature});
  auto signed_bytes = server_info_signed_bytes(*document_id, document.created_at, *server_user_id, document.date,
                                               document.label_suggested, document.connection_json);
  if (!rsa_core::verify_pss_sha256(admin_key, signed_bytes, *signature))
    return std::unexpected(ServerInfoError{Kind::BadSignature});
  if (document.date.start >= document.date.end) return std::unexpected(ServerInfoError{Kind::BadDates});
  auto connection = wire::parse_connection_json(document.connection_json);
  if (!connection) return std::unexpected(ServerInfoError{Kind::Connection, connection.error()});
  return VerifiedServerInfo{*document_id, *server_user_id, document.date.start, document.date.end,
                            document.label_suggested, std::move(*connection)};
}

}  // namespace reraderavi_protocole
