#include "reraderavi_protocole/wire/types.hpp"

#include "velnari_commun/secure_buffer.hpp"
#include "wire/record.hpp"

// Propagates a failed read: binds `name` to the value or returns the error.
#define WIRE_TRY(name, expr)                                      \
  auto name##_result = (expr);                                    \
  if (!name##_result) return std::unexpected(name##_result.error()); \
  auto name = std::move(*name##_result)

namespace reraderavi_protocole::wire {
namespace {

using detail::Record;
using detail::Value;
using velnari_commun::json::Json;

WireResult<ErrorDetail> read_error_detail(const Value& v) {
  WIRE_TRY(r, Record::open(v, "ErrorDetail", {"code", "message", "transport_id"}));
  WIRE_TRY(code, r.string("code"));
  WIRE_TRY(message, r.string("message"));
  WIRE_TRY(transport_id, r.optional_string("transport_id"));
  return ErrorDetail{std::move(code), std::move(message), std::move(transport_id)};
}

WireResult<ErrorBody> read_error_body_value(const Value& v) {
  WIRE_TRY(r, Record::open(v, "ErrorBody", {"error"}));
  WIRE_TRY(field, r.field("error"));
  WIRE_TRY(detail, read_error_detail(field));
  return ErrorBody{std::move(detail)};
}

WireResult<ChallengeResponse> read_challenge(const Value& v) {
  WIRE_TRY(r, Record::open(v, "ChallengeResponse", {"challenge_id", "nonce", "expires_in"}));
  WIRE_TRY(challenge_id, r.string("challenge_id"));
  WIRE_TRY(nonce, r.string("nonce"));
  WIRE_TRY(expires_in, r.integer<std::uint64_t>("expires_in"));
  return ChallengeResponse{std::move(challenge_id), std::move(nonce), expires_in};
}

WireResult<TokenResponse> read_token(const Value& v) {
  WIRE_TRY(r, Record::open(v, "TokenResponse", {"token", "expires_at", "server_time"}));
  WIRE_TRY(token, r.string("token"));
  WIRE_TRY(expires_at, r.integer<std::int64_t>("expires_at"));
  WIRE_TRY(server_time, r.integer<std::int64_t>("server_time"));
  return TokenResponse{std::move(token), expires_at, server_time};
}

WireResult<InfoResponse> read_info(const Value& v) {
  WIRE_TRY(r, Record::open(v, "InfoResponse",
                           {"protocol", "server_time", "ready", "reason", "max_file_bytes", "status_batch_max"}));
  WIRE_TRY(protocol, r.integer<std::uint32_t>("protocol"));
  WIRE_TRY(server_time, r.integer<std::int64_t>("server_time"));
  WIRE_TRY(ready, r.boolean("ready"));
  WIRE_TRY(reason, r.optional_string("reason"));
  WIRE_TRY(max_file_bytes, r.integer<std::uint64_t>("max_file_bytes"));
  WIRE_TRY(status_batch_max, r.integer<std::uint32_t>("status_batch_max"));
  return InfoResponse{protocol, server_time, ready, std::move(reason), max_file_bytes, status_batch_max};
}

WireResult<DepositResponse> read_deposit(const Value& v) {
  WIRE_TRY(r, Record::open(v, "DepositResponse", {"transport_id", "state", "server_time"}));
  WIRE_TRY(transport_id, r.string("transport_id"));
  WIRE_TRY(state, r.string("state"));
  WIRE_TRY(server_time, r.integer<std::int64_t>("server_time"));
  return DepositResponse{std::move(transport_id), std::move(state), server_time};
}

WireResult<PendingMessage> read_pending_message(const Value& v) {
  WIRE_TRY(r, Record::open(v, "PendingMessage", {"transport_id", "size", "sha256", "deposited_at"}));
  WIRE_TRY(transport_id, r.string("transport_id"));
  WIRE_TRY(size, r.integer<std::uint64_t>("size"));
  WIRE_TRY(sha256, r.string("sha256"));
  WIRE_TRY(deposited_at, r.integer<std::int64_t>("deposited_at"));
  return PendingMessage{std::move(transport_id), size, std::move(sha256), deposited_at};
}

WireResult<MessageListResponse> read_message_list(const Value& v) {
  WIRE_TRY(r, Record::open(v, "MessageListResponse", {"messages", "more"}));
  WIRE_TRY(messages, detail::read_list<PendingMessage>(r.field("messages"), read_pending_message));
  WIRE_TRY(more, r.boolean("more"));
  return MessageListResponse{std::move(messages), more};
}

WireResult<AckResponse> read_ack(const Value& v) {
  WIRE_TRY(r, Record::open(v, "AckResponse", {"state"}));
  WIRE_TRY(state, r.string("state"));
  return AckResponse{std::move(state)};
}

WireResult<NackResponse> read_nack(const Value& v) {
  WIRE_TRY(r, Record::open(v, "NackResponse", {"nack_count", "quarantined"}));
  WIRE_TRY(nack_count, r.integer<std::uint32_t>("nack_count"));
  WIRE_TRY(quarantined, r.boolean("quarantined"));
  return NackResponse{nack_count, quarantined};
}

WireResult<WaitResponse> read_wait(const Value& v) {
  WIRE_TRY(r, Record::open(v, "WaitResponse", {"pending"}));
  WIRE_TRY(pending, r.boolean("pending"));
  return WaitResponse{pending};
}

WireResult<TransportStatus> read_transport_status(const Value& v) {
  WIRE_TRY(r, Record::open(v, "TransportStatus", {"transport_id", "state"}));
  WIRE_TRY(transport_id, r.string("transport_id"));
  WIRE_TRY(state, r.string("state"));
  return TransportStatus{std::move(transport_id), std::move(state)};
}

WireResult<StatusResponse> read_status(const Value& v) {
  WIRE_TRY(r, Record::open(v, "StatusResponse", {"statuses"}));
  WIRE_TRY(statuses, detail::read_list<TransportStatus>(r.field("statuses"), read_transport_status));
  return StatusResponse{std::move(statuses)};
}

template <class F>
auto read_body(std::span<const std::uint8_t> body, F read) -> decltype(read(std::declval<const Value&>())) {
  WIRE_TRY(root, detail::parse_body(body));
  return read(root);
}

std::vector<std::uint8_t> to_bytes(const Json& value) {
  std::string text = velnari_commun::json::dump_compact(value);
  return {text.begin(), text.end()};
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
  if (request.operator_certificate) out["operator_certificate"] = *request.operator_certificate;
  return to_bytes(out);
}

std::vector<std::uint8_t> write_token_request(const TokenRequest& request) {
  Json out = Json::object();
  out["server_id"] = request.server_id;
  out["challenge_id"] = request.challenge_id;
  out["signature"] = request.signature;
  return to_bytes(out);
}

std::vector<std::uint8_t> write_deposit_meta(const DepositMeta& meta) {
  Json out = Json::object();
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
  out["transport_ids"] = Json::array();
  for (const auto& id : request.transport_ids) out["transport_ids"].push_back(id);
  return to_bytes(out);
}

}  // namespace reraderavi_protocole::wire
