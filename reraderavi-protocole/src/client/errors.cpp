/*
 * Maps the API's error words to small numbers and back, and turns a non-2xx answer into an
 * ApiError. A word's number is its index in kCodeWords, so reordering or inserting entries
 * renumbers every later code. Unknown words give 255; 255 or any number past the table gives an
 * empty view.
 */
#include "reraderavi_protocole/client/errors.hpp"

#include "reraderavi_protocole/wire/types.hpp"

#include <array>

namespace reraderavi_protocole::client {
namespace {

constexpr std::array<std::string_view, 25> kCodeWords = {
    "bad_request",
    "bad_multipart",
    "batch_too_large",
    "auth_failed",
    "token_unknown",
    "token_expired",
    "signature_invalid",
    "certificate_expired",
    "certificate_not_yet_valid",
    "forbidden",
    "recipient_unknown",
    "not_found",
    "refused_already_seen",
    "not_served",
    "fingerprint_already_active",
    "server_id_already_bound",
    "certificate_older",
    "file_too_large",
    "file_hash_mismatch",
    "recipient_is_sender",
    "certificate_invalid",
    "rate_limited",
    "recipient_saturated",
    "not_ready",
    "internal",
};

}  // namespace

std::uint8_t api_error_code(std::string_view word) {
  for (std::size_t i = 0; i < kCodeWords.size(); ++i)
    if (kCodeWords[i] == word) return static_cast<std::uint8_t>(i);
  return 255;
}

std::string_view api_error_word(std::uint8_t code) { return code < kCodeWords.size() ? kCodeWords[code] : ""; }

ClientResult<HttpResponse> check_response(HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  auto body = wire::read_error_body(response.body);
  // A body that is not a valid error structure still gives an ApiError, code 255, with a generic
  // text such as "réponse HTTP 502".
  if (!body)
    return std::unexpected(ApiError{response.status, 255, "réponse HTTP " + std::to_string(response.status), {}});
  return std::unexpected(ApiError{response.status, api_error_code(body->error.code), std::move(body->error.message),
                                  std::move(body->error.transport_id)});
}

}  // namespace reraderavi_protocole::client
