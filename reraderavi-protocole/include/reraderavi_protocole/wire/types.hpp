/*
 * Declares the JSON bodies of the server API in pairs. Each answer structure has a read_* function
 * that turns a raw body into the structure or a WireError. Each request structure has a write_*
 * function that gives the bytes to send. Identifiers, digests, nonces, tokens and signatures
 * travel as text fields here; the client functions convert them to and from raw bytes.
 */
#pragma once

// Bodies of the server API. Readers are strict: an answer carrying a key its
// structure does not define is refused as a whole. Writers give compact JSON
// with the keys in declaration order.

#include "velnari_commun/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reraderavi_protocole::wire {

// The reader's error: a text naming the offending key or the expected structure.
using WireError = velnari_commun::json::JsonError;
// Lets api.cpp's call helper take any reader as a plain function pointer and turn its error
// message into a protocol error.
template <class T>
using WireResult = std::expected<T, WireError>;

// ---- answers ----

struct ErrorDetail {
  std::string code;
  std::string message;
  std::optional<std::string> transport_id;
  bool operator==(const ErrorDetail&) const = default;
};

// The body of a non-2xx answer: check_response maps error.code through api_error_code and keeps
// message and transport_id.
struct ErrorBody {
  ErrorDetail error;
  bool operator==(const ErrorBody&) const = default;
};

// nonce is base64 text that authenticate requires to decode to exactly 32 bytes; challenge_id goes
// back unchanged in the TokenRequest.
struct ChallengeResponse {
  std::string challenge_id;
  std::string nonce;
  std::uint64_t expires_in = 0;
  bool operator==(const ChallengeResponse&) const = default;
};

// token is base64url text that authenticate accepts only at 43 characters (32 raw bytes), decodes,
// then wipes; expires_at goes into the ApiSession.
struct TokenResponse {
  std::string token;
  std::int64_t expires_at = 0;
  std::int64_t server_time = 0;
  bool operator==(const TokenResponse&) const = default;
};

struct InfoResponse {
  std::uint32_t protocol = 0;
  std::int64_t server_time = 0;
  bool ready = false;
  std::optional<std::string> reason;
  std::uint64_t max_file_bytes = 0;
  std::uint32_t status_batch_max = 0;
  bool operator==(const InfoResponse&) const = default;
};

struct DepositResponse {
  std::string transport_id;
  std::string state;
  std::int64_t server_time = 0;
  bool operator==(const DepositResponse&) const = default;
};

struct PendingMessage {
  std::string transport_id;
  std::uint64_t size = 0;
  std::string sha256;
  std::int64_t deposited_at = 0;
  bool operator==(const PendingMessage&) const = default;
};

struct MessageListResponse {
  std::vector<PendingMessage> messages;
  bool more = false;
  bool operator==(const MessageListResponse&) const = default;
};

struct AckResponse {
  std::string state;
  bool operator==(const AckResponse&) const = default;
};

struct NackResponse {
  std::uint32_t nack_count = 0;
  bool quarantined = false;
  bool operator==(const NackResponse&) const = default;
};

struct WaitResponse {
  bool pending = false;
  bool operator==(const WaitResponse&) const = default;
};

struct TransportStatus {
  std::string transport_id;
  std::string state;
  bool operator==(const TransportStatus&) const = default;
};

struct StatusResponse {
  std::vector<TransportStatus> statuses;
  bool operator==(const StatusResponse&) const = default;
};

WireResult<ErrorBody> read_error_body(std::span<const std::uint8_t> body);
WireResult<ChallengeResponse> read_challenge_response(std::span<const std::uint8_t> body);
WireResult<TokenResponse> read_token_response(std::span<const std::uint8_t> body);
WireResult<InfoResponse> read_info_response(std::span<const std::uint8_t> body);
WireResult<DepositResponse> read_deposit_response(std::span<const std::uint8_t> body);
WireResult<MessageListResponse> read_message_list_response(std::span<const std::uint8_t> body);
WireResult<AckResponse> read_ack_response(std::span<const std::uint8_t> body);
WireResult<NackResponse> read_nack_response(std::span<const std::uint8_t> body);
WireResult<WaitResponse> read_wait_response(std::span<const std::uint8_t> body);
WireResult<StatusResponse> read_status_response(std::span<const std::uint8_t> body);

// ---- requests ----

struct ChallengeRequest {
  std::string server_id;
  // Left unset by authenticate; only authenticate_with_operator fills it.
  std::optional<std::string> operator_certificate;
};

struct TokenRequest {
  std::string server_id;
  std::string challenge_id;
  std::string signature;
};

// As deposit_message fills it: the recipient fingerprint in hex, the file's SHA-256 in hex, and a
// base64 RSA-PSS signature over deposit_signed_message.
struct DepositMeta {
  std::string recipient_fingerprint;
  std::string file_sha256;
  std::string signature;
};

struct SignatureBody {
  std::string signature;
};

struct StatusRequest {
  // Hex transport identifiers, one per id handed to get_statuses, in the same order.
  std::vector<std::string> transport_ids;
};

std::vector<std::uint8_t> write_challenge_request(const ChallengeRequest& request);
std::vector<std::uint8_t> write_token_request(const TokenRequest& request);
std::vector<std::uint8_t> write_deposit_meta(const DepositMeta& meta);
std::vector<std::uint8_t> write_signature_body(const SignatureBody& body);
std::vector<std::uint8_t> write_status_request(const StatusRequest& request);

}  // namespace reraderavi_protocole::wire
