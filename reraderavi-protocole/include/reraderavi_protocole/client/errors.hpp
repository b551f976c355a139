#pragma once

// Refusals of the server and the single failure type of every API call.

#include "reraderavi_protocole/client/http.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace reraderavi_protocole::client {

// The server's code words; the value of each is its index in the server's table.
enum class ApiErrorCode : std::uint8_t {
  BadRequest = 0,
  BadMultipart = 1,
  BatchTooLarge = 2,
  AuthFailed = 3,
  TokenUnknown = 4,
  TokenExpired = 5,
  SignatureInvalid = 6,
  CertificateExpired = 7,
  CertificateNotYetValid = 8,
  Forbidden = 9,
  RecipientUnknown = 10,
  NotFound = 11,
  RefusedAlreadySeen = 12,
  NotServed = 13,
  FingerprintAlreadyActive = 14,
  ServerIdAlreadyBound = 15,
  CertificateOlder = 16,
  FileTooLarge = 17,
  FileHashMismatch = 18,
  RecipientIsSender = 19,
  CertificateInvalid = 20,
  RateLimited = 21,
  RecipientSaturated = 22,
  NotReady = 23,
  Internal = 24,
  Unknown = 255,
};

// Matched byte for byte; any other word is Unknown (255).
std::uint8_t api_error_code(std::string_view word);
// The word of a known code; empty for 255.
std::string_view api_error_word(std::uint8_t code);

struct ApiError {
  std::uint16_t status = 0;
  std::uint8_t code = 255;
  std::string message;
  std::optional<std::string> transport_id;
  bool operator==(const ApiError&) const = default;
};

// An answer that cannot be used: the reader's text, or "défi" / "token".
struct ProtocolError {
  std::string text;
  bool operator==(const ProtocolError&) const = default;
};

using ClientError = std::variant<TransportError, ApiError, ProtocolError>;

template <class T>
using ClientResult = std::expected<T, ClientError>;

// Status 200 to 299 hands the response back; any other becomes ClientError::Api.
ClientResult<HttpResponse> check_response(HttpResponse response);

}  // namespace reraderavi_protocole::client
