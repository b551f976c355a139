/*
 * Serialises and parses the signed message exchanged between users, and builds and checks its
 * signature. write_exchanged_message and read_exchanged_message convert between ExchangedMessage
 * and JSON text with the same nine keys. message_transcript lays out the bytes that get signed.
 * verify_message_signature decodes the message's base64 fields, rebuilds that transcript and
 * checks an RSA-PSS SHA-256 signature over it. The sender and the receiver must feed the
 * transcript the same bytes in the same order, or no signature will verify.
 */
#include "reraderavi/store/conversations/message.hpp"

#include "rsa_core/sign.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/byte_writer.hpp"
#include "velnari_commun/try.hpp"

namespace reraderavi {
namespace {

namespace json = velnari_commun::json;
using json::Json;
using json::JsonError;

}  // namespace

// Writes all nine keys, with JSON null when there is no organisation certificate. The text is
// dumped into a SecretText with an indent of 2.
std::expected<velnari_commun::SecretText, JsonError> write_exchanged_message(const ExchangedMessage& m) {
  Json j = Json::object();
  j["message_id"] = m.message_id;
  j["sender_firstname"] = m.sender_firstname;
  j["sender_lastname"] = m.sender_lastname;
  j["sender_public_key"] = m.sender_public_key;
  j["recipient_public_key"] = m.recipient_public_key;
  j["content"] = m.content;
  j["timestamp"] = m.timestamp;
  j["sender_org_certificate"] = m.sender_org_certificate ? Json(*m.sender_org_certificate) : Json(nullptr);
  j["signature"] = m.signature;
  auto text = json::dump<velnari_commun::SecretText>(j, 2);
  // Runs only after dump, once the text exists, so the string values left in the tree are wiped
  // before it goes out of scope.
  json::wipe_strings(j);
  return text;
}

std::expected<ExchangedMessage, JsonError> read_exchanged_message(std::string_view text) {
  VELNARI_TRY(root, json::Value::parse(text));
  // The record must carry exactly the listed keys in stored form. Any failure here or below
  // returns the JsonError at once through VELNARI_TRY.
  VELNARI_TRY(
      r, json::Record::open(root, "struct ExchangedMessage",
                            {"message_id", "sender_firstname", "sender_lastname", "sender_public_key",
                             "recipient_public_key", "content", "timestamp", "sender_org_certificate", "signature"},
                            json::RecordForm::Stored));
  ExchangedMessage m;
  // The six plain string fields are read in one loop through pointers to the members of m.
  for (auto [key, field] :
       {std::pair{"message_id", &m.message_id}, std::pair{"sender_firstname", &m.sender_firstname},
        std::pair{"sender_lastname", &m.sender_lastname}, std::pair{"sender_public_key", &m.sender_public_key},
        std::pair{"recipient_public_key", &m.recipient_public_key}, std::pair{"content", &m.content}}) {
    VELNARI_TRY(value, r.string(key));
    *field = std::move(value);
  }
  VELNARI_TRY(timestamp, r.integer<std::int64_t>("timestamp"));
  m.timestamp = timestamp;
  // Accepts a null certificate, which leaves sender_org_certificate empty.
  VELNARI_TRY(certificate, r.optional_string("sender_org_certificate"));
  m.sender_org_certificate = std::move(certificate);
  VELNARI_TRY(signature, r.string("signature"));
  m.signature = std::move(signature);
  return m;
}

// Fields are written in a fixed order: id, sender key, recipient key, content, timestamp,
// certificate. An absent certificate is written as an empty field, so it gives the same transcript
// as an empty certificate.
std::vector<std::uint8_t> message_transcript(std::string_view message_id, std::span<const std::uint8_t> sender_key_der,
                                             std::span<const std::uint8_t> recipient_key_der, std::string_view content,
                                             std::int64_t timestamp,
                                             std::optional<std::span<const std::uint8_t>> certificate) {
  std::vector<std::uint8_t> out;
  // The reserve is only a capacity hint and does not change the bytes written.
  out.reserve(28 + message_id.size() + sender_key_der.size() + recipient_key_der.size() + content.size() +
              (certificate ? certificate->size() : 0));
  velnari_commun::ByteWriter(out)
      .field(message_id)
      .field(sender_key_der)
      .field(recipient_key_der)
      .field(content)
      .i64(timestamp)
      .field(certificate.value_or(std::span<const std::uint8_t>{}));
  return out;
}

// The key DER passed in by the caller goes into the transcript, not the message's base64 key
// fields. A certificate or signature that is not valid base64 gives Malformed, and a failed PSS
// check gives BadSignature.
MessageResult<void> verify_message_signature(const ExchangedMessage& message, const rsa_core::RsaPublicKey& public_key,
                                             std::span<const std::uint8_t> sender_key_der,
                                             std::span<const std::uint8_t> recipient_key_der) {
  std::optional<std::vector<std::uint8_t>> certificate;
  if (message.sender_org_certificate) {
    certificate = velnari_commun::base64_decode(*message.sender_org_certificate);
    if (!certificate) return std::unexpected(MessageError::of(MessageError::Kind::Malformed));
  }
  auto signature = velnari_commun::base64_decode(message.signature);
  if (!signature) return std::unexpected(MessageError::of(MessageError::Kind::Malformed));
  std::optional<std::span<const std::uint8_t>> certificate_bytes;
  if (certificate) certificate_bytes = std::span<const std::uint8_t>(*certificate);
  auto transcript = message_transcript(message.message_id, sender_key_der, recipient_key_der, message.content,
                                       message.timestamp, certificate_bytes);
  if (!rsa_core::verify_pss_sha256(public_key, transcript, *signature))
    return std::unexpected(MessageError::of(MessageError::Kind::BadSignature));
  return {};
}

}  // namespace reraderavi
