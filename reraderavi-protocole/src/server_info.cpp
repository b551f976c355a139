/*
 * Reads and verifies a server-info document signed with an admin RSA key. parse_server_info only
 * checks that the JSON has exactly the expected keys with the right value types, and turns any
 * failure into Unreadable. verify_server_info then checks the type tag, the two UUIDs, and the PSS
 * signature over the byte layout built by server_info_signed_bytes. After the signature it checks
 * the date window and the embedded connection JSON, returning the decoded identifiers with the
 * parsed connection.
 */
#include "reraderavi_protocole/server_info.hpp"

#include "rsa_core/sign.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/byte_writer.hpp"
#include "velnari_commun/json.hpp"
#include "velnari_commun/try.hpp"

namespace reraderavi_protocole {
namespace {

using velnari_commun::json::JsonResult;
using velnari_commun::json::Record;
using velnari_commun::json::RecordForm;
using velnari_commun::json::Value;
using Kind = ServerInfoError::Kind;

// Read as the server API's structures are: a key the document does not define is refused.
JsonResult<DateWindow> read_date(const Value& value) {
  VELNARI_TRY(r, Record::open(value, "struct DateWindow", {"start", "end"}, RecordForm::Wire));
  // Both bounds are read as signed 64-bit integers; their order is checked only in
  // verify_server_info.
  VELNARI_TRY(start, r.integer<std::int64_t>("start"));
  VELNARI_TRY(end, r.integer<std::int64_t>("end"));
  return DateWindow{start, end};
}

JsonResult<ServerInfoDocument> read_document(const Value& root) {
  VELNARI_TRY(r, Record::open(root, "struct ServerInfoDocument",
                              {"document_id", "schema_version", "document_type", "signature_algorithm", "created_at",
                               "version_velnari_rsa_core", "version_velnari_rsa_keystore", "server_user_id", "date",
                               "label_suggested", "connection_json", "admin_signature"},
                              RecordForm::Wire));
  VELNARI_TRY(document_id, r.string("document_id"));
  VELNARI_TRY(schema_version, r.integer<std::uint32_t>("schema_version"));
  VELNARI_TRY(document_type, r.string("document_type"));
  VELNARI_TRY(signature_algorithm, r.string("signature_algorithm"));
  VELNARI_TRY(created_at, r.integer<std::int64_t>("created_at"));
  VELNARI_TRY(rsa_core_version, r.string("version_velnari_rsa_core"));
  VELNARI_TRY(rsa_keystore_version, r.string("version_velnari_rsa_keystore"));
  VELNARI_TRY(server_user_id, r.string("server_user_id"));
  // date is a nested object: it is taken as a raw value and handed to read_date, so a malformed
  // window fails the whole document.
  VELNARI_TRY(date_value, r.field("date"));
  VELNARI_TRY(date, read_date(date_value));
  VELNARI_TRY(label, r.string("label_suggested"));
  VELNARI_TRY(connection_json, r.string("connection_json"));
  VELNARI_TRY(admin_signature, r.string("admin_signature"));
  return ServerInfoDocument{std::move(document_id),
                            schema_version,
                            std::move(document_type),
                            std::move(signature_algorithm),
                            created_at,
                            std::move(rsa_core_version),
                            std::move(rsa_keystore_version),
                            std::move(server_user_id),
                            date,
                            std::move(label),
                            std::move(connection_json),
                            std::move(admin_signature)};
}

}  // namespace

std::string format_server_info_error(const ServerInfoError& error) {
  switch (error.kind) {
    case Kind::Unreadable: return "document info serveur illisible";
    case Kind::WrongType: return "type de document inattendu";
    case Kind::BadId: return "identifiant mal formé";
    case Kind::BadSignature: return "signature invalide — document falsifié ou mauvaise clé admin";
    // Only this kind carries detail, formatted by the connection parser's own formatter.
    case Kind::Connection: return "connexion invalide : " + wire::format_connection_info_error(error.connection);
    case Kind::BadDates: return "fenêtre de dates invalide";
  }
  return "document info serveur illisible";
}

std::expected<ServerInfoDocument, ServerInfoError> parse_server_info(std::span<const std::uint8_t> bytes) {
  auto root = Value::parse(velnari_commun::as_text(bytes));
  if (!root) return std::unexpected(ServerInfoError{Kind::Unreadable});
  auto document = read_document(*root);
  // Any missing, extra or mistyped field is reported as Unreadable; the JSON reader's detail is
  // dropped.
  if (!document) return std::unexpected(ServerInfoError{Kind::Unreadable});
  return std::move(*document);
}

// Builds the exact bytes the signature covers: the 16-byte document id, created_at, the 16-byte
// server user id, the start and end dates, then the label and the connection JSON. The ids go in
// as decoded binary, not as UUID text. schema_version, signature_algorithm and the version strings
// are not covered. Changing the order or any writer call changes these bytes, and every existing
// signature then fails.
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
  // The type tag and the ids are checked first. The signature is checked before the dates and the
  // connection JSON, so BadDates and Connection are reported only for a document whose signature
  // verified.
  if (document.document_type != "info_serveur") return std::unexpected(ServerInfoError{Kind::WrongType});
  auto document_id = wire::id_from_uuid_text(document.document_id);
  auto server_user_id = wire::id_from_uuid_text(document.server_user_id);
  if (!document_id || !server_user_id) return std::unexpected(ServerInfoError{Kind::BadId});
  // A signature that is not valid base64 gets the same BadSignature error as one that fails
  // verification.
  auto signature = velnari_commun::base64_decode(document.admin_signature);
  if (!signature) return std::unexpected(ServerInfoError{Kind::BadSignature});
  auto signed_bytes = server_info_signed_bytes(*document_id, document.created_at, *server_user_id, document.date,
                                               document.label_suggested, document.connection_json);
  if (!rsa_core::verify_pss_sha256(admin_key, signed_bytes, *signature))
    return std::unexpected(ServerInfoError{Kind::BadSignature});
  // The window must not be empty: start equal to end, for example 100 and 100, is refused, as is
  // start after end.
  if (document.date.start >= document.date.end) return std::unexpected(ServerInfoError{Kind::BadDates});
  auto connection = wire::parse_connection_json(document.connection_json);
  if (!connection) return std::unexpected(ServerInfoError{Kind::Connection, connection.error()});
  return VerifiedServerInfo{*document_id,      *server_user_id,          document.date.start,
                            document.date.end, document.label_suggested, std::move(*connection)};
}

}  // namespace reraderavi_protocole
