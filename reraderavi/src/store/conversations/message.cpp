#include "reraderavi/store/conversations/message.hpp"

#include "store/record_fields.hpp"
#include "rsa_core/sign.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/byte_writer.hpp"

#include <array>
#include <exception>

namespace reraderavi {
namespace {

namespace json = velnari_commun::json;
using detail::RecordFields;
using json::Json;
using json::JsonError;

constexpr std::string_view kExchangedMessage = "struct ExchangedMessage";

}  // namespace

std::expected<std::string, JsonError> write_exchanged_message(const ExchangedMessage& m) {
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
  try {
    return j.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
}

std::expected<ExchangedMessage, JsonError> read_exchanged_message(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  json::Value root(*doc, &(*doc)->value, "");
  auto r = RecordFields::open(root, kExchangedMessage, 9);
  if (!r) return std::unexpected(r.error());
  ExchangedMessage m;
  const std::array<std::pair<std::size_t, std::string*>, 6> texts = {{{0, &m.message_id},
                                                                      {1, &m.sender_firstname},
                                                                      {2, &m.sender_lastname},
                                                                      {3, &m.sender_public_key},
                                                                      {4, &m.recipient_public_key},
                                                                      {5, &m.content}}};
  constexpr std::array<std::string_view, 6> kKeys = {"message_id",        "sender_firstname",     "sender_lastname",
                                                     "sender_public_key", "recipient_public_key", "content"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto s = r->string(texts[i].first, kKeys[i]);
    if (!s) return std::unexpected(s.error());
    *texts[i].second = std::move(*s);
  }
  auto timestamp = r->integer(6, "timestamp");
  if (!timestamp) return std::unexpected(timestamp.error());
  m.timestamp = *timestamp;
  auto certificate = r->optional_string(7, "sender_org_certificate");
  if (!certificate) return std::unexpected(certificate.error());
  m.sender_org_certificate = std::move(*certificate);
  auto signature = r->string(8, "signature");
  if (!signature) return std::unexpected(signature.error());
  m.signature = std::move(*signature);
  return m;
}

std::vector<std::uint8_t> message_transcript(std::string_view message_id, std::span<const std::uint8_t> sender_key_der,
                                             std::span<const std::uint8_t> recipient_key_der,
                                             std::string_view content, std::int64_t timestamp,
                                             std::optional<std::span<const std::uint8_t>> certificate) {
  std::vector<std::uint8_t> out;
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
