/*
 * Turns the server's JSON response bodies into typed structures and builds the JSON bodies of
 * requests. Each public read_*_response parses the body once through read_body, then passes the
 * root to one reader. That reader opens the named structure with its exact key list, reads the
 * fields in order and returns the first error it meets. Readers nest: an error body holds an
 * ErrorDetail, a message list holds PendingMessage entries, and a status answer holds
 * TransportStatus entries. Writers fill a JSON object key by key and serialise it with to_bytes.
 */
#include "reraderavi_protocole/wire/types.hpp"

#include "velnari_commun/fatal.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/try.hpp"

namespace reraderavi_protocole::wire {
namespace {

using velnari_commun::json::Json;
using velnari_commun::json::Record;
using velnari_commun::json::RecordForm;
using velnari_commun::json::Value;

// A structure of an answer: keys it does not define are refused.
WireResult<Record> open(const Value& v, std::string_view name, std::initializer_list<std::string_view> keys) {
  // Every reader below goes through this wrapper, so all answer structures get the same
  // RecordForm::Wire rules.
  return Record::open(v, name, keys, RecordForm::Wire);
}

WireResult<ErrorDetail> read_error_detail(const Value& v) {
  // Each VELNARI_TRY returns the error of its step, so fields are read in the order written and
  // the first bad one is the one reported. Only transport_id may be absent.
  VELNARI_TRY(r, open(v, "struct ErrorDetail", {"code", "message", "transport_id"}));
  VELNARI_TRY(code, r.string("code"));
  VELNARI_TRY(message, r.string("message"));
  VELNARI_TRY(transport_id, r.optional_string("transport_id"));
  return ErrorDetail{std::move(code), std::move(message), std::move(transport_id)};
}

WireResult<ErrorBody> read_error_body_value(const Value& v) {
  VELNARI_TRY(r, open(v, "struct ErrorBody", {"error"}));
  // The inner value is opened as a structure of its own, so its keys are checked against
  // ErrorDetail's list, not ErrorBody's.
  VELNARI_TRY(field, r.field("error"));
  VELNARI_TRY(detail, read_error_detail(field));
  return ErrorBody{std::move(detail)};
}

WireResult<ChallengeResponse> read_challenge(const Value& v) {
  VELNARI_TRY(r, open(v, "struct ChallengeResponse", {"challenge_id", "nonce", "expires_in"}));
  VELNARI_TRY(challenge_id, r.string("challenge_id"));
  VELNARI_TRY(nonce, r.string("nonce"));
  // Each integer is read at the width given: unsigned 64-bit for durations and sizes, signed
  // 64-bit for times, unsigned 32-bit for versions and counts.
  VELNARI_TRY(expires_in, r.integer<std::uint64_t>("expires_in"));
  return ChallengeResponse{std::move(challenge_id), std::move(nonce), expires_in};
}

WireResult<TokenResponse> read_token(const Value& v) {
  VELNARI_TRY(r, open(v, "struct TokenResponse", {"token", "expires_at", "server_time"}));
  VELNARI_TRY(token, r.string("token"));
  VELNARI_TRY(expires_at, r.integer<std::int64_t>("expires_at"));
  VELNARI_TRY(server_time, r.integer<std::int64_t>("server_time"));
  return TokenResponse{std::move(token), expires_at, server_time};
}

WireResult<InfoResponse> read_info(const Value& v) {
  VELNARI_TRY(r, open(v, "struct InfoResponse",
                      {"protocol", "server_time", "ready", "reason", "max_file_bytes", "status_batch_max"}));
  VELNARI_TRY(protocol, r.integer<std::uint32_t>("protocol"));
  VELNARI_TRY(server_time, r.integer<std::int64_t>("server_time"));
  VELNARI_TRY(ready, r.boolean("ready"));
  VELNARI_TRY(reason, r.optional_string("reason"));
  VELNARI_TRY(max_file_bytes, r.integer<std::uint64_t>("max_file_bytes"));
  VELNARI_TRY(status_batch_max, r.integer<std::uint32_t>("status_batch_max"));
  return InfoResponse{protocol, server_time, ready, std::move(reason), max_file_bytes, status_batch_max};
}

WireResult<DepositResponse> read_deposit(const Value& v) {
  VELNARI_TRY(r, open(v, "struct DepositResponse", {"transport_id", "state", "server_time"}));
  VELNARI_TRY(transport_id, r.string("transport_id"));
  VELNARI_TRY(state, r.string("state"));
  VELNARI_TRY(server_time, r.integer<std::int64_t>("server_time"));
  return DepositResponse{std::move(transport_id), std::move(state), server_time};
}

WireResult<PendingMessage> read_pending_message(const Value& v) {
  VELNARI_TRY(r, open(v, "struct PendingMessage", {"transport_id", "size", "sha256", "deposited_at"}));
  VELNARI_TRY(transport_id, r.string("transport_id"));
  VELNARI_TRY(size, r.integer<std::uint64_t>("size"));
  VELNARI_TRY(sha256, r.string("sha256"));
  VELNARI_TRY(deposited_at, r.integer<std::int64_t>("deposited_at"));
  return PendingMessage{std::move(transport_id), size, std::move(sha256), deposited_at};
}

WireResult<MessageListResponse> read_message_list(const Value& v) {
  VELNARI_TRY(r, open(v, "struct MessageListResponse", {"messages", "more"}));
  // Every element goes through read_pending_message, so one malformed entry fails the whole list.
  VELNARI_TRY(messages, r.list<PendingMessage>("messages", read_pending_message));
  VELNARI_TRY(more, r.boolean("more"));
  return MessageListResponse{std::move(messages), more};
}

WireResult<AckResponse> read_ack(const Value& v) {
  VELNARI_TRY(r, open(v, "struct AckResponse", {"state"}));
  VELNARI_TRY(state, r.string("state"));
  return AckResponse{std::move(state)};
}

WireResult<NackResponse> read_nack(const Value& v) {
  VELNARI_TRY(r, open(v, "struct NackResponse", {"nack_count", "quarantined"}));
  VELNARI_TRY(nack_count, r.integer<std::uint32_t>("nack_count"));
  VELNARI_TRY(quarantined, r.boolean("quarantined"));
  return NackResponse{nack_count, quarantined};
}

WireResult<WaitResponse> read_wait(const Value& v) {
  VELNARI_TRY(r, open(v, "struct WaitResponse", {"pending"}));
  VELNARI_TRY(pending, r.boolean("pending"));
  return WaitResponse{pending};
}

WireResult<TransportStatus> read_transport_status(const Value& v) {
  VELNARI_TRY(r, open(v, "struct TransportStatus", {"transport_id", "state"}));
  VELNARI_TRY(transport_id, r.string("transport_id"));
  VELNARI_TRY(state, r.string("state"));
  return TransportStatus{std::move(transport_id), std::move(state)};
}

WireResult<StatusResponse> read_status(const Value& v) {
  VELNARI_TRY(r, open(v, "struct StatusResponse", {"statuses"}));
  // As with the message list, one bad TransportStatus entry fails the whole answer.
  VELNARI_TRY(statuses, r.list<TransportStatus>("statuses", read_transport_status));
  return StatusResponse{std::move(statuses)};
}

template <class F>
auto read_body(std::span<const std::uint8_t> body, F read) -> decltype(read(std::declval<const Value&>())) {
  VELNARI_TRY(root, Value::parse(velnari_commun::as_text(body)));
  return read(root);
}

std::vector<std::uint8_t> to_bytes(const Json& value) {
  auto text = velnari_commun::json::dump(value);
  // Every text a request carries is the client's own, read or made as UTF-8.
  if (!text) velnari_commun::fatal("sérialisation d'une structure simple");
  // The serialised text becomes the request body byte for byte.
  return {text->begin(), text->end()};
}

}  // namespace

WireResult<ErrorBody> read_error_body(std::span<const std::uint8_t> body) {
  return read_body(body, read_error_body_value);
}
WireResult<ChallengeResponse> read_challenge_response(std::span<const std::uint8_t> body) {
  return read_body(body, read_challenge);
}
WireResult<TokenResponse> read_token_response(std::span<const std::uint8_t> body) {
  return read_body(body, read_token);
}
WireResult<InfoResponse> read_info_response(std::span<const std::uint8_t> body) { return read_body(body, read_info); }
WireResult<DepositResponse> read_deposit_response(std::span<const std::uint8_t> body) {
  return read_body(body, read_deposit);
}
WireResult<MessageListResponse> read_message_list_response(std::span<const std::uint8_t> body) {
  return read_body(body, read_message_list);
}
WireResult<AckResponse> read_ack_response(std::span<const std::uint8_t> body) { return read_body(body, read_ack); }
WireResult<NackResponse> read_nack_response(std::span<const std::uint8_t> body) { return read_body(body, read_nack); }
WireResult<WaitResponse> read_wait_response(std::span<const std::uint8_t> body) { return read_body(body, read_wait); }
WireResult<StatusResponse> read_status_response(std::span<const std::uint8_t> body) {
  return read_body(body, read_status);
}

std::vector<std::uint8_t> write_challenge_request(const ChallengeRequest& request) {
  Json out = Json::object();
  out["server_id"] = request.server_id;
  // operator_certificate is set only when present, after server_id. The client tests compare these
  // bodies byte for byte, with keys in the order they are set here.
  if (request.operator_certificate) out["operator_certificate"] = *request.operator_certificate;
  return to_bytes(out);
}

std::vector<std::uint8_t> write_token_request(const TokenRequest& request) {
  Json out = Json::object();
  // The tests check the start of the token request body in this key order: server_id,
  // challenge_id, signature.
  out["server_id"] = request.server_id;
  out["challenge_id"] = request.challenge_id;
  out["signature"] = request.signature;
  return to_bytes(out);
}

std::vector<std::uint8_t> write_deposit_meta(const DepositMeta& meta) {
  Json out = Json::object();
  // This JSON forms the meta part of the multipart deposit form. The tests rebuild its prefix from
  // these three keys in this order.
  out["recipient_fingerprint"] = meta.recipient_fingerprint;
  out["file_sha256"] = meta.file_sha256;
  out["signature"] = meta.signature;
  return to_bytes(out);
}

std::vector<std::uint8_t> write_signature_body(const SignatureBody& body) {
  Json out = Json::object();
  out["signature"] = body.signature;
  return to_bytes(out);
}

std::vector<std::uint8_t> write_status_request(const StatusRequest& request) {
  Json out = Json::object();
  // The array is created before the loop, so an empty id list still yields {"transport_ids":[]}
  // instead of omitting the key.
  out["transport_ids"] = Json::array();
  for (const auto& id : request.transport_ids) out["transport_ids"].push_back(id);
  return to_bytes(out);
}

}  // namespace reraderavi_protocole::wire
